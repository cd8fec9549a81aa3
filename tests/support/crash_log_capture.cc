/*
 * Gathers crash-library messages in one list for the whole process, because the callback is a
 * plain function pointer and carries no object. Construction empties the list and installs
 * Collect, destruction removes the callback, so two captures must not overlap.
 */
#include "support/crash_log_capture.h"

#include "crash/crash_log.h"

namespace {

std::vector<std::pair<uint8_t, std::string>> g_messages;

// Copies the text, so message need not outlive the call.
void Collect(uint8_t level, const char* message) { g_messages.emplace_back(level, message); }

}  // namespace

CrashLogCapture::CrashLogCapture() {
  g_messages.clear();
  SetCrashLogCallback(Collect);
}

void (*CrashLogCapture::Callback())(uint8_t, const char*) { return Collect; }

CrashLogCapture::~CrashLogCapture() { SetCrashLogCallback(nullptr); }

const std::vector<std::pair<uint8_t, std::string>>& CrashLogCapture::messages() const { return g_messages; }

size_t CrashLogCapture::Count(uint8_t level, const std::string& text) const {
  size_t n = 0;
  for (const auto& [l, m] : g_messages) n += (l == level && m == text) ? 1 : 0;
  return n;
}

void CrashLogCapture::Clear() { g_messages.clear(); }
