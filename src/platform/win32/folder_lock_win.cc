#include "platform/folder_lock.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "platform/last_error.h"

namespace platform {

struct FolderLocks::Held {
  struct Folder {
    std::wstring name;
    HANDLE mutex;
  };
  std::vector<Folder> folders;
};

namespace {

// The mutex name of the folder at `path`: its volume and file id, the same
// whatever spelling, link or junction reached it. Empty on failure, with
// the last error set.
std::wstring MutexNameOf(const std::wstring& path) {
  // The system would read the path only up to the NUL, another folder.
  if (path.find(L'\0') != std::wstring::npos) {
    SetLastError(kErrorInvalidParameter);
    return {};
  }
  HANDLE folder = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    SetLastError(::GetLastError());
    return {};
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(folder, &info) != 0;
  const DWORD error = ::GetLastError();
  CloseHandle(folder);
  if (!known) {
    SetLastError(error);
    return {};
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    SetLastError(ERROR_DIRECTORY);
    return {};
  }
  wchar_t name[96];
  swprintf(name, sizeof name / sizeof name[0], L"Global\\HollowRidgeVexFolder-%08lx-%08lx%08lx",
           static_cast<unsigned long>(info.dwVolumeSerialNumber), static_cast<unsigned long>(info.nFileIndexHigh),
           static_cast<unsigned long>(info.nFileIndexLow));
  return name;
}

}  // namespace

FolderLocks::FolderLocks() : held_(std::make_unique<Held>()) {}

FolderLocks::~FolderLocks() {
  for (const Held::Folder& folder : held_->folders) {
    ReleaseMutex(folder.mutex);
    CloseHandle(folder.mutex);
  }
}

FolderLockResult FolderLocks::Lock(const std::wstring& path) {
  const std::wstring name = MutexNameOf(path);
  if (name.empty()) return FolderLockResult::kUnavailable;
  for (const Held::Folder& folder : held_->folders) {
    if (folder.name == name) return FolderLockResult::kHeld;
  }
  // No security attributes: the handle is not inherited by a child.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) {
    const DWORD error = ::GetLastError();
    // Another user's run made it, and holds it while it lives.
    if (error == ERROR_ACCESS_DENIED) {
      SetLastError(kErrorSharingViolation);
      return FolderLockResult::kBusy;
    }
    SetLastError(error);
    return FolderLockResult::kUnavailable;
  }
  const DWORD wait = WaitForSingleObject(mutex, 0);
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
    held_->folders.push_back({name, mutex});
    SetLastError(kErrorSuccess);
    return FolderLockResult::kHeld;
  }
  const DWORD error = wait == WAIT_TIMEOUT ? static_cast<DWORD>(kErrorSharingViolation) : ::GetLastError();
  CloseHandle(mutex);
  SetLastError(error);
  return wait == WAIT_TIMEOUT ? FolderLockResult::kBusy : FolderLockResult::kUnavailable;
}

}  // namespace platform
