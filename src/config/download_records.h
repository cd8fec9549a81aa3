// Records of the download configuration and of its entries at run time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gvs/game_variable.h"

// One element of "downloadsubconfigs".
struct DownloadSubConfig {
  std::string project;
  std::wstring projectDirectory;
  std::string gvsURL;
  std::string configId;
  std::string gvsGroupID;
  uint32_t gvsTimeoutMilliseconds = 2000;
  uint32_t gvsConnectTimeoutMilliseconds = 2000;
  std::wstring cdnURL;
  uint32_t fileTimeoutMilliseconds = 20000;
  uint32_t fileConnectTimeoutMilliseconds = 2000;
  std::string basefilename;
  std::string vexRestrict;
  std::string engineVersion;
  std::string versionVariable;
  std::string killswitchVariable;
  std::string telemetrySamplingVariable;
  std::string buildVersionVariable;
  std::string buildVersionFormat;
};

enum class ConfigErrorKind : int32_t {
  IOError = 0,
  ParseError = 1,
  ValidateError = 2,
};

// "IOError", "ParseError", "ValidateError", or "Unknown".
const char* ConfigErrorKindText(ConfigErrorKind kind);

struct ConfigLoadError {
  ConfigErrorKind kind = ConfigErrorKind::IOError;
  std::string filePath;  // as given, not made absolute
  std::string message;
};

inline constexpr int32_t kGroupStandard = 0;
inline constexpr int32_t kGroupDev = 1;

// "Standard", "Dev", or "Unknown".
const char* GroupName(int32_t kind);

// One of the two file groups of an entry.
struct DownloadGroupInfo {
  int32_t kind = kGroupStandard;
  std::vector<std::string> files;     // relative names with "/" separators
  std::vector<int32_t> requestIds;    // ids in the file batch, in start order
  bool failed = false;
};

// Run-time state of one configured entry. `config` refers to the record in
// the processing context, which must outlive the entry.
struct DynamicRuntimeEntry {
  explicit DynamicRuntimeEntry(const DownloadSubConfig& c) : config(c) {}

  const DownloadSubConfig& config;
  std::optional<int32_t> gvsRequestId;
  std::optional<std::vector<GameVariable>> gvsVariables;
  std::optional<int32_t> version;
  bool buildVersionMismatch = false;
  DownloadGroupInfo standardGroup{kGroupStandard, {}, {}, false};
  DownloadGroupInfo devGroup{kGroupDev, {}, {}, false};
  uint32_t samplingPercent = 100;
};
