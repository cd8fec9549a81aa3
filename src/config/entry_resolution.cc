#include "config/entry_resolution.h"

// Placeholder until entry resolution lands: no entry gets a version.
std::optional<std::string> FindGvsVariable(const std::vector<GameVariable>& variables, const std::string& name) {
  for (const GameVariable& v : variables) {
    if (v.key == name) return v.value;
  }
  return std::nullopt;
}
void ResolveVersionVariables(std::vector<DynamicRuntimeEntry>&) {}
void CheckBuildVersions(std::vector<DynamicRuntimeEntry>&) {}
void GenerateDownloadFilenames(std::vector<DynamicRuntimeEntry>& entries) {
  for (DynamicRuntimeEntry& e : entries) {
    e.standardGroup.files.clear();
    e.devGroup.files.clear();
  }
}
