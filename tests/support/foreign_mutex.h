// Windows: named mutexes as another user of the same session would leave
// them for the program to find.
#pragma once

#include <memory>
#include <string>
#include <vector>

// Held by the test (owned by its creating thread) until destroyed.
class ForeignMutexes {
 public:
  // `sddl`: the security descriptor each is made with, such as
  // "O:SYD:(A;;GA;;;WD)" (another owner, open to all) or "D:(D;;GA;;;WD)"
  // (closed to everyone). Naming another owner takes a privileged token on
  // Windows itself; Wine lets it be.
  explicit ForeignMutexes(const wchar_t* sddl) : sddl_(sddl) {}
  ~ForeignMutexes();
  ForeignMutexes(const ForeignMutexes&) = delete;
  ForeignMutexes& operator=(const ForeignMutexes&) = delete;

  // Makes "Local\<name>"; false when it cannot.
  bool Make(const std::string& name);

 private:
  const wchar_t* sddl_;
  std::vector<void*> handles_;
};

// "namedMutex-<time code>" for every `stepMs`-th millisecond from `fromMs`
// before now to `toMs` after it (UTC, as the crash client names them).
std::vector<std::string> ComingMutexNames(int fromMs, int toMs, int stepMs);
