// A mutex shared by name between processes.
//
// Windows: CreateMutexW/OpenMutexW; WAIT_ABANDONED is kAbandoned. A name
// lives as long as a handle to the object does, so Unlink does nothing and
// UnlinkNamedMutex only tells whether the name is in use.
//
// Linux, the form of the Windows named mutex there: a robust, process-shared
// pthread mutex in the POSIX shared-memory object "/" + name. When the owning
// thread or process ends without releasing it, the next waiter gets it with
// kAbandoned instead of hanging. Ownership belongs to the thread that took
// it; Release must run on that thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

enum class MutexWait {
  kAcquired,
  kAbandoned,  // acquired, but the previous owner ended while holding it
  kTimedOut,
  kFailed,
};

class NamedMutex {
 public:
  // Creates the object (or opens it when it exists) and, with
  // `initiallyOwned`, takes it for the calling thread. nullptr on failure,
  // with the last error set.
  static std::unique_ptr<NamedMutex> Create(const std::string& name, bool initiallyOwned);
  // Creates the object only when no object of that name exists (last error
  // 183 otherwise); nobody owns it yet.
  static std::unique_ptr<NamedMutex> CreateNew(const std::string& name);
  // Opens an existing object; nullptr (last error 2) when there is none.
  static std::unique_ptr<NamedMutex> Open(const std::string& name);

  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Waits at most `timeoutMs` (0xFFFFFFFF: no limit).
  MutexWait Wait(uint32_t timeoutMs);
  // False when the calling thread does not own it (last error set).
  bool Release();
  // Removes the name; the object lives on while it is mapped.
  void Unlink();
  const std::string& name() const { return name_; }

 private:
  static std::unique_ptr<NamedMutex> Make(const std::string& name, bool exclusive, bool initiallyOwned);
  NamedMutex(std::string name, void* mapping) : name_(std::move(name)), mapping_(mapping) {}
  std::string name_;
  void* mapping_;
};

// Removes the shared-memory name of a named mutex; false when there is none.
bool UnlinkNamedMutex(const std::string& name);

}  // namespace platform
