// The per-entry version file next to the downloaded files.
#pragma once

#include <string>

class PersistentData;
struct DynamicRuntimeEntry;
struct ProcessingContext;

// Writes the pretty-printed version file of `entry` (which must have a
// version). True when the whole file was written.
bool WriteVersionFile(const std::wstring& path, const DynamicRuntimeEntry& entry, const std::wstring& groupIdOverride);

// Writes or deletes every entry's version file and keeps the history in
// step. The file is written when the entry has a version, no build
// mismatch, and a group that did not fail with each of its files recorded
// and on disk at this moment; otherwise it is deleted. An entry whose
// download folder another run holds is passed over
// (transfer/download_folder_claims.h).
void UpdateVersionFiles(ProcessingContext& context, PersistentData& history);
