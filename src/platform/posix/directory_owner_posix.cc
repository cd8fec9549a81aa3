/*
 * Checks, creates and picks folders meant for the current user. PrivateFallbackFolder only names a
 * folder, from the environment or the password database, and returns empty text when neither gives
 * one; it does not create or check it.
 */
#include "platform/directory_owner.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "log/text.h"
#include "platform/last_error.h"

namespace platform {
namespace {

std::string EnvironmentFolder(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string();
}

std::string HomeFolder() {
  std::string home = EnvironmentFolder("HOME");
  if (!home.empty()) return home;
  struct passwd* entry = getpwuid(geteuid());
  return entry != nullptr && entry->pw_dir != nullptr ? std::string(entry->pw_dir) : std::string();
}

}  // namespace

bool IsPrivateDirectory(const std::wstring& path) {
  std::string p = ToUtf8(path);
  struct stat st {};
  // lstat does not follow a link, so a link at the path fails the folder test below even when it
  // leads to a proper folder.
  if (lstat(p.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno, p);
    return false;
  }
  // Read bits for others are accepted, write bits are not: 0755 passes, 0775 fails.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  return true;
}

bool CreatePrivateDirectory(const std::string& utf8Path) {
  // An existing folder is a failure (183), so success means the folder is new and has mode 0700 at
  // most.
  if (mkdir(utf8Path.c_str(), 0700) != 0) {
    SetLastErrorFromErrno(errno, utf8Path);
    return false;
  }
  return true;
}

bool CreatePrivateDirectory(const std::wstring& path) { return CreatePrivateDirectory(ToUtf8(path)); }

std::wstring PrivateFallbackFolder() {
  std::string folder = EnvironmentFolder("XDG_RUNTIME_DIR");
  if (folder.empty()) folder = EnvironmentFolder("XDG_CACHE_HOME");
  if (folder.empty()) {
    std::string home = HomeFolder();
    if (!home.empty()) folder = home + "/.cache";
  }
  return ToWide(folder);
}

}  // namespace platform
