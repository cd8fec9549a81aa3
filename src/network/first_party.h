// The first party chosen on the command line and the envelope's platform
// number derived from it.
#pragma once

#include <cstdint>

// Declared with the event records; stores the code (0 until called).
void Mote_SetFirstParty(uint8_t code);

// battlenet 2, steam 8, gdk_desktop 27, ubi 29; anything else logs the
// SERIALIZER warning and gives 0.
uint64_t GetCurrentMotePlatformType();
