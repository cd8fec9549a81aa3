// The download configuration file ("vexconfig.json" unless the command line
// names another) and its loading into the processing context.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/download_records.h"

struct CommandLineOptions;
struct ProcessingContext;

inline constexpr const char* kDefaultConfigFile = "vexconfig.json";

// Either the records in array order or the first failure.
using DownloadConfigResult = std::variant<std::vector<DownloadSubConfig>, ConfigLoadError>;

// Reads and validates the file at `path` (UTF-8, relative to the current
// directory). The error's filePath is `path` as given.
DownloadConfigResult ReadDownloadConfiguration(const std::string& path);

// Parses and validates a configuration text; `text` ends at its first NUL
// like the file's contents. `path` only fills the error's filePath.
DownloadConfigResult ParseDownloadConfiguration(std::string_view text, const std::string& path);

// The pipeline's first step: reads the configuration into `context.configs`
// and builds `context.entries` over it. On failure logs the JSON error line,
// sends the configuration-error event, leaves the context without any
// configuration and returns false.
bool LoadDownloadConfiguration(ProcessingContext& context, const CommandLineOptions& options);

// One entry per record, in order, each referring to its record: `configs`
// must not change while the entries live.
std::vector<DynamicRuntimeEntry> BuildRuntimeEntries(const std::vector<DownloadSubConfig>& configs);
