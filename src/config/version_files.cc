/*
 * Keeps each entry's version file and the history in agreement with what the entry resolved to. An
 * entry with a version, no build mismatch and at least one group that did not fail gets its file
 * written and the path recorded; for any other the file is deleted and the path dropped from the
 * history. After a stop, AllFilesInPlace first picks the entries this may be done for.
 */
#include "config/version_files.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "app/processing_context.h"
#include "config/destination_paths.h"
#include "log/log.h"
#include "platform/atomic_file.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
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

bool HasValidInstallation(const DynamicRuntimeEntry& entry) {
  // One failed group is not enough to invalidate the entry; the other may still have its files.
  if (entry.standardGroup.failed && entry.devGroup.failed) return false;
  return entry.version.has_value() && !entry.buildVersionMismatch;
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

void UpdateVersionFileOf(const DynamicRuntimeEntry& entry, const ProcessingContext& context, PersistentData& history) {
  const std::wstring path = GetVersionFilePath(entry);
  if (!HasValidInstallation(entry)) {
    // The path leaves the history only when DeleteRecordedFile reports success, otherwise it stays
    // recorded.
    if (DeleteRecordedFile(path)) history.Remove(path);
    return;
  }
  // The write comes first, so a failed one adds nothing to the history, and a path already
  // recorded is not added again.
  if (WriteVersionFile(path, entry, context.gvsGroupIdOverride) && !history.Contains(path)) history.Add(path);
}

// Every file of each group that did not fail is recorded: downloaded in
// this run, or in place from an earlier one.
bool AllFilesInPlace(const DynamicRuntimeEntry& entry, const PersistentData& history) {
  for (const DownloadGroupInfo* group : {&entry.standardGroup, &entry.devGroup}) {
    // Failed groups and empty file lists pass without a lookup. An entry stopped by its killswitch
    // therefore counts as in place, and UpdateVersionFileOf goes on to delete its version file.
    if (group->failed) continue;
    for (const std::string& name : group->files) {
      if (!history.Contains(GetDestinationPath(entry, name))) return false;
    }
  }
  return true;
}

}  // namespace

void UpdateVersionFiles(ProcessingContext& context, PersistentData& history) {
  for (const DynamicRuntimeEntry& entry : context.entries) UpdateVersionFileOf(entry, context, history);
}

void UpdateVersionFilesAfterStop(ProcessingContext& context, PersistentData& history) {
  for (const DynamicRuntimeEntry& entry : context.entries) {
    if (AllFilesInPlace(entry, history)) UpdateVersionFileOf(entry, context, history);
  }
}
