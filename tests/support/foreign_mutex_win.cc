#include "support/foreign_mutex.h"

#include <windows.h>

#include <sddl.h>

#include <cstdio>

#include "log/text.h"
#include "platform/clock.h"

ForeignMutexes::~ForeignMutexes() {
  for (void* handle : handles_) CloseHandle(handle);
}

bool ForeignMutexes::Make(const std::string& name) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl_, SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
  HANDLE handle = CreateMutexW(&attributes, TRUE, (L"Local\\" + ToWide(name)).c_str());
  LocalFree(descriptor);
  if (handle == nullptr) return false;
  handles_.push_back(handle);
  return true;
}

std::vector<std::string> ComingMutexNames(int fromMs, int toMs, int stepMs) {
  const int64_t nowMs = static_cast<int64_t>(platform::UtcTicks100ns() / 10000ULL);
  std::vector<std::string> names;
  for (int64_t ms = nowMs - fromMs; ms <= nowMs + toMs; ms += stepMs) {
    platform::CalendarTime t = platform::CalendarTimeOfSeconds(ms / 1000, static_cast<int>(ms % 1000));
    char name[64];
    std::snprintf(name, sizeof name, "namedMutex-%04d%02d%02d-%02d%02d%02d%03d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.millisecond);
    names.push_back(name);
  }
  return names;
}
