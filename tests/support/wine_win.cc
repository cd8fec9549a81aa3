/*
 * Detects Wine by an export that only its ntdll has.
 */
#include "support/wine.h"

#include <windows.h>

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
