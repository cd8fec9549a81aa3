#include "support/fault_file_system.h"

#include "platform/last_error.h"

namespace {

class FaultFile final : public platform::File {
 public:
  FaultFile(std::unique_ptr<platform::File> inner, uint32_t failRead, uint32_t failWrite, uint32_t failSync)
      : inner_(std::move(inner)), failRead_(failRead), failWrite_(failWrite), failSync_(failSync) {}

  bool Read(void* buffer, uint32_t size, uint32_t* bytesRead) override {
    if (failRead_ == 0) return inner_->Read(buffer, size, bytesRead);
    *bytesRead = 0;
    platform::SetLastError(failRead_);
    return false;
  }
  bool Write(const void* data, uint32_t size, uint32_t* bytesWritten) override {
    if (failWrite_ == 0) return inner_->Write(data, size, bytesWritten);
    inner_->Write(data, size / 2, bytesWritten);
    platform::SetLastError(failWrite_);
    return false;
  }
  std::optional<uint64_t> Size() override { return inner_->Size(); }
  bool Sync() override {
    if (failSync_ == 0) return inner_->Sync();
    platform::SetLastError(failSync_);
    return false;
  }

 private:
  std::unique_ptr<platform::File> inner_;
  uint32_t failRead_;
  uint32_t failWrite_;
  uint32_t failSync_;
};

}  // namespace

FaultFileSystem::FaultFileSystem() { platform::SetFileSystemForTesting(this); }
FaultFileSystem::~FaultFileSystem() { platform::SetFileSystemForTesting(nullptr); }

bool FaultFileSystem::Applies(const std::wstring& path) const {
  // An empty filter matches every path; otherwise any part of the path may match.
  return pathFilter.empty() || path.find(pathFilter) != std::wstring::npos;
}

std::unique_ptr<platform::File> FaultFileSystem::Open(const std::wstring& path, platform::FileAccess access,
                                                      platform::FileShare share,
                                                      platform::FileDisposition disposition) {
  bool writing = access != platform::FileAccess::kRead;
  if (writing && failOpenForWrite != 0 && Applies(path)) {
    platform::SetLastError(failOpenForWrite);
    return nullptr;
  }
  auto file = platform::RealFiles().Open(path, access, share, disposition);
  if (!file || !Applies(path)) return file;
  if (writing) return std::make_unique<FaultFile>(std::move(file), 0, failWrite, failSync);
  if (failRead == 0) return file;
  return std::make_unique<FaultFile>(std::move(file), failRead, 0, 0);
}

bool FaultFileSystem::Move(const std::wstring& from, const std::wstring& to) {
  // Counts failed moves too, whatever the filter says.
  ++moveCalls;
  // A match on either end is enough, so a filter on the target also catches the move of its
  // temporary.
  if (failMove != 0 && (Applies(from) || Applies(to))) {
    platform::SetLastError(failMove);
    return false;
  }
  return platform::RealFiles().Move(from, to);
}

// The real step syncs through the file, so a FaultFile meets its fault.
bool FaultFileSystem::SyncBeforeMove(platform::File& source) { return platform::RealFiles().SyncBeforeMove(source); }

bool FaultFileSystem::SyncFolderOf(const std::wstring& path) {
  if (failFolderSync != 0 && Applies(path)) {
    platform::SetLastError(failFolderSync);
    return false;
  }
  return platform::RealFiles().SyncFolderOf(path);
}

bool FaultFileSystem::Delete(const std::wstring& path) {
  // The file stays in place when the failure is simulated.
  if (failDelete != 0 && Applies(path)) {
    platform::SetLastError(failDelete);
    return false;
  }
  return platform::RealFiles().Delete(path);
}

