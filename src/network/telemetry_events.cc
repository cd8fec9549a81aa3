#include "network/telemetry_events.h"

// Placeholder until event construction lands: nothing is sent.
bool DownloadStartEventData::Send() const { return false; }
bool DownloadCompleteEventData::Send() const { return false; }
bool ShutdownEventData::Send() const { return false; }
bool ConfigErrorEventData::Send() const { return false; }
void Mote_SetFirstParty(uint8_t) {}
