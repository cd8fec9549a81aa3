/*
 * Provides the two POSIX calls through the wide C runtime functions, turning their error codes
 * into 0 or -1.
 */
#include "support/environment_shim_win.h"

#include <cstdlib>
#include <string>

#include "log/text.h"

int setenv(const char* name, const char* value, int overwrite) {
  std::wstring wideName = ToWide(name);
  // Keeping an existing value counts as success.
  if (overwrite == 0 && _wgetenv(wideName.c_str()) != nullptr) return 0;
  return _wputenv_s(wideName.c_str(), ToWide(value).c_str()) == 0 ? 0 : -1;
}

int unsetenv(const char* name) {
  // An empty value removes the variable.
  return _wputenv_s(ToWide(name).c_str(), L"") == 0 ? 0 : -1;
}
