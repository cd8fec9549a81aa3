// The build-information record read from the executable's "buildinf"
// section, parsed once on first use.
//
// Section layout (2056 bytes): 4 magic bytes, the pair-area size 2048 as
// little-endian 16 bits, one reserved byte, the suppression flag (byte 7,
// nonzero hides every key), then the pair area: key 0x1F value 0x1E, back
// to back, ended by the first zero byte.
//
// The parse is not locked: the first accessor call must happen while only
// one thread runs (start-up).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kBuildInfoHeaderSize = 8;
inline constexpr size_t kBuildInfoAreaSize = 2048;
inline constexpr size_t kBuildInfoSectionSize = kBuildInfoHeaderSize + kBuildInfoAreaSize;

struct BuildInfo {
  bool parsed = false;
  int32_t changelist = 0;
  int32_t lantern_build_id = 0;
  char builder[64] = {};
  char vex_restrict[32] = {};
  int64_t timestamp = 0;
  char timestamp_text[64] = {};
  char branch[128] = {};
  char depot[128] = {};
  bool is_lantern_exe = false;
  int32_t tu = 0;
};

// Copies the value of `key` (matched without ASCII case) into `buffer`,
// cut to capacity - 1 bytes and zero-filled to `capacity`; false when the
// key is absent or the record is suppressed.
bool BuildInfo_Lookup(const char* key, char* buffer, size_t capacity);
int32_t BuildInfo_GetChangelist();
const char* BuildInfo_GetBranch();
const char* BuildInfo_GetDepot();

// The whole parsed record of the running executable.
const BuildInfo& BuildInfo_Get();

// The same lookup and parse over any section image of
// kBuildInfoSectionSize bytes.
bool BuildInfo_LookupIn(const uint8_t* section, const char* key, char* buffer, size_t capacity);
void BuildInfo_ParseSection(const uint8_t* section, BuildInfo* info);
