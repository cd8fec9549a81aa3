/*
 * Answers questions about the running process and its user: executable path, working directory,
 * ids, environment, standard folders and host name. Folder paths leave as wide text, converted
 * from the system's narrow strings. The folder functions take an environment variable first,
 * unless it is unset or empty, and then a default, which for the data and config folders hangs off
 * the home directory.
 */
#include "platform/process.h"

#include <cerrno>
#include <cstdlib>
#include <limits.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

#include "log/text.h"
#include "platform/last_error.h"

namespace platform {
namespace {

// Only the address matters: it lies inside this module, so it can stand for the module.
const char kModuleMarker = 0;

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (struct passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return {};
}

}  // namespace

ModuleHandle CurrentModule() { return &kModuleMarker; }

std::wstring ExecutablePath(size_t capacity) {
  std::vector<char> buffer(PATH_MAX + 1);
  // readlink adds no terminator, so the returned length bounds the text.
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0 || capacity == 0) {
    SetLastErrorFromErrno(n < 0 ? errno : EINVAL);
    return {};
  }
  std::wstring path = ToWide(std::string(buffer.data(), static_cast<size_t>(n)));
  // The capacity includes room for a terminator: a 10-character path with capacity 10 comes back
  // as its first 9 characters, with the insufficient-buffer error set. That error is the only sign
  // that the path was cut.
  if (path.size() >= capacity) {
    path.resize(capacity - 1);
    SetLastError(kErrorInsufficientBuffer);
  }
  return path;
}

bool SetCurrentDirectory(const std::wstring& path) {
  std::string p = ToUtf8(path);
  if (chdir(p.c_str()) != 0) {
    SetLastErrorFromErrno(errno, p);
    return false;
  }
  return true;
}

std::wstring CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX + 1);
  if (getcwd(buffer.data(), buffer.size()) == nullptr) {
    SetLastErrorFromErrno(errno);
    return {};
  }
  return ToWide(std::string(buffer.data()));
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

std::optional<std::string> GetEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::wstring TemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return ToWide(std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp"));
}

std::wstring LocalAppDataFolder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
    return ToWide(std::string(xdg));
  }
  std::string home = HomeDirectory();
  if (home.empty()) return {};
  return ToWide(home + "/.local/share");
}

std::wstring ConfigFolder() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    return ToWide(std::string(xdg));
  }
  std::string home = HomeDirectory();
  if (home.empty()) return {};
  return ToWide(home + "/.config");
}

std::string HostName() {
  char name[256] = {};
  // The last byte stays zero, so a name that fills the buffer is still terminated.
  if (gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

}  // namespace platform
