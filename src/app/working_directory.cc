#include "app/working_directory.h"

#include "log/log.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "platform/system_folder.h"

namespace {

// GetModuleFileNameW's buffer, in characters.
constexpr size_t kExecutablePathCapacity = 256;

}  // namespace

bool SetWorkingDirectoryFromExecutablePath(const std::wstring& executablePath) {
  if (executablePath.empty()) {
    Log(LOG_ERROR, LOG_WINDOW, L"Failed to get executable path.");
    return true;
  }
  std::wstring::size_type separator = executablePath.find_last_of(platform::kPathSeparator);
  if (separator == std::wstring::npos) {
    Log(LOG_ERROR, LOG_WINDOW, L"Could not determine executable directory from path: %ls", executablePath.c_str());
    return true;
  }
  // An executable in the root keeps the root itself as its folder.
  std::wstring directory = executablePath.substr(0, separator == 0 ? 1 : separator);
  // An installed program's folder belongs to the system: the history, its
  // lock and the downloads go to the game's folder, which only the caller
  // knows. Said on standard error too, since the log may be nowhere near.
  if (platform::IsSystemFolder(directory)) {
    LogAlsoToStandardError(LOG_ERROR, LOG_WINDOW,
                           "The program's folder %ls is a system folder and keeps no state: start it with "
                           "-workingdir <game folder>; nothing was changed",
                           directory.c_str());
    return false;
  }
  if (!platform::SetCurrentDirectory(directory)) {
    Log(LOG_ERROR, LOG_WINDOW, L"Failed to set current working directory to: %ls", directory.c_str());
  }
  return true;
}

bool SetWorkingDirectoryToExecutableDirectory() {
  platform::SetLastError(platform::kErrorSuccess);
  std::wstring path = platform::ExecutablePath(kExecutablePathCapacity);
  // A cut path names some other folder: treat it as unreadable.
  if (platform::GetLastError() == platform::kErrorInsufficientBuffer) path.clear();
  return SetWorkingDirectoryFromExecutablePath(path);
}

bool SetWorkingDirectory(const CommandLineOptions& options) {
  if (options.workingDirectory.empty()) return SetWorkingDirectoryToExecutableDirectory();
  if (!platform::SetCurrentDirectory(options.workingDirectory)) {
    Log(LOG_ERROR, LOG_WINDOW, L"Failed to set working directory from command line to: %ls",
        options.workingDirectory.c_str());
    return SetWorkingDirectoryToExecutableDirectory();
  }
  return true;
}
