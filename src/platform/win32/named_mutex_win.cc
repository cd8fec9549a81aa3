#include "platform/named_mutex.h"

#include <windows.h>
#include <aclapi.h>

#include "log/text.h"
#include "platform/last_error.h"
#include "platform/win32/private_security.h"

namespace platform {
namespace {

HANDLE AsHandle(void* mapping) { return static_cast<HANDLE>(mapping); }

// Unprefixed names land in the session's namespace too; the prefix says so.
std::wstring ObjectName(const std::string& name) { return L"Local\\" + ToWide(name); }

// Whether the object behind `handle` was made by the running user: another
// user of the same session may have made the name first.
bool MadeByUs(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD status = GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                 nullptr, &descriptor);
  if (status != ERROR_SUCCESS) return false;
  bool ours = owner != nullptr && OwnerIsCurrentUser(owner);
  LocalFree(descriptor);
  return ours;
}

// Frees the security descriptor on every path.
class PrivateDescriptor {
 public:
  PrivateDescriptor() { valid_ = PrivateObjectSecurityDescriptor(&descriptor_); }
  ~PrivateDescriptor() { LocalFree(descriptor_); }
  PrivateDescriptor(const PrivateDescriptor&) = delete;
  PrivateDescriptor& operator=(const PrivateDescriptor&) = delete;
  SECURITY_ATTRIBUTES* attributes() {
    if (!valid_) return nullptr;
    attributes_ = {sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
    return &attributes_;
  }

 private:
  void* descriptor_ = nullptr;
  bool valid_ = false;
  SECURITY_ATTRIBUTES attributes_ = {};
};

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::CreateNew(const std::string& name) { return Make(name, true, false); }

std::unique_ptr<NamedMutex> NamedMutex::Create(const std::string& name, bool initiallyOwned) {
  return Make(name, false, initiallyOwned);
}

std::unique_ptr<NamedMutex> NamedMutex::Make(const std::string& name, bool exclusive, bool initiallyOwned) {
  PrivateDescriptor descriptor;
  SECURITY_ATTRIBUTES* attributes = descriptor.attributes();
  if (attributes == nullptr) {
    SetLastError(kErrorAccessDenied);
    return nullptr;
  }
  HANDLE handle = CreateMutexW(attributes, initiallyOwned ? TRUE : FALSE, ObjectName(name).c_str());
  if (handle == nullptr) {
    DWORD error = ::GetLastError();
    // A name another user holds and keeps closed to us: taken, for the
    // exclusive form, which then moves on to another name.
    SetLastError(exclusive && error == ERROR_ACCESS_DENIED ? kErrorAlreadyExists : error);
    return nullptr;
  }
  bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  std::unique_ptr<NamedMutex> mutex(new NamedMutex(name, handle));
  if (existed && (exclusive || !MadeByUs(handle))) {
    mutex.reset();
    SetLastError(exclusive ? kErrorAlreadyExists : kErrorAccessDenied);
    return nullptr;
  }
  // For an object that existed already the initial-owner request is
  // ignored: take it the ordinary way.
  if (existed && initiallyOwned) {
    MutexWait result = mutex->Wait(INFINITE);
    if (result != MutexWait::kAcquired && result != MutexWait::kAbandoned) return nullptr;
  }
  return mutex;
}

std::unique_ptr<NamedMutex> NamedMutex::Open(const std::string& name) {
  HANDLE handle = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL, FALSE, ObjectName(name).c_str());
  if (handle == nullptr) {
    SetLastError(::GetLastError());
    return nullptr;
  }
  std::unique_ptr<NamedMutex> mutex(new NamedMutex(name, handle));
  if (!MadeByUs(handle)) {
    mutex.reset();
    SetLastError(kErrorAccessDenied);
    return nullptr;
  }
  return mutex;
}

NamedMutex::~NamedMutex() { CloseHandle(AsHandle(mapping_)); }

MutexWait NamedMutex::Wait(uint32_t timeoutMs) {
  DWORD result = WaitForSingleObject(AsHandle(mapping_), timeoutMs);
  switch (result) {
    case WAIT_OBJECT_0:
      return MutexWait::kAcquired;
    // The previous owner ended without releasing. The caller owns the mutex now and must release
    // it as after kAcquired, but the data it guards may be half changed.
    case WAIT_ABANDONED:
      return MutexWait::kAbandoned;
    case WAIT_TIMEOUT:
      SetLastError(kErrorWaitTimeout);
      return MutexWait::kTimedOut;
    default:
      SetLastError(::GetLastError());
      return MutexWait::kFailed;
  }
}

bool NamedMutex::Release() {
  if (!ReleaseMutex(AsHandle(mapping_))) {
    SetLastError(::GetLastError());
    return false;
  }
  return true;
}

// A Windows name lives exactly as long as a handle to the object does.
void NamedMutex::Unlink() {}

bool UnlinkNamedMutex(const std::string& name) {
  // Opening only proves that the name exists; the object goes away when its last handle closes.
  HANDLE handle = OpenMutexW(SYNCHRONIZE, FALSE, ObjectName(name).c_str());
  if (handle == nullptr) {
    SetLastError(::GetLastError());
    return false;
  }
  CloseHandle(handle);
  return true;
}

}  // namespace platform
