// Interim named mutex: none can be made.
#include "platform/named_mutex.h"

#include "platform/last_error.h"

namespace platform {

// Create, CreateNew and Open all end here, so each gives null with kErrorInvalidFunction as the
// last error.
std::unique_ptr<NamedMutex> NamedMutex::Make(const std::string&, bool, bool) {
  SetLastError(kErrorInvalidFunction);
  return nullptr;
}
std::unique_ptr<NamedMutex> NamedMutex::Create(const std::string& name, bool initiallyOwned) {
  return Make(name, false, initiallyOwned);
}
std::unique_ptr<NamedMutex> NamedMutex::CreateNew(const std::string& name) { return Make(name, true, false); }
// Passes what Create passes for initiallyOwned = false; only CreateNew sets the second argument.
std::unique_ptr<NamedMutex> NamedMutex::Open(const std::string& name) { return Make(name, false, false); }
NamedMutex::~NamedMutex() = default;
// Fails at once instead of blocking, whatever the argument.
MutexWait NamedMutex::Wait(uint32_t) { return MutexWait::kFailed; }
bool NamedMutex::Release() { return false; }
void NamedMutex::Unlink() {}
bool UnlinkNamedMutex(const std::string&) { return false; }

}  // namespace platform
