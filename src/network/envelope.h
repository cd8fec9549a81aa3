// Wrapping one serialized event into the uploaded messageEnvelope.
#pragma once

#include "network/mote_event_kind.h"
#include "network/serialized_buffer.h"

// Fills every Envelope field (new message id, creation time, constants,
// the four data_context pairs, the event bytes unchanged) and serializes
// the messageEnvelope into `out`; `out` stays empty on failure.
void BuildEnvelope(MoteEventKind kind, const SerializedBuffer& eventBytes, SerializedBuffer* out);
