#include "config/version_files.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "app/processing_context.h"
#include "config/destination_paths.h"
#include "log/log.h"
#include "platform/atomic_file.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "transfer/download_folder_claims.h"
#include "transfer/download_history.h"
#include "transfer/persistent_data.h"

namespace {

constexpr int kFormatVersion = 1;

std::string VersionFileText(const DynamicRuntimeEntry& entry, const std::wstring& groupIdOverride) {
  const DownloadSubConfig& config = entry.config;
  rapidjson::StringBuffer text;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
  writer.SetIndent(' ', 4);
  writer.StartObject();
  writer.Key("formatVersion");
  writer.Int(kFormatVersion);
  writer.Key("version");
  writer.Int(*entry.version);
  // Empty values are left out instead of written as "", so "gvsGroupID" is missing when no source
  // supplies a group ID.
  auto member = [&](const char* name, const std::string& value) {
    if (value.empty()) return;
    writer.Key(name);
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  };
  member("gvsURL", config.gvsURL);
  member("gvsConfigId", config.configId);
  member("gvsGroupID", GetEffectiveGroupId(config, groupIdOverride));
  writer.EndObject();
  return std::string(text.GetString(), text.GetSize());
}


}  // namespace

bool WriteVersionFile(const std::wstring& path, const DynamicRuntimeEntry& entry, const std::wstring& groupIdOverride) {
  if (!entry.version) return false;
  const std::string text = VersionFileText(entry, groupIdOverride);
  // Replaced as a whole: the game never reads half a version file.
  switch (platform::ReplaceFileContents(path, text)) {
    case platform::ReplaceResult::kOk:
      return true;
    case platform::ReplaceResult::kCreateFailed:
      Log(LOG_ERROR, LOG_CORE, L"Failed to open version file for writing: %ls", path.c_str());
      return false;
    case platform::ReplaceResult::kWriteFailed:
      break;
  }
  Log(LOG_ERROR, LOG_CORE, L"Failed to write version data to file: %ls", path.c_str());
  return false;
}

namespace {

// A group counts only when it did not fail and each of its files is in
// place at this moment: recorded (downloaded in this run or in place from
// an earlier one) and on disk. After a stop, or when another group's
// clean-up took a shared file, a group that did not fail may still lack
// files.
bool IsGroupInPlace(const DynamicRuntimeEntry& entry, const DownloadGroupInfo& group, const PersistentData& history) {
  if (group.failed) return false;
  for (const std::string& name : group.files) {
    const std::wstring path = GetDestinationPath(entry, name);
    if (!history.Contains(path)) return false;
    auto attributes = platform::Files().Attributes(path);
    if (!attributes || attributes->isDirectory) return false;
  }
  return true;
}

bool HasValidInstallation(const DynamicRuntimeEntry& entry, const PersistentData& history) {
  if (!entry.version || entry.buildVersionMismatch) return false;
  return IsGroupInPlace(entry, entry.standardGroup, history) || IsGroupInPlace(entry, entry.devGroup, history);
}

}  // namespace

void UpdateVersionFiles(ProcessingContext& context, PersistentData& history) {
  for (const DynamicRuntimeEntry& entry : context.entries) {
    // The version file of a folder another run holds is that run's to write.
    if (!MayChangeFolder(context, GetDownloadDirectory(entry))) continue;
    const std::wstring path = GetVersionFilePath(entry);
    if (!HasValidInstallation(entry, history)) {
      if (DeleteRecordedFile(path)) history.Remove(path);
      continue;
    }
    if (WriteVersionFile(path, entry, context.gvsGroupIdOverride) && !history.Contains(path)) history.Add(path);
  }
}
