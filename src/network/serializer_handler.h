// Start and stop of the serializer: the protobuf runtime check, the seed of
// the C library's generator and the random source.
#pragma once

// True when the random source is initialised afterwards. A protobuf runtime
// older than the generated classes need ends the process inside the runtime.
bool Serializer_Init();
// Releases the protobuf runtime's globals, then the random source. Final
// for the process: no message can be built afterwards.
void Serializer_Shutdown();
