// Turning an entry's game variables into decisions and file names.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/download_records.h"
#include "gvs/game_variable.h"

// The value of the first variable whose key equals `name` exactly.
std::optional<std::string> FindGvsVariable(const std::vector<GameVariable>& variables, const std::string& name);

// Killswitch, version and sampling percentage of every entry.
void ResolveVersionVariables(std::vector<DynamicRuntimeEntry>& entries);
// Build-version check of every entry.
void CheckBuildVersions(std::vector<DynamicRuntimeEntry>& entries);
// The relative file names of both groups of every entry.
void GenerateDownloadFilenames(std::vector<DynamicRuntimeEntry>& entries);
