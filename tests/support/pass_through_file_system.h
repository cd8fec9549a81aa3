// The base of the tests' file systems: every call goes to the real one, and
// a fake overrides only the calls it watches or fails. The split move
// (SyncBeforeMove and the rest) keeps the interface's defaults, which go
// through the fake's own Move. Installing it as platform::Files() stays
// with the fake, so that it is removed before the fake's members go.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

class PassThroughFileSystem : public platform::FileSystem {
 public:
  std::unique_ptr<platform::File> Open(const std::wstring& path, platform::FileAccess access,
                                       platform::FileShare share, platform::FileDisposition disposition) override {
    return platform::RealFiles().Open(path, access, share, disposition);
  }
  bool Move(const std::wstring& from, const std::wstring& to) override { return platform::RealFiles().Move(from, to); }
  bool Delete(const std::wstring& path) override { return platform::RealFiles().Delete(path); }
  std::optional<platform::FileAttributes> Attributes(const std::wstring& path) override {
    return platform::RealFiles().Attributes(path);
  }
  bool CreateDirectory(const std::wstring& path) override { return platform::RealFiles().CreateDirectory(path); }
  bool RemoveDirectory(const std::wstring& path) override { return platform::RealFiles().RemoveDirectory(path); }
  std::optional<std::vector<platform::DirectoryEntry>> ListDirectory(const std::wstring& path) override {
    return platform::RealFiles().ListDirectory(path);
  }
};
