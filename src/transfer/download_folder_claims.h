// Keeping two downloaders apart in one game folder.
//
// Two working directories may name the same game folder as their project
// directory, and the run lock covers only the working directory. So a run
// also holds every download folder ("<projectDirectory>/main/extvex") it
// changes, locked before the first of its files is touched and kept to
// the end of the run (ProcessingContext::folderLocks). A folder another
// run holds is left alone: nothing in it is deleted, downloaded or
// written, and the history keeps its records of it. One ERROR line (CORE)
// names such a folder.
#pragma once

#include <string>

class RepeatedLine;
struct DynamicRuntimeEntry;
struct ProcessingContext;

// The kind of the closing line of cut WARNING lines about unlocked folders.
extern const char* const kUnlockedFolders;

// Claims the download folder of every entry, before the orphan clean-up.
// A folder that does not exist yet is made first when its entry has files
// to fetch and its project directory exists (the downloads would make it
// a moment later), so that it is held before they start.
void ClaimDownloadFolders(ProcessingContext& context);

// Whether this run may change files in the download folder `folder`:
// claims it the first time it is asked about it while it exists. A folder
// that does not exist holds nothing to change (true, not remembered); one
// that cannot be locked is changed without the lock (WARNING, once; a
// loop over many folders passes `unlocked`, which cuts those lines short).
bool MayChangeFolder(ProcessingContext& context, const std::wstring& folder, RepeatedLine* unlocked = nullptr);

// True when another run holds the entry's download folder: the entry gets
// no downloads, no clean-up and no version-file change in this run.
bool IsLeftAlone(const ProcessingContext& context, const DynamicRuntimeEntry& entry);
