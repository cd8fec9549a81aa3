// The telemetry timestamps, both from the UTC wall clock's 100-ns ticks
// since 1970 by integer division.
#pragma once

#include <cstdint>

uint64_t TelemetryNowMicroseconds();
uint64_t TelemetryNowSeconds();
