// The two headers every event carries (fields 1 and 2).
#pragma once

#include "network/generated/mote_common.pb.h"
#include "network/mote_event_kind.h"

// Sets exactly: recorded time, action type, branch, depot, changelist,
// title id, sample type SEND_ALL and rate 1.0.
void FillTelemetryHeader(mote::telemetry_header* header, MoteEventKind kind);
// Sets exactly: session id, program and device type pc, account type
// unknown, not a bot, not headless, and takes the next sequence number.
void FillClientHeader(mote::client_header* header);
