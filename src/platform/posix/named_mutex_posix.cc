/*
 * Shares a mutex between processes by placing a pthread mutex in a named POSIX shared memory
 * object. The creator makes the object exclusively, sizes it, maps it, initialises the mutex and
 * only then sets the ready flag; openers refuse an object that is too small or not yet ready. Each
 * NamedMutex holds one mapping, which its destructor removes, while the name lives on until it is
 * unlinked. Wait and Release work on the mapped mutex, and failures are left in the thread's last
 * error.
 */
#include "platform/named_mutex.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/last_error.h"

namespace platform {
namespace {

// The shared object: the mutex and a flag telling that it was set up, so a
// second opener never uses a half-initialised mutex.
struct SharedMutex {
  pthread_mutex_t mutex;
  volatile int ready;
};

std::string ObjectName(const std::string& name) { return "/" + name; }

SharedMutex* MapObject(int fd) {
  void* p = mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  return static_cast<SharedMutex*>(p);
}

bool InitMutex(SharedMutex* shared) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  // Robust means that a lock whose owner died is handed to the next waiter with EOWNERDEAD instead
  // of blocking it for ever.
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  int rc = pthread_mutex_init(&shared->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    SetLastErrorFromErrno(rc);
    return false;
  }
  // Pairs with the acquire load in Open: whoever sees 1 also sees the finished mutex. Fresh shared
  // memory is zero, so the flag starts as not ready.
  __atomic_store_n(&shared->ready, 1, __ATOMIC_RELEASE);
  return true;
}

MutexWait FromLockResult(pthread_mutex_t* mutex, int rc) {
  if (rc == 0) return MutexWait::kAcquired;
  if (rc == EOWNERDEAD) {
    // The caller now owns the lock, but unlocking without this call would make the mutex unusable
    // for everyone. The data it guards may be half changed, which kAbandoned reports.
    pthread_mutex_consistent(mutex);
    return MutexWait::kAbandoned;
  }
  if (rc == ETIMEDOUT) {
    SetLastError(kErrorWaitTimeout);
    return MutexWait::kTimedOut;
  }
  SetLastErrorFromErrno(rc);
  return MutexWait::kFailed;
}

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::CreateNew(const std::string& name) { return Make(name, true, false); }

std::unique_ptr<NamedMutex> NamedMutex::Create(const std::string& name, bool initiallyOwned) {
  return Make(name, false, initiallyOwned);
}

std::unique_ptr<NamedMutex> NamedMutex::Make(const std::string& name, bool exclusive, bool initiallyOwned) {
  std::string object = ObjectName(name);
  const bool created = true;
  int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST && !exclusive) {
    // Someone else's object: open it with the checks that it is set up.
    std::unique_ptr<NamedMutex> existing = Open(name);
    if (existing && initiallyOwned) {
      MutexWait result = existing->Wait(0xFFFFFFFFu);
      if (result != MutexWait::kAcquired && result != MutexWait::kAbandoned) return nullptr;
    }
    return existing;
  }
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  if (created && ftruncate(fd, sizeof(SharedMutex)) != 0) {
    SetLastErrorFromErrno(errno);
    close(fd);
    shm_unlink(object.c_str());
    return nullptr;
  }
  SharedMutex* shared = MapObject(fd);
  close(fd);
  if (shared == nullptr) {
    if (created) shm_unlink(object.c_str());
    return nullptr;
  }
  if (created && !InitMutex(shared)) {
    munmap(shared, sizeof(SharedMutex));
    shm_unlink(object.c_str());
    return nullptr;
  }
  std::unique_ptr<NamedMutex> mutex(new NamedMutex(name, shared));
  if (initiallyOwned) {
    MutexWait result = mutex->Wait(0xFFFFFFFFu);
    if (result != MutexWait::kAcquired && result != MutexWait::kAbandoned) return nullptr;
  }
  return mutex;
}

std::unique_ptr<NamedMutex> NamedMutex::Open(const std::string& name) {
  int fd = shm_open(ObjectName(name).c_str(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  struct stat st {};
  // Touching a mapped page beyond the object's end raises SIGBUS, so an object caught before its
  // ftruncate is turned away.
  bool sized = fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= sizeof(SharedMutex);
  SharedMutex* shared = sized ? MapObject(fd) : nullptr;
  close(fd);
  if (shared == nullptr) {
    if (!sized) SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  if (__atomic_load_n(&shared->ready, __ATOMIC_ACQUIRE) == 0) {
    munmap(shared, sizeof(SharedMutex));
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  return std::unique_ptr<NamedMutex>(new NamedMutex(name, shared));
}

NamedMutex::~NamedMutex() { munmap(mapping_, sizeof(SharedMutex)); }

// 0xFFFFFFFF waits without limit. Other values become an absolute deadline: with 2500 ms and a
// clock at 10 s 700,000,000 ns, the sum is 12 s 1,200,000,000 ns, which the carry turns into 13 s
// 200,000,000 ns. tv_nsec must stay below one second or the lock call rejects it.
MutexWait NamedMutex::Wait(uint32_t timeoutMs) {
  pthread_mutex_t* mutex = &static_cast<SharedMutex*>(mapping_)->mutex;
  if (timeoutMs == 0xFFFFFFFFu) return FromLockResult(mutex, pthread_mutex_lock(mutex));
  timespec deadline {};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return FromLockResult(mutex, pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline));
}

// Must run on the thread that took the lock; for a robust mutex any other gets EPERM.
bool NamedMutex::Release() {
  int rc = pthread_mutex_unlock(&static_cast<SharedMutex*>(mapping_)->mutex);
  if (rc != 0) {
    SetLastErrorFromErrno(rc);
    return false;
  }
  return true;
}

void NamedMutex::Unlink() { UnlinkNamedMutex(name_); }

bool UnlinkNamedMutex(const std::string& name) {
  if (shm_unlink(ObjectName(name).c_str()) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

}  // namespace platform
