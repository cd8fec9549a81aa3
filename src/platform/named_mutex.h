// A mutex shared by name between the processes of one user.
//
// Only this user's own objects are ever created, opened or waited on: a
// name another user made is skipped, never used.
//
// Windows: CreateMutexW/OpenMutexW in the session's namespace ("Local\"),
// created with an access list that admits the user and the system alone; an
// existing object is used only when its owner is the running user (another
// user in the same session could have made the name first). WAIT_ABANDONED
// is kAbandoned. A name lives as long as a handle to the object does, so
// Unlink does nothing and UnlinkNamedMutex only tells whether the name is in
// use.
//
// Linux, the form of the Windows named mutex there: a robust, process-shared
// pthread mutex in a file of mode 0600 that is mapped shared. The files live
// in a folder "named-mutexes" of the user's own (0700, made by this user,
// opened without following a link), in the first usable of:
// $XDG_RUNTIME_DIR; /dev/shm, where the folder is "named-mutexes-<uid>"
// (a folder of that name another user made first is skipped); and
// ${XDG_CACHE_HOME:-~/.cache}. So no other user can take or plant a name.
// When the owning thread or process ends without releasing it, the next
// waiter gets it with kAbandoned instead of hanging. Ownership belongs to
// the thread that took it; Release must run on that thread.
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
  // Creates the object (or opens it when this user's object of that name
  // exists) and, with `initiallyOwned`, takes it for the calling thread.
  // nullptr on failure, with the last error set (5 when the user has no
  // private place for names).
  static std::unique_ptr<NamedMutex> Create(const std::string& name, bool initiallyOwned);
  // Creates the object only when no object of that name exists (last error
  // 183 otherwise, also for a name another user holds); nobody owns it yet.
  static std::unique_ptr<NamedMutex> CreateNew(const std::string& name);
  // Opens this user's existing object; nullptr (last error 2) when there is
  // none.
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

// Removes the name of this user's named mutex; false when there is none.
bool UnlinkNamedMutex(const std::string& name);

}  // namespace platform
