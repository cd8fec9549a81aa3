#include "platform/named_mutex.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/last_error.h"
#include "platform/posix/scoped_fd.h"

namespace platform {
namespace {

// The shared object: the mutex and a flag telling that it was set up, so a
// second opener never uses a half-initialised mutex.
struct SharedMutex {
  pthread_mutex_t mutex;
  volatile int ready;
};

constexpr const char kFolderName[] = "named-mutexes";

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

std::string CacheFolder() {
  std::string cache = Environment("XDG_CACHE_HOME");
  if (!cache.empty()) return cache;
  std::string home = Environment("HOME");
  if (home.empty()) {
    struct passwd* entry = getpwuid(geteuid());
    if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') home = entry->pw_dir;
  }
  return home.empty() ? std::string() : home + "/.cache";
}

struct Place {
  std::string base;    // ours and private, or a sticky folder of root's
  std::string folder;  // the folder of names below it, made by us, 0700
  bool makeBase;       // a missing base is made (0700)
};

// Where this user's names may live, in the order tried. Every process of the
// user computes the same list from the same environment, so the handler
// finds what the client made.
std::vector<Place> Places() {
  std::vector<Place> places;
  std::string runtime = Environment("XDG_RUNTIME_DIR");
  if (!runtime.empty()) places.push_back({runtime, runtime + "/" + kFolderName, false});
  // The shared-memory file system is open to everyone: the folder's name
  // carries the user's id, and one another user made first is skipped.
  places.push_back({"/dev/shm", "/dev/shm/" + std::string(kFolderName) + "-" + std::to_string(geteuid()), false});
  std::string cache = CacheFolder();
  if (!cache.empty()) places.push_back({cache, cache + "/" + kFolderName, true});
  return places;
}

// Nobody else may create, replace or remove names in `base`.
bool BaseIsSafe(const std::string& base) {
  struct stat st {};
  if (stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  bool others = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (st.st_uid == geteuid()) return !others;
  return st.st_uid == 0 && (!others || (st.st_mode & S_ISVTX) != 0);
}

// The folder of names of `place`, opened without following a link; it must
// be ours and closed to everyone else. With `create` a missing one is made.
int OpenPlace(const Place& place, bool create) {
  if (create && place.makeBase) mkdir(place.base.c_str(), 0700);
  if (!BaseIsSafe(place.base)) return -1;
  if (create && mkdir(place.folder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  int fd = open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A name's object: a regular file of ours that nobody else may open.
bool IsOurObject(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
         static_cast<size_t>(st.st_size) >= sizeof(SharedMutex);
}

// A name is one file name, never a path.
bool ValidName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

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

// Calls `use` with the folder and file descriptors of the first place that
// holds `name` as an object of ours; false (last error 2) when none does.
template <typename Use>
bool FindObject(const std::string& name, Use use) {
  if (ValidName(name)) {
    for (const Place& place : Places()) {
      ScopedFd folder(OpenPlace(place, false));
      if (folder.get() < 0) continue;
      int fd = openat(folder.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      bool ours = IsOurObject(fd);
      if (ours) use(folder.get(), fd);
      close(fd);
      if (ours) return true;
    }
  }
  SetLastError(kErrorFileNotFound);
  return false;
}

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::CreateNew(const std::string& name) { return Make(name, true, false); }

std::unique_ptr<NamedMutex> NamedMutex::Create(const std::string& name, bool initiallyOwned) {
  return Make(name, false, initiallyOwned);
}

std::unique_ptr<NamedMutex> NamedMutex::Make(const std::string& name, bool exclusive, bool initiallyOwned) {
  if (!ValidName(name)) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  int folderFd = -1;
  for (const Place& place : Places()) {
    folderFd = OpenPlace(place, true);
    if (folderFd >= 0) break;
  }
  if (folderFd < 0) {
    SetLastError(kErrorAccessDenied);
    return nullptr;
  }
  ScopedFd folder(folderFd);
  int fd = openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST && !exclusive) {
    // One of our own processes made it: open it with the checks that it is
    // set up.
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
  // Mode 0600 whatever the umask did.
  if (fchmod(fd, 0600) != 0 || ftruncate(fd, sizeof(SharedMutex)) != 0) {
    SetLastErrorFromErrno(errno);
    close(fd);
    unlinkat(folder.get(), name.c_str(), 0);
    return nullptr;
  }
  SharedMutex* shared = MapObject(fd);
  close(fd);
  if (shared == nullptr || !InitMutex(shared)) {
    if (shared != nullptr) munmap(shared, sizeof(SharedMutex));
    unlinkat(folder.get(), name.c_str(), 0);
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
  SharedMutex* shared = nullptr;
  bool found = FindObject(name, [&](int, int fd) { shared = MapObject(fd); });
  if (!found) return nullptr;
  if (shared == nullptr) return nullptr;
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
  int error = 0;
  bool found = FindObject(name, [&](int folder, int) {
    if (unlinkat(folder, name.c_str(), 0) != 0) error = errno;
  });
  if (!found) return false;
  if (error != 0) {
    SetLastErrorFromErrno(error);
    return false;
  }
  return true;
}

}  // namespace platform
