// A file system that passes every call to the real one, except the faults a
// test switches on. Installed as platform::Files() for its lifetime.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_system.h"
#include "support/pass_through_file_system.h"

class FaultFileSystem final : public PassThroughFileSystem {
 public:
  FaultFileSystem();
  ~FaultFileSystem() override;
  FaultFileSystem(const FaultFileSystem&) = delete;
  FaultFileSystem& operator=(const FaultFileSystem&) = delete;

  // Each fault is a Windows error code; 0 leaves the call alone. Faults
  // apply only to paths containing `pathFilter` (every path when empty).
  uint32_t failMove = 0;
  uint32_t failDelete = 0;
  uint32_t failOpenForWrite = 0;
  // Files opened for writing write half of each request, then fail.
  uint32_t failWrite = 0;
  // Sync of a file opened for writing, also the settler's before its move.
  uint32_t failSync = 0;
  // Sync of the folder of a path (SyncFolderOf).
  uint32_t failFolderSync = 0;
  // Files opened for reading open, but every read fails.
  uint32_t failRead = 0;
  std::wstring pathFilter;

  int moveCalls = 0;

  std::unique_ptr<platform::File> Open(const std::wstring& path, platform::FileAccess access,
                                       platform::FileShare share, platform::FileDisposition disposition) override;
  bool Move(const std::wstring& from, const std::wstring& to) override;
  bool SyncBeforeMove(platform::File& source) override;
  bool SyncFolderOf(const std::wstring& path) override;
  bool Delete(const std::wstring& path) override;

 private:
  bool Applies(const std::wstring& path) const;
};
