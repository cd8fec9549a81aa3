/*
 * Scales ticks down; 25,000,000 ticks give 2,500,000 microseconds or 2 seconds.
 */
#include "network/telemetry_clock.h"

#include "platform/clock.h"

uint64_t TelemetryNowMicroseconds() { return platform::UtcTicks100ns() / 10; }
uint64_t TelemetryNowSeconds() { return platform::UtcTicks100ns() / 10000000; }
