// Keeping the download history in step with the entries and the downloads.
#pragma once

class PersistentData;
struct ProcessingContext;

// Deletes every recorded file that no entry names any more and drops it
// from the history (kept when the delete fails for another reason than
// its absence).
void CleanupOrphanedFiles(PersistentData& history, const ProcessingContext& context);

// Records every completed download of the groups that did not fail.
void UpdateDownloadHistory(ProcessingContext& context, PersistentData& history);
