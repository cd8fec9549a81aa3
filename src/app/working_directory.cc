/*
 * Sets the process's current directory, trying the folder from the command line first and the
 * executable's folder when that is absent or cannot be set. If the fallback fails too, the process
 * stays where it was and the run goes on.
 */
#include "app/working_directory.h"

#include "log/log.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "platform/process.h"

namespace {

// GetModuleFileNameW's buffer, in characters.
constexpr size_t kExecutablePathCapacity = 256;

}  // namespace

void SetWorkingDirectoryFromExecutablePath(const std::wstring& executablePath) {
  if (executablePath.empty()) {
    Log(LOG_ERROR, LOG_WINDOW, L"Failed to get executable path.");
    return;
  }
  // With "/" as separator, "/opt/app/tool" has its last one at 8 and gives "/opt/app". For "/tool"
  // it is at 0, and one character is kept to give "/".
  std::wstring::size_type separator = executablePath.find_last_of(platform::kPathSeparator);
  if (separator == std::wstring::npos) {
    Log(LOG_ERROR, LOG_WINDOW, L"Could not determine executable directory from path: %ls", executablePath.c_str());
    return;
  }
  // An executable in the root keeps the root itself as its folder.
  std::wstring directory = executablePath.substr(0, separator == 0 ? 1 : separator);
  if (!platform::SetCurrentDirectory(directory)) {
    Log(LOG_ERROR, LOG_WINDOW, L"Failed to set current working directory to: %ls", directory.c_str());
  }
}

void SetWorkingDirectoryToExecutableDirectory() {
  // Cleared first, because an insufficient-buffer error left by an earlier call would make a good
  // path look cut.
  platform::SetLastError(platform::kErrorSuccess);
  std::wstring path = platform::ExecutablePath(kExecutablePathCapacity);
  // A cut path names some other folder: treat it as unreadable.
  if (platform::GetLastError() == platform::kErrorInsufficientBuffer) path.clear();
  SetWorkingDirectoryFromExecutablePath(path);
}

void SetWorkingDirectory(const CommandLineOptions& options) {
  if (options.workingDirectory.empty()) {
    SetWorkingDirectoryToExecutableDirectory();
    return;
  }
  if (!platform::SetCurrentDirectory(options.workingDirectory)) {
    Log(LOG_ERROR, LOG_WINDOW, L"Failed to set working directory from command line to: %ls",
        options.workingDirectory.c_str());
    SetWorkingDirectoryToExecutableDirectory();
  }
}
