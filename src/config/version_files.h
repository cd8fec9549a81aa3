// The per-entry version file next to the downloaded files.
#pragma once

#include <string>

class PersistentData;
struct DynamicRuntimeEntry;
struct ProcessingContext;

// Writes the pretty-printed version file of `entry` (which must have a
// version). True when the whole file was written.
bool WriteVersionFile(const std::wstring& path, const DynamicRuntimeEntry& entry, const std::wstring& groupIdOverride);

// Writes or deletes every entry's version file and keeps the history in step.
void UpdateVersionFiles(ProcessingContext& context, PersistentData& history);
