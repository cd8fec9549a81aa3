// Any configuration text: parsed and validated without crashing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "config/download_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  DownloadConfigResult result = ParseDownloadConfiguration(text, "fuzz.json");
  const auto* configs = std::get_if<std::vector<DownloadSubConfig>>(&result);
  if (configs != nullptr) {
    // Entries must be buildable over whatever was accepted.
    std::vector<DynamicRuntimeEntry> entries = BuildRuntimeEntries(*configs);
    if (entries.size() != configs->size()) __builtin_trap();
    for (const DownloadSubConfig& config : *configs) {
      if (config.project.empty() || config.cdnURL.empty()) __builtin_trap();
    }
  }
  return 0;
}
