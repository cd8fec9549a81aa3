// The process-wide telemetry HTTP session.
#pragma once

// Starts the serializer and opens the session; false when it stays closed.
bool Network_OpenSession();
// Closes the session (if open) and stops the serializer.
void Network_CloseSession();
