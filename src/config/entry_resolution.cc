/*
 * Turns the game variables of each entry into a version, a sampling percentage, skip flags and
 * finally relative file names. The entry carries the state between the steps:
 * ResolveVersionVariables sets the version or marks both groups failed, CheckBuildVersions may set
 * the mismatch flag, and GenerateDownloadFilenames reads version and flag, so it has to run last.
 * An entry without variables gets no version here, and without a version no files are named.
 */
#include "config/entry_resolution.h"

#include <cstdint>

#include "log/log.h"

namespace {

// `value` counts only when `ok` is true. On failure `reason` points to a string literal, so it can
// be logged without being owned.
struct ParsedNumber {
  bool ok = false;
  int32_t value = 0;
  const char* reason = "";
};

// An optional "-" then one or more digits and nothing else, in 32 bits.
ParsedNumber ParseSigned32(const std::string& text) {
  ParsedNumber result;
  size_t pos = 0;
  bool negative = pos < text.size() && text[pos] == '-';
  if (negative) ++pos;
  // At least one digit must follow the optional sign, which refuses empty text, a lone "-", a
  // leading "+" and a leading space.
  if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') {
    result.reason = "invalid format";
    return result;
  }
  // The negative range reaches one further: "-2147483648" parses, while "2147483648" is out of
  // range.
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t magnitude = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    magnitude = magnitude * 10 + (text[pos] - '0');
    // Tested after every digit, so the magnitude stays below about ten times the limit and cannot
    // overflow 64 bits, however many digits follow.
    if (magnitude > limit) {
      result.reason = "out of range";
      return result;
    }
  }
  // "12a" stops the loop at position 2 of 3 and ends here.
  if (pos != text.size()) {
    result.reason = "contains non-numeric characters";
    return result;
  }
  result.ok = true;
  result.value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return result;
}

// Needs `gvsVariables` to be set. Both failures leave `version` as it was, and an unset version is
// what later keeps the entry from getting file names.
void ResolveVersion(DynamicRuntimeEntry& entry) {
  const DownloadSubConfig& config = entry.config;
  std::optional<std::string> value = FindGvsVariable(*entry.gvsVariables, config.versionVariable);
  if (!value) {
    Log(LOG_WARNING, LOG_GVS, "Version variable '%s' not found in GVS response for config '%s'",
        config.versionVariable.c_str(), config.project.c_str());
    return;
  }
  ParsedNumber number = ParseSigned32(*value);
  if (!number.ok) {
    Log(LOG_ERROR, LOG_GVS, "Failed to parse version string '%s': %s", value->c_str(), number.reason);
    Log(LOG_ERROR, LOG_GVS, "Failed to process version variable '%s' for config '%s'",
        config.versionVariable.c_str(), config.project.c_str());
    return;
  }
  entry.version = number.value;
}

void ResolveSampling(DynamicRuntimeEntry& entry) {
  const DownloadSubConfig& config = entry.config;
  if (config.telemetrySamplingVariable.empty()) return;
  std::optional<std::string> value = FindGvsVariable(*entry.gvsVariables, config.telemetrySamplingVariable);
  // An absent variable keeps the percentage silently; only a value that is present but unusable is
  // logged.
  if (!value) return;
  ParsedNumber number = ParseSigned32(*value);
  // A number outside 0 to 100 is treated like unreadable text: "101" keeps the current percentage,
  // which is 100 unless it was set before.
  if (number.ok && number.value >= 0 && number.value <= 100) {
    entry.samplingPercent = static_cast<uint32_t>(number.value);
    return;
  }
  Log(LOG_WARNING, LOG_GVS, "Failed to parse mote sampling variable '%s' value '%s' for config '%s', defaulting to %u%%",
      config.telemetrySamplingVariable.c_str(), value->c_str(), config.project.c_str(),
      static_cast<unsigned>(entry.samplingPercent));
}

// Every "." of `text` as "_".
std::string DotsToUnderscores(std::string text) {
  for (char& c : text) {
    if (c == '.') c = '_';
  }
  return text;
}

// Replaces every `placeholder` from left to right; inserted text is not
// scanned again.
std::string ReplaceAll(const std::string& text, const std::string& placeholder, const std::string& with) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t found = text.find(placeholder, pos);
    if (found == std::string::npos) break;
    out.append(text, pos, found - pos);
    out += with;
    // Continues behind the placeholder in the source text, which is why inserted text is not
    // scanned again. The placeholder must not be empty, or `pos` would stop advancing and the loop
    // would not end.
    pos = found + placeholder.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The entry must have a version. With version 12, the dev group, stem "pack", base name "a",
// engine version "1.2", restriction "b" and extension ".bin" the result is
// "12/dev_pack_a_1.2.b.bin"; dots are kept here, unlike in the build-version check.
std::string FileName(const DynamicRuntimeEntry& entry, const DownloadGroupInfo& group, const char* stem,
                     const char* extension) {
  const DownloadSubConfig& config = entry.config;
  std::string name = std::to_string(*entry.version) + "/";
  if (group.kind == kGroupDev) name += "dev_";
  name += stem;
  name += "_" + config.basefilename + "_" + config.engineVersion;
  if (!config.vexRestrict.empty()) name += "." + config.vexRestrict;
  name += extension;
  return name;
}

void FillGroup(const DynamicRuntimeEntry& entry, DownloadGroupInfo& group) {
  group.files.push_back(FileName(entry, group, "manifest", ".txt"));
  group.files.push_back(FileName(entry, group, "pack", ".bin"));
}

}  // namespace

std::optional<std::string> FindGvsVariable(const std::vector<GameVariable>& variables, const std::string& name) {
  for (const GameVariable& v : variables) {
    if (v.key == name) return v.value;
  }
  return std::nullopt;
}

void ResolveVersionVariables(std::vector<DynamicRuntimeEntry>& entries) {
  for (DynamicRuntimeEntry& entry : entries) {
    if (!entry.gvsVariables) continue;
    const std::string& killswitch = entry.config.killswitchVariable;
    if (!killswitch.empty()) {
      std::optional<std::string> value = FindGvsVariable(*entry.gvsVariables, killswitch);
      // The presence of text decides, not its meaning: "0" or "false" trips the killswitch too.
      // Skipping the rest also leaves the version unset.
      if (value && !value->empty()) {
        entry.standardGroup.failed = true;
        entry.devGroup.failed = true;
        continue;
      }
    }
    // Validation makes the version variable non-empty; without it the
    // entry is left alone.
    if (entry.config.versionVariable.empty()) continue;
    ResolveVersion(entry);
    ResolveSampling(entry);
  }
}

void CheckBuildVersions(std::vector<DynamicRuntimeEntry>& entries) {
  for (DynamicRuntimeEntry& entry : entries) {
    const DownloadSubConfig& config = entry.config;
    if (config.buildVersionVariable.empty() || !entry.gvsVariables) continue;
    // With the format "<hlr_version>-<vex_restrict>", engine version "1.2" and restriction "3.4",
    // the expected text is "1_2-3_4".
    std::string expected = ReplaceAll(config.buildVersionFormat, "<hlr_version>",
                                      DotsToUnderscores(config.engineVersion));
    expected = ReplaceAll(expected, "<vex_restrict>", DotsToUnderscores(config.vexRestrict));
    std::optional<std::string> value = FindGvsVariable(*entry.gvsVariables, config.buildVersionVariable);
    // An absent or empty value does not count as a mismatch, so the entry goes on.
    if (!value || value->empty()) continue;
    if (!EqualIgnoringAsciiCase(*value, expected)) {
      Log(LOG_WARNING, LOG_GVS,
          "Build version mismatch for config '%s': GVS variable '%s' value '%s' does not match expected '%s', "
          "skipping downloads",
          config.project.c_str(), config.buildVersionVariable.c_str(), value->c_str(), expected.c_str());
      entry.buildVersionMismatch = true;
    }
  }
}

void GenerateDownloadFilenames(std::vector<DynamicRuntimeEntry>& entries) {
  for (DynamicRuntimeEntry& entry : entries) {
    // Cleared before any check, so a repeated call does not append the names twice and a skipped
    // entry ends up with empty lists.
    entry.standardGroup.files.clear();
    entry.devGroup.files.clear();
    if (!entry.version || entry.buildVersionMismatch) continue;
    if (entry.config.basefilename.empty() || entry.config.engineVersion.empty()) {
      Log(LOG_WARNING, LOG_GVS, "Missing required fields for filename generation in config '%s'",
          entry.config.project.c_str());
      continue;
    }
    FillGroup(entry, entry.standardGroup);
    FillGroup(entry, entry.devGroup);
  }
}
