#include "platform/file_system.h"

#include <atomic>

namespace platform {
namespace {

// A test's fake, when one is set; the platform's own file system otherwise.
std::atomic<FileSystem*> g_fileSystem{nullptr};

}  // namespace

FileSystem& Files() {
  FileSystem* fake = g_fileSystem.load(std::memory_order_acquire);
  return fake != nullptr ? *fake : RealFiles();
}

void SetFileSystemForTesting(FileSystem* fake) { g_fileSystem.store(fake, std::memory_order_release); }

}  // namespace platform
