/*
 * Finds text values by key in a build-information section and converts the known ones into a typed
 * record. The parser calls the lookup once per known key, and each lookup scans the pairs from the
 * start. The accessors share one global record, which the first of them to be called fills from
 * the program's own section.
 */
#include "buildinfo/build_info.h"

#include <cstdio>
#include <cstring>

#include "buildinfo/build_info_section.h"
#include "platform/clock.h"

namespace {

constexpr uint8_t kUnitSeparator = 0x1F;
constexpr uint8_t kRecordSeparator = 0x1E;

BuildInfo g_buildInfo;

// Folds ASCII letters only, so matching does not depend on the locale.
uint8_t FoldCase(uint8_t c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c - 'A' + 'a') : c;
}

// First `wanted` byte at or after `p`, stopping at the first zero byte and
// at the end of the area; nullptr when none.
const uint8_t* FindByte(const uint8_t* p, const uint8_t* end, uint8_t wanted) {
  for (; p < end && *p != 0; ++p) {
    if (*p == wanted) return p;
  }
  return nullptr;
}

bool KeyMatches(const uint8_t* p, const uint8_t* unit, const char* key) {
  size_t length = std::strlen(key);
  // Comparing lengths first keeps a key from matching a longer one that begins with it.
  if (static_cast<size_t>(unit - p) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (FoldCase(p[i]) != FoldCase(static_cast<uint8_t>(key[i]))) return false;
  }
  return true;
}

// strtol-like leading decimal integer: white space, optional sign, digits.
// Wraps like a 32-bit conversion; no digits gives 0.
int32_t LeadingInteger(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // Unsigned arithmetic makes overflow wrap in a defined way: "4294967297" gives 1. The sign is
  // applied afterwards, also by wrapping.
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

// Capacity must be at least 1, since capacity - 1 would wrap at 0. A 40-character text copied into
// the 32-byte vex_restrict keeps its first 31 characters.
void CopyText(char* out, size_t capacity, const char* text) {
  size_t n = std::strlen(text);
  if (n > capacity - 1) n = capacity - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

void FormatTimestamp(int64_t seconds, char* out, size_t capacity) {
  platform::CalendarTime t = platform::LocalTimeOf(seconds);
  std::snprintf(out, capacity, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
}

void EnsureParsed() {
  if (g_buildInfo.parsed) return;
  BuildInfo_ParseSection(vex_buildinf_section, &g_buildInfo);
}

}  // namespace

bool BuildInfo_LookupIn(const uint8_t* section, const char* key, char* buffer, size_t capacity) {
  if (section[7] != 0) return false;
  const uint8_t* p = section + kBuildInfoHeaderSize;
  const uint8_t* end = p + kBuildInfoAreaSize;
  for (;;) {
    // A last pair without its closing separator is not found, because the search stops at the zero
    // byte or the end of the area.
    const uint8_t* record = FindByte(p, end, kRecordSeparator);
    if (record == nullptr) return false;
    // If this pair has no unit separator, the search finds one in a later pair. The key span then
    // contains a record separator, so it matches no ordinary key and the pair is skipped.
    const uint8_t* unit = FindByte(p, end, kUnitSeparator);
    if (unit != nullptr && KeyMatches(p, unit, key)) {
      // The value never reaches past this pair's record separator.
      const uint8_t* value = unit + 1;
      size_t n = 0;
      while (value + n < record && n + 1 < capacity && value[n] != 0) ++n;
      std::memcpy(buffer, value, n);
      // For the value "12" and capacity 128, n is 2 and the other 126 bytes become zero, which
      // also ends the string. When a key occurs twice, the first pair wins.
      std::memset(buffer + n, 0, capacity - n);
      return true;
    }
    p = record + 1;
  }
}

void BuildInfo_ParseSection(const uint8_t* section, BuildInfo* info) {
  *info = BuildInfo{};
  // A failed lookup leaves the buffer untouched, so absent keys keep the defaults set above. For
  // the same reason, scratch is read only after a lookup succeeds.
  BuildInfo_LookupIn(section, "builder", info->builder, sizeof info->builder);

  char scratch[128];
  if (BuildInfo_LookupIn(section, "changelist", scratch, sizeof scratch)) {
    info->changelist = LeadingInteger(scratch);
  }
  if (BuildInfo_LookupIn(section, "lantern_build_id", scratch, sizeof scratch)) {
    info->lantern_build_id = LeadingInteger(scratch);
  }
  if (BuildInfo_LookupIn(section, "vex_restrict", scratch, sizeof scratch)) {
    CopyText(info->vex_restrict, sizeof info->vex_restrict, scratch);
  }
  if (BuildInfo_LookupIn(section, "timestamp", scratch, sizeof scratch)) {
    info->timestamp = static_cast<int64_t>(LeadingInteger(scratch));
    FormatTimestamp(info->timestamp, info->timestamp_text, sizeof info->timestamp_text);
  }
  if (BuildInfo_LookupIn(section, "p4branch", scratch, sizeof scratch)) {
    CopyText(info->branch, sizeof info->branch, scratch);
  }
  if (BuildInfo_LookupIn(section, "p4depot", scratch, sizeof scratch)) {
    CopyText(info->depot, sizeof info->depot, scratch);
  }
  if (BuildInfo_LookupIn(section, "is_lantern_exe", scratch, sizeof scratch)) {
    // Any value other than exactly "0" counts as true, even an empty one.
    info->is_lantern_exe = std::strcmp(scratch, "0") != 0;
  }
  if (BuildInfo_LookupIn(section, "tu", scratch, sizeof scratch)) {
    info->tu = LeadingInteger(scratch);
  }
  // Set even when no key was found, so an empty section is not parsed again on each access.
  info->parsed = true;
}

bool BuildInfo_Lookup(const char* key, char* buffer, size_t capacity) {
  return BuildInfo_LookupIn(vex_buildinf_section, key, buffer, capacity);
}

const BuildInfo& BuildInfo_Get() {
  EnsureParsed();
  return g_buildInfo;
}

int32_t BuildInfo_GetChangelist() { return BuildInfo_Get().changelist; }
// The pointer refers to the global record, so callers need not copy or free the text.
const char* BuildInfo_GetBranch() { return BuildInfo_Get().branch; }
const char* BuildInfo_GetDepot() { return BuildInfo_Get().depot; }
