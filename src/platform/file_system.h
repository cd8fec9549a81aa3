// Files and directories.
//
// The history, orphan clean-up, version-file and download code reach the
// file system only through `FileSystem`, so a test can install a fake that
// fails any call (see SetFileSystemForTesting) and prove that nothing is
// lost. Paths are wide text; the POSIX implementation converts them to UTF-8
// at the system-call boundary. Every failure sets the Windows-style last
// error (platform/last_error.h). A path holding a NUL character is refused
// by every call (87): the system would see only the part before it.
//
// Windows: CreateFileW's own share modes. POSIX: share modes become flock
// locks, non-blocking: FileShare::kNone takes an exclusive lock,
// FileShare::kRead a shared one, and a lock held elsewhere fails the open
// with 32 (sharing violation). FileShare::kReadWrite takes no lock.
//
// Files the program writes are never reached through a link: an open for
// writing does not follow one at the path itself. Nothing is deleted
// through one either: Delete and kCreateFresh remove a link itself. Under
// Wine, which shows a Unix link as the file it points to and deletes that
// file instead, such a link is left and the removal fails with 5. A folder
// never opens (5), and neither does a FIFO or device for writing; opened
// for reading, a FIFO or device opens without waiting, but its Size and
// Read fail with 1, so a reader reports an I/O error instead of hanging.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class FileAccess { kRead, kWrite, kReadWrite };
enum class FileShare { kNone, kRead, kReadWrite };
enum class FileDisposition {
  kCreateAlways,  // create or truncate
  kCreateNew,     // fail with 80 when it exists
  kOpenExisting,  // fail with 2 when missing
  kOpenAlways,    // open or create, no truncation
  // The program's own temporary: whatever an earlier run left at the path
  // is removed first (a link without following it), then the file is
  // created new. A file another process holds locked fails with 32 and is
  // left as it is.
  kCreateFresh,
  // An existing file, opened to write on after its last byte (no
  // truncation); fails with 2 when missing.
  kAppendExisting,
};

// An open file; closed when destroyed.
class File {
 public:
  virtual ~File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // One read of up to `size` bytes; `*bytesRead` holds what arrived.
  virtual bool Read(void* buffer, uint32_t size, uint32_t* bytesRead) = 0;
  // Writes all `size` bytes unless an error stops it; `*bytesWritten` holds
  // what reached the file.
  virtual bool Write(const void* data, uint32_t size, uint32_t* bytesWritten) = 0;
  virtual std::optional<uint64_t> Size() = 0;
  // Commits written data to the disk (fsync).
  virtual bool Sync() = 0;
  // Starts writing what has been written so far to the disk without
  // waiting for it, so that a later Sync has less left to do. POSIX:
  // sync_file_range(SYNC_FILE_RANGE_WRITE) on the whole file. Windows has
  // nothing like it, and neither need a fake: this default does nothing.
  virtual void StartWriteBack() {}

 protected:
  File() = default;
};

struct FileAttributes {
  bool isDirectory = false;
  uint64_t size = 0;
  int64_t lastWriteNs = 0;  // nanoseconds since 1970
};

struct DirectoryEntry {
  std::wstring name;
  bool isDirectory = false;
  int64_t lastWriteNs = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // nullptr on failure, with the last error set.
  virtual std::unique_ptr<File> Open(const std::wstring& path, FileAccess access,
                                     FileShare share, FileDisposition disposition) = 0;
  // MoveFileExW with replace, copy allowed and write through: the source is
  // synced, renamed over the target (copied then renamed across file
  // systems), and the target's directory synced. The source may still be
  // open (and locked) through this interface, so no other writer can get
  // at it between its last write and its new name. False when any step
  // failed: a source that could not be synced is not moved; when only the
  // folder's sync failed, the target already has its new name, which is
  // not known to be on the disk.
  virtual bool Move(const std::wstring& from, const std::wstring& to) = 0;
  // Move in three steps, for a caller that moves several files at once and
  // syncs each folder only once for all of them: SyncBeforeMove on the
  // open source, MoveBeforeFolderSync, then SyncFolderOf the target after
  // the last move into its folder. A new name is durable only after that,
  // and only when every step succeeded. POSIX: fsync of the file, rename
  // (copied then renamed across file systems), fsync of the folder (a file
  // system that cannot sync folders counts as done). Windows:
  // FlushFileBuffers of the file, the rename of the write-through Move
  // without a second flush, and nothing for the folder (NTFS journals its
  // names). A fake that keeps these defaults: nothing,
  // its own Move, and nothing.
  virtual bool SyncBeforeMove(File& source) {
    (void)source;
    return true;
  }
  virtual bool MoveBeforeFolderSync(const std::wstring& from, const std::wstring& to) { return Move(from, to); }
  // True where there is nothing to do; false with the last error when the
  // folder could not be synced.
  virtual bool SyncFolderOf(const std::wstring& path) {
    (void)path;
    return true;
  }
  virtual bool Delete(const std::wstring& path) = 0;
  virtual std::optional<FileAttributes> Attributes(const std::wstring& path) = 0;
  // One level; fails with 183 when it exists, 3 when the parent is missing.
  virtual bool CreateDirectory(const std::wstring& path) = 0;
  // Removes an empty directory; 145 when it is not empty.
  virtual bool RemoveDirectory(const std::wstring& path) = 0;
  // Entries in the order the file system returns them, without "." and "..".
  virtual std::optional<std::vector<DirectoryEntry>> ListDirectory(const std::wstring& path) = 0;
};

// The file system in force: the real one unless a test installed another.
FileSystem& Files();
// The real file system, whatever a test installed.
FileSystem& RealFiles();
// Installs `fake` (not owned) as Files(); nullptr restores the real one.
void SetFileSystemForTesting(FileSystem* fake);

// Removes a directory with everything below it (real file system).
bool RemoveDirectoryTree(const std::wstring& path);

// The platform's path separator: '\\' on Windows, '/' elsewhere.
extern const wchar_t kPathSeparator;

}  // namespace platform
