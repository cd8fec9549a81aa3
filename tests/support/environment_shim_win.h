// setenv and unsetenv for the tests that set variables of their own process,
// on top of the C library's _wputenv_s (which updates the Win32 environment
// too, so GetEnvironmentVariableW sees the change). Force-included into the
// Windows test programs.
#pragma once

int setenv(const char* name, const char* value, int overwrite);
int unsetenv(const char* name);
