// The build-information record read from the executable's "buildinf"
// section, parsed once on first use.
#pragma once

#include <cstddef>
#include <cstdint>

bool BuildInfo_Lookup(const char* key, char* buffer, size_t capacity);
int32_t BuildInfo_GetChangelist();
const char* BuildInfo_GetBranch();
const char* BuildInfo_GetDepot();
