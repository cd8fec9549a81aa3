/*
 * Maps the named mutex interface onto Windows kernel mutexes, with the handle kept in mapping_.
 * Both creating calls go through Make and differ in whether an existing object is an error and
 * whether the caller may ask for ownership at once. Failures leave their code through
 * SetLastError, and the destructor closes the handle.
 */
#include "platform/named_mutex.h"

#include <windows.h>

#include "log/text.h"
#include "platform/last_error.h"

namespace platform {
namespace {

HANDLE AsHandle(void* mapping) { return static_cast<HANDLE>(mapping); }

std::wstring ObjectName(const std::string& name) { return ToWide(name); }

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::CreateNew(const std::string& name) { return Make(name, true, false); }

std::unique_ptr<NamedMutex> NamedMutex::Create(const std::string& name, bool initiallyOwned) {
  return Make(name, false, initiallyOwned);
}

std::unique_ptr<NamedMutex> NamedMutex::Make(const std::string& name, bool exclusive, bool initiallyOwned) {
  HANDLE handle = CreateMutexW(nullptr, initiallyOwned ? TRUE : FALSE, ObjectName(name).c_str());
  if (handle == nullptr) {
    SetLastError(::GetLastError());
    return nullptr;
  }
  // CreateMutexW returns a valid handle for an existing object too, and only the last error tells
  // the two cases apart, so it is read before another call can change it.
  bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  std::unique_ptr<NamedMutex> mutex(new NamedMutex(name, handle));
  if (existed && exclusive) {
    // Closed first, so that CloseHandle cannot overwrite the code set next.
    mutex.reset();
    SetLastError(kErrorAlreadyExists);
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
  HANDLE handle = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, ObjectName(name).c_str());
  if (handle == nullptr) {
    SetLastError(::GetLastError());
    return nullptr;
  }
  return std::unique_ptr<NamedMutex>(new NamedMutex(name, handle));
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
