#include "platform/file_system.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "log/text.h"
#include "platform/last_error.h"

namespace platform {

const wchar_t kPathSeparator = L'/';

namespace {

std::string Narrow(const std::wstring& path) { return ToUtf8(path); }

// The system would read such a path only up to the NUL, which names
// another file: refused (87) before any call.
bool RefusedPath(const std::wstring& path) {
  if (path.find(L'\0') == std::wstring::npos) return false;
  SetLastError(kErrorInvalidParameter);
  return true;
}

int64_t MtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

class PosixFile final : public File {
 public:
  // `regular` is false for a FIFO or device opened for reading: it has no
  // size and is never read, so nothing waits on it.
  PosixFile(int fd, bool regular) : fd_(fd), regular_(regular) {}
  ~PosixFile() override {
    if (fd_ >= 0) close(fd_);
  }

  bool Read(void* buffer, uint32_t size, uint32_t* bytesRead) override {
    *bytesRead = 0;
    if (!regular_) {
      SetLastError(kErrorInvalidFunction);
      return false;
    }
    auto* out = static_cast<char*>(buffer);
    while (*bytesRead < size) {
      ssize_t n = read(fd_, out + *bytesRead, size - *bytesRead);
      if (n < 0) {
        if (errno == EINTR) continue;
        SetLastErrorFromErrno(errno);
        return false;
      }
      if (n == 0) break;
      *bytesRead += static_cast<uint32_t>(n);
    }
    return true;
  }

  bool Write(const void* data, uint32_t size, uint32_t* bytesWritten) override {
    *bytesWritten = 0;
    const auto* in = static_cast<const char*>(data);
    while (*bytesWritten < size) {
      ssize_t n = write(fd_, in + *bytesWritten, size - *bytesWritten);
      if (n < 0) {
        if (errno == EINTR) continue;
        SetLastErrorFromErrno(errno);
        return false;
      }
      *bytesWritten += static_cast<uint32_t>(n);
    }
    return true;
  }

  std::optional<uint64_t> Size() override {
    if (!regular_) {
      SetLastError(kErrorInvalidFunction);
      return std::nullopt;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) {
      SetLastErrorFromErrno(errno);
      return std::nullopt;
    }
    return static_cast<uint64_t>(st.st_size);
  }

  bool Sync() override {
    if (fsync(fd_) != 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    return true;
  }

  void StartWriteBack() override {
    if (regular_) sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  }

 private:
  int fd_;
  bool regular_;
};

// Before a temporary is created afresh: a file left by an earlier run is
// removed, one that another process holds locked is left alone (false, 32).
// A link or other non-regular file there is removed without being followed.
bool RemoveStaleFile(const std::string& path) {
  struct stat st;
  // Nothing there, or an unreachable parent: the create reports it.
  if (lstat(path.c_str(), &st) != 0) return true;
  if (S_ISDIR(st.st_mode)) return true;  // the exclusive create fails on it
  if (S_ISREG(st.st_mode)) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      close(fd);
      if (held) {
        SetLastError(kErrorSharingViolation);
        return false;
      }
    }
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    SetLastErrorFromErrno(errno, path);
    return false;
  }
  return true;
}

// A file system that cannot sync a folder says so with EINVAL: there is
// nothing to wait for then.
bool SyncDirectoryOf(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno, dir);
    return false;
  }
  const bool synced = fsync(fd) == 0 || errno == EINVAL;
  const int err = errno;
  close(fd);
  if (!synced) SetLastErrorFromErrno(err, dir);
  return synced;
}

bool CopyFileContents(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    SetLastErrorFromErrno(errno, from);
    return false;
  }
  if (!RemoveStaleFile(to)) {
    close(in);
    return false;
  }
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    SetLastErrorFromErrno(errno, to);
    close(in);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastErrorFromErrno(errno, from);
      ok = false;
      break;
    }
    if (n == 0) break;
    ssize_t done = 0;
    while (done < n) {
      ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        SetLastErrorFromErrno(errno, to);
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  if (ok && fsync(out) != 0) {
    SetLastErrorFromErrno(errno, to);
    ok = false;
  }
  close(out);
  close(in);
  return ok;
}

class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<File> Open(const std::wstring& path, FileAccess access, FileShare share,
                             FileDisposition disposition) override {
    if (RefusedPath(path)) return nullptr;
    std::string p = Narrow(path);
    const bool writing = access != FileAccess::kRead;
    // An exclusive create makes a new regular file or fails: nothing there
    // can wait or be a folder, so it needs neither the checks nor the
    // non-blocking open below (three system calls less per download).
    const bool created =
        disposition == FileDisposition::kCreateNew || disposition == FileDisposition::kCreateFresh;
    // Non-blocking, so a FIFO or device never makes open() itself wait.
    int flags = O_CLOEXEC | (created ? 0 : O_NONBLOCK);
    switch (access) {
      case FileAccess::kRead: flags |= O_RDONLY; break;
      case FileAccess::kWrite: flags |= O_WRONLY; break;
      case FileAccess::kReadWrite: flags |= O_RDWR; break;
    }
    // A file the program writes is never reached through a planted link.
    if (writing) flags |= O_NOFOLLOW;
    bool truncate = false;
    switch (disposition) {
      case FileDisposition::kCreateAlways: flags |= O_CREAT; truncate = true; break;
      case FileDisposition::kCreateNew: flags |= O_CREAT | O_EXCL; break;
      case FileDisposition::kCreateFresh:
        if (!RemoveStaleFile(p)) return nullptr;
        flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
        break;
      case FileDisposition::kOpenExisting: break;
      case FileDisposition::kAppendExisting: break;
      case FileDisposition::kOpenAlways: flags |= O_CREAT; break;
    }
    int fd = open(p.c_str(), flags, 0644);
    if (fd < 0) {
      SetLastErrorFromErrno(errno, p, ErrnoContext::kCreateFile);
      return nullptr;
    }
    struct stat st {};
    if (!created && fstat(fd, &st) != 0) {
      int err = errno;
      close(fd);
      SetLastErrorFromErrno(err, p);
      return nullptr;
    }
    const bool regular = created || S_ISREG(st.st_mode);
    // A folder is never a file (Windows refuses it too); nothing is written
    // into a FIFO or device.
    if (!created && (S_ISDIR(st.st_mode) || (writing && !regular))) {
      close(fd);
      SetLastError(kErrorAccessDenied);
      return nullptr;
    }
    if (!created && regular && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      int err = errno;
      close(fd);
      SetLastErrorFromErrno(err, p);
      return nullptr;
    }
    if (regular && share != FileShare::kReadWrite) {
      int op = (share == FileShare::kNone ? LOCK_EX : LOCK_SH) | LOCK_NB;
      if (flock(fd, op) != 0) {
        int err = errno;
        close(fd);
        SetLastErrorFromErrno(err == EWOULDBLOCK ? EWOULDBLOCK : err, p);
        return nullptr;
      }
    }
    // Truncate only once the lock is ours, so a locked file is never emptied.
    if (truncate && ftruncate(fd, 0) != 0) {
      int err = errno;
      close(fd);
      SetLastErrorFromErrno(err, p);
      return nullptr;
    }
    if (disposition == FileDisposition::kAppendExisting && lseek(fd, 0, SEEK_END) < 0) {
      int err = errno;
      close(fd);
      SetLastErrorFromErrno(err, p);
      return nullptr;
    }
    SetLastError(kErrorSuccess);
    return std::make_unique<PosixFile>(fd, regular);
  }

  bool Move(const std::wstring& from, const std::wstring& to) override {
    if (RefusedPath(from) || RefusedPath(to)) return false;
    std::string f = Narrow(from);
    // The source is a file of the program's own, possibly still open and
    // locked by the caller: the lock travels with it to the target's name.
    int fd = open(f.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      SetLastErrorFromErrno(errno, f);
      return false;
    }
    // Bytes that did not reach the disk never take the target's name.
    if (fsync(fd) != 0) {
      int err = errno;
      close(fd);
      SetLastErrorFromErrno(err, f);
      return false;
    }
    close(fd);
    if (!MoveBeforeFolderSync(from, to)) return false;
    return SyncDirectoryOf(Narrow(to));
  }

  bool SyncBeforeMove(File& source) override { return source.Sync(); }

  bool MoveBeforeFolderSync(const std::wstring& from, const std::wstring& to) override {
    std::string f = Narrow(from);
    std::string t = Narrow(to);
    if (rename(f.c_str(), t.c_str()) == 0) return true;
    if (errno != EXDEV) {
      SetLastErrorFromErrno(errno, t);
      return false;
    }
    // Across file systems: copy beside the target, then rename over it.
    std::string staging = t + ".move";
    if (!CopyFileContents(f, staging)) {
      unlink(staging.c_str());
      return false;
    }
    if (rename(staging.c_str(), t.c_str()) != 0) {
      SetLastErrorFromErrno(errno, t);
      unlink(staging.c_str());
      return false;
    }
    unlink(f.c_str());
    return true;
  }

  bool SyncFolderOf(const std::wstring& path) override { return SyncDirectoryOf(Narrow(path)); }

  bool Delete(const std::wstring& path) override {
    if (RefusedPath(path)) return false;
    std::string p = Narrow(path);
    struct stat st;
    if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      SetLastError(kErrorAccessDenied);
      return false;
    }
    if (unlink(p.c_str()) != 0) {
      SetLastErrorFromErrno(errno, p);
      return false;
    }
    return true;
  }

  std::optional<FileAttributes> Attributes(const std::wstring& path) override {
    if (RefusedPath(path)) return std::nullopt;
    std::string p = Narrow(path);
    struct stat st;
    if (stat(p.c_str(), &st) != 0) {
      SetLastErrorFromErrno(errno, p);
      return std::nullopt;
    }
    FileAttributes a;
    a.isDirectory = S_ISDIR(st.st_mode);
    a.size = static_cast<uint64_t>(st.st_size);
    a.lastWriteNs = MtimeNs(st);
    return a;
  }

  bool CreateDirectory(const std::wstring& path) override {
    if (RefusedPath(path)) return false;
    std::string p = Narrow(path);
    if (mkdir(p.c_str(), 0755) != 0) {
      SetLastErrorFromErrno(errno, p);
      return false;
    }
    return true;
  }

  bool RemoveDirectory(const std::wstring& path) override {
    if (RefusedPath(path)) return false;
    std::string p = Narrow(path);
    if (rmdir(p.c_str()) != 0) {
      SetLastErrorFromErrno(errno, p);
      return false;
    }
    return true;
  }

  std::optional<std::vector<DirectoryEntry>> ListDirectory(const std::wstring& path) override {
    if (RefusedPath(path)) return std::nullopt;
    std::string p = Narrow(path);
    DIR* dir = opendir(p.c_str());
    if (dir == nullptr) {
      SetLastErrorFromErrno(errno, p);
      return std::nullopt;
    }
    std::vector<DirectoryEntry> entries;
    while (struct dirent* e = readdir(dir)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      DirectoryEntry entry;
      entry.name = ToWide(std::string(e->d_name));
      struct stat st;
      std::string full = p + "/" + e->d_name;
      if (lstat(full.c_str(), &st) == 0) {
        entry.isDirectory = S_ISDIR(st.st_mode);
        entry.lastWriteNs = MtimeNs(st);
      }
      entries.push_back(std::move(entry));
    }
    closedir(dir);
    return entries;
  }
};

PosixFileSystem g_realFileSystem;

}  // namespace

FileSystem& RealFiles() { return g_realFileSystem; }

}  // namespace platform
