// When a telemetry upload is given up. A run asked to stop ends within
// platform::kStopBoundMs of the request, whatever the ingest endpoint does
// (an endpoint that takes the connection and never answers would otherwise
// hold each upload for the transport's own time-outs): after the request,
// the upload of any event but the shutdown event is given up at once, and
// the shutdown event goes only while it can, until kStopUploadBudgetMs
// after the request, which leaves the rest of the end its time. A run that
// was not asked to stop keeps the transport's time-outs.
#pragma once

#include <cstdint>

#include "network/mote_event_kind.h"

inline constexpr uint32_t kStopUploadBudgetMs = 2000;

// True when the upload of a `kind` event is to be given up now.
bool UploadAbandoned(MoteEventKind kind);
