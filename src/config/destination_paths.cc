#include "config/destination_paths.h"

#include "config/download_records.h"

// Placeholder until destination paths land.
std::wstring JoinPath(const std::wstring& a, const std::wstring& b) { return a.empty() ? b : a + L"/" + b; }
std::string ToBackslashes(const std::string& path) { return path; }
std::wstring GetDestinationPath(const DynamicRuntimeEntry&, const std::string&) { return {}; }
std::vector<std::wstring> GetFullDestinationPaths(const DynamicRuntimeEntry&) { return {}; }
std::wstring GetVersionFilePath(const DynamicRuntimeEntry&) { return {}; }
std::string GetEffectiveGroupId(const DownloadSubConfig& config, const std::wstring&) { return config.gvsGroupID; }
size_t ReadRegistryString(const std::wstring&, const std::wstring&, wchar_t* buffer, size_t capacity) {
  if (buffer != nullptr && capacity > 0) buffer[0] = L'\0';
  return 0;
}
