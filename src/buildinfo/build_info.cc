#include "buildinfo/build_info.h"

// Placeholder until the build-information reader lands.
bool BuildInfo_Lookup(const char*, char* buffer, size_t capacity) {
  if (buffer != nullptr && capacity > 0) buffer[0] = '\0';
  return false;
}
int32_t BuildInfo_GetChangelist() { return 0; }
const char* BuildInfo_GetBranch() { return ""; }
const char* BuildInfo_GetDepot() { return ""; }
