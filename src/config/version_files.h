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

// The same after a stop in the middle of the downloads, for the entries
// whose files are all in place (each file of every group that did not fail
// is recorded in the history); the version file of any other entry is left
// as it is, so it never names a version that is only half there.
void UpdateVersionFilesAfterStop(ProcessingContext& context, PersistentData& history);
