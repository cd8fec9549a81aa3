// Start and stop of the online-services core with allocation tracking.
#pragma once

void OnlineCore_Init(bool trackAllocations);
void OnlineCore_Shutdown();
