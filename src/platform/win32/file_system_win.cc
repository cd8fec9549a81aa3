// Files through CreateFileW and its family. Share modes are the system's
// own: FileShare::kNone opens without sharing, kRead with FILE_SHARE_READ,
// kReadWrite with read, write and delete sharing; a conflicting open fails
// with 32 (ERROR_SHARING_VIOLATION) as on Windows.
//
// A file this process has open for writing may be moved or deleted through
// the interface while it stays open (a finished download takes its name
// still locked): Windows refuses MoveFileExW and DeleteFileW on a file open
// without delete sharing, so such a file is opened with DELETE access and
// renamed or marked for deletion through its own handle.
#include "platform/file_system.h"

#include <windows.h>
// The interface's names, not the A/W macros of <windows.h>.
#undef CreateDirectory
#undef RemoveDirectory

#include <cwctype>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/last_error.h"

namespace platform {

const wchar_t kPathSeparator = L'\\';

namespace {

// 100-nanosecond ticks from 1601-01-01 (FILETIME) to 1970-01-01.
constexpr int64_t kFileTimeTo1970 = 116444736000000000LL;

int64_t FileTimeToNs(const FILETIME& ft) {
  const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  return (ticks - kFileTimeTo1970) * 100;
}

// The full path of `path`, folded to lower case: the key of an open file.
std::wstring FileKey(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full = path;
  if (size > 0) {
    std::vector<wchar_t> buffer(size);
    DWORD length = GetFullPathNameW(path.c_str(), size, buffer.data(), nullptr);
    if (length > 0 && length < size) full.assign(buffer.data(), length);
  }
  for (wchar_t& c : full) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return full;
}

// The files this process holds open for writing, by key.
class OpenWriters {
 public:
  void Add(const std::wstring& key, HANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    handles_[key] = handle;
  }
  void Remove(const std::wstring& key, HANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(key);
    if (it != handles_.end() && it->second == handle) handles_.erase(it);
  }
  // Runs `step` with the handle open for `key` while no other thread can
  // close it; false when there is none.
  template <typename Step>
  bool WithHandle(const std::wstring& key, Step step, bool* result) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(key);
    if (it == handles_.end()) return false;
    *result = step(it->second);
    if (*result) handles_.erase(it);
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<std::wstring, HANDLE> handles_;
};

OpenWriters& Writers() {
  static OpenWriters writers;
  return writers;
}

// `flushFirst`: MOVEFILE_WRITE_THROUGH's part, unless the caller has just
// flushed the file itself (SyncBeforeMove): each flush is a cache flush of
// the disk.
bool RenameByHandle(HANDLE handle, const std::wstring& to, bool flushFirst) {
  std::wstring target = to;
  DWORD size = GetFullPathNameW(to.c_str(), 0, nullptr, nullptr);
  if (size > 0) {
    std::vector<wchar_t> buffer(size);
    DWORD length = GetFullPathNameW(to.c_str(), size, buffer.data(), nullptr);
    if (length > 0 && length < size) target.assign(buffer.data(), length);
  }
  // The data is on the disk before the name, and data that could not be
  // written keeps the old target.
  if (flushFirst && !FlushFileBuffers(handle)) return false;
  const size_t bytes = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
  std::vector<BYTE> buffer(bytes, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), info->FileName);
  return SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(bytes)) != FALSE;
}

// What the system calls the file or folder `path` opens, following links.
std::optional<std::wstring> FinalPath(const std::wstring& path) {
  HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<wchar_t> buffer(1024);
  DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
  if (length >= buffer.size()) {
    buffer.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
  }
  CloseHandle(handle);
  if (length == 0 || length >= buffer.size()) return std::nullopt;
  std::wstring final(buffer.data(), length);
  for (wchar_t& c : final) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return final;
}

// True when the name `path` is a Unix symbolic link that Wine shows as the
// plain file it points to: the system's name for the opened file then
// differs from the folder's name joined with the file's. (Windows marks a
// link as a reparse point instead.)
bool IsLinkShownAsFile(const std::wstring& path) {
  const std::wstring full = FileKey(path);
  const size_t cut = full.find_last_of(L"\\/");
  if (cut == std::wstring::npos || cut + 1 == full.size()) return false;
  std::optional<std::wstring> file = FinalPath(path);
  std::optional<std::wstring> folder = FinalPath(full.substr(0, cut + 1));
  if (!file || !folder) return false;
  if (folder->empty() || folder->back() != L'\\') *folder += L'\\';
  return *file != *folder + full.substr(cut + 1);
}

// DeleteFileW removes a reparse point itself. Wine's DeleteFileW removes
// the file a Unix link points to and keeps the link, and so does every
// other deletion Wine offers: such a link stays, and the deletion fails
// with 5.
bool DeleteNotThroughLink(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
      IsLinkShownAsFile(path)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return DeleteFileW(path.c_str()) != FALSE;
}

bool DeleteByHandle(HANDLE handle) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof info) != FALSE;
}

class Win32File final : public File {
 public:
  Win32File(HANDLE handle, std::wstring key) : handle_(handle), key_(std::move(key)) {
    if (!key_.empty()) Writers().Add(key_, handle_);
  }
  ~Win32File() override {
    if (!key_.empty()) Writers().Remove(key_, handle_);
    CloseHandle(handle_);
  }

  bool Read(void* buffer, uint32_t size, uint32_t* bytesRead) override {
    *bytesRead = 0;
    auto* out = static_cast<char*>(buffer);
    while (*bytesRead < size) {
      DWORD n = 0;
      if (!ReadFile(handle_, out + *bytesRead, size - *bytesRead, &n, nullptr)) return false;
      if (n == 0) break;
      *bytesRead += n;
    }
    return true;
  }

  bool Write(const void* data, uint32_t size, uint32_t* bytesWritten) override {
    *bytesWritten = 0;
    const auto* in = static_cast<const char*>(data);
    while (*bytesWritten < size) {
      DWORD n = 0;
      if (!WriteFile(handle_, in + *bytesWritten, size - *bytesWritten, &n, nullptr)) return false;
      if (n == 0) {
        SetLastError(kErrorDiskFull);
        return false;
      }
      *bytesWritten += n;
    }
    return true;
  }

  std::optional<uint64_t> Size() override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_, &size)) return std::nullopt;
    return static_cast<uint64_t>(size.QuadPart);
  }

  bool Sync() override { return FlushFileBuffers(handle_) != FALSE; }

 private:
  HANDLE handle_;
  std::wstring key_;  // set while registered as an open writer
};

// Closes a FindFirstFileW search on every path.
class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  ~FindHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) FindClose(handle_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

DWORD AccessFlags(FileAccess access) {
  switch (access) {
    case FileAccess::kRead: return GENERIC_READ;
    case FileAccess::kWrite: return GENERIC_WRITE;
    case FileAccess::kReadWrite: return GENERIC_READ | GENERIC_WRITE;
  }
  return 0;
}

DWORD ShareFlags(FileShare share) {
  switch (share) {
    case FileShare::kNone: return 0;
    case FileShare::kRead: return FILE_SHARE_READ;
    case FileShare::kReadWrite: return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  }
  return 0;
}

DWORD CreationDisposition(FileDisposition disposition) {
  switch (disposition) {
    case FileDisposition::kCreateAlways: return CREATE_ALWAYS;
    case FileDisposition::kCreateNew: return CREATE_NEW;
    case FileDisposition::kOpenExisting: return OPEN_EXISTING;
    case FileDisposition::kAppendExisting: return OPEN_EXISTING;
    case FileDisposition::kOpenAlways: return OPEN_ALWAYS;
    case FileDisposition::kCreateFresh: return CREATE_NEW;
  }
  return OPEN_EXISTING;
}

class Win32FileSystem final : public FileSystem {
 public:
  std::unique_ptr<File> Open(const std::wstring& path, FileAccess access, FileShare share,
                             FileDisposition disposition) override {
    // What an earlier run left is removed first; a file someone holds open
    // refuses that with 32 and stays.
    if (disposition == FileDisposition::kCreateFresh && !DeleteNotThroughLink(path)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return nullptr;
    }
    const bool writing = access != FileAccess::kRead;
    // A link at the path itself is opened, not followed, for writing.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (writing ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE handle = CreateFileW(path.c_str(), AccessFlags(access) | (writing ? DELETE : 0), ShareFlags(share),
                                nullptr, CreationDisposition(disposition), flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    if (GetFileType(handle) != FILE_TYPE_DISK && writing) {
      CloseHandle(handle);
      SetLastError(kErrorAccessDenied);
      return nullptr;
    }
    LARGE_INTEGER zero{};
    if (disposition == FileDisposition::kAppendExisting && !SetFilePointerEx(handle, zero, nullptr, FILE_END)) {
      const DWORD error = ::GetLastError();
      CloseHandle(handle);
      SetLastError(error);
      return nullptr;
    }
    // Success may leave 183 behind (the file existed); callers read the last
    // error only after a failure, as on the other platform.
    SetLastError(kErrorSuccess);
    return std::make_unique<Win32File>(handle, writing ? FileKey(path) : std::wstring());
  }

  bool Move(const std::wstring& from, const std::wstring& to) override { return MoveTo(from, to, true); }

  bool SyncBeforeMove(File& source) override { return source.Sync(); }

  // The source was flushed by SyncBeforeMove.
  bool MoveBeforeFolderSync(const std::wstring& from, const std::wstring& to) override {
    return MoveTo(from, to, false);
  }

  bool Delete(const std::wstring& path) override {
    bool deleted = false;
    if (Writers().WithHandle(FileKey(path), DeleteByHandle, &deleted)) return deleted;
    return DeleteNotThroughLink(path);
  }

  std::optional<FileAttributes> Attributes(const std::wstring& path) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    FileAttributes a;
    a.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    a.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    a.lastWriteNs = FileTimeToNs(data.ftLastWriteTime);
    return a;
  }

  bool CreateDirectory(const std::wstring& path) override { return CreateDirectoryW(path.c_str(), nullptr) != FALSE; }

  bool RemoveDirectory(const std::wstring& path) override { return RemoveDirectoryW(path.c_str()) != FALSE; }

  std::optional<std::vector<DirectoryEntry>> ListDirectory(const std::wstring& path) override {
    std::wstring pattern = path;
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    FindHandle search(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    if (search.get() == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<DirectoryEntry> entries;
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      DirectoryEntry entry;
      entry.name = std::move(name);
      // A directory link is listed as what it is, not followed.
      entry.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                          (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
      entry.lastWriteNs = FileTimeToNs(data.ftLastWriteTime);
      entries.push_back(std::move(entry));
    } while (FindNextFileW(search.get(), &data));
    if (::GetLastError() != ERROR_NO_MORE_FILES) return std::nullopt;
    return entries;
  }
 private:
  // A file this process holds open is renamed through its handle, any other
  // by MoveFileExW, which flushes it itself (write through).
  static bool MoveTo(const std::wstring& from, const std::wstring& to, bool flushOpenSource) {
    bool renamed = false;
    auto rename = [&](HANDLE h) { return RenameByHandle(h, to, flushOpenSource); };
    if (Writers().WithHandle(FileKey(from), rename, &renamed)) return renamed;
    return MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH) != FALSE;
  }
};

Win32FileSystem g_realFileSystem;

}  // namespace

FileSystem& RealFiles() { return g_realFileSystem; }

}  // namespace platform
