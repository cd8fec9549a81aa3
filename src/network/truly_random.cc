/*
 * Wraps the platform's random source and keeps one session id per process. Mote_InitTrulyRandom
 * must succeed before the first id can be drawn; once drawn, the id is cached and no longer
 * depends on the source, even after shutdown.
 */
#include "network/truly_random.h"

#include "log/log.h"
#include "platform/last_error.h"
#include "platform/random.h"

namespace {

bool g_randomInitialized = false;
uint64_t g_sessionId = 0;

}  // namespace

bool Mote_InitTrulyRandom() {
  if (!platform::OpenRandomSource()) {
    Log(LOG_ERROR, LOG_MOTE, "Mote_InitTrulyRandom failed: %d\n", static_cast<int>(platform::GetLastError()));
    return false;
  }
  g_randomInitialized = true;
  return true;
}

bool Mote_ShutdownTrulyRandom() {
  if (!platform::CloseRandomSource()) {
    Log(LOG_ERROR, LOG_MOTE, "Mote_ShutdownTrulyRandom failed: %d\n", static_cast<int>(platform::GetLastError()));
    // The flag stays set when closing fails, so the source still counts as initialized.
    return false;
  }
  g_randomInitialized = false;
  return true;
}

bool Mote_IsTrulyRandomInitialized() { return g_randomInitialized; }

bool Mote_GetTrulyRandom(void* buffer, size_t length) {
  if (!platform::FillRandom(buffer, length)) {
    Log(LOG_ERROR, LOG_MOTE, "Mote_GetTrulyRandom failed: %d\n", static_cast<int>(platform::GetLastError()));
    return false;
  }
  return true;
}

uint64_t Mote_GetSessionId() {
  // Zero doubles as the mark for no id yet, so a failed call can be retried later, and a drawn
  // value of 0 would be drawn again.
  if (g_sessionId != 0) return g_sessionId;
  if (!g_randomInitialized) {
    Log(LOG_ERROR, LOG_MOTE, "%s failed: Mote TrulyRandom feature hasn't been (correctly?) initialized\n",
        "Mote_GetSessionId");
    return g_sessionId;
  }
  if (!Mote_GetTrulyRandom(&g_sessionId, sizeof g_sessionId)) {
    Log(LOG_ERROR, LOG_MOTE, "%s failed when calling Mote_GetTrulyRandom\n", "Mote_GetSessionId");
    // A failed fill may have left partial bytes here, which the next call would otherwise return
    // as a valid id.
    g_sessionId = 0;
    return 0;
  }
  return g_sessionId;
}

void Mote_ResetTrulyRandomForTesting() {
  g_randomInitialized = false;
  g_sessionId = 0;
}
