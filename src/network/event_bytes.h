// The serialized bytes of each event kind, built from its data record with
// freshly filled headers (which take a sequence number).
#pragma once

#include "network/serialized_buffer.h"
#include "network/telemetry_events.h"

void BuildEventBytes(const DownloadStartEventData& data, SerializedBuffer* out);
void BuildEventBytes(const DownloadCompleteEventData& data, SerializedBuffer* out);
void BuildEventBytes(const ShutdownEventData& data, SerializedBuffer* out);
void BuildEventBytes(const ConfigErrorEventData& data, SerializedBuffer* out);
