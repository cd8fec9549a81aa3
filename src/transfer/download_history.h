// Keeping the download history in step with the entries and the downloads.
#pragma once

#include <string>

class PersistentData;
struct ProcessingContext;

// Deletes every recorded file that no entry names any more and drops it
// from the history (kept when the delete fails for another reason than
// its absence). Only paths of the shapes the program places are deleted
// (transfer/placed_files.h); any other recorded path is dropped with a
// WARNING (the first 100, then one line with the count, log/repeated_line.h)
// and left on disk. An entry's version file is deleted before any
// of its files, so a version file never names files that are gone; a
// configured entry's version file stays recorded in its place (the
// version-file step settles it). Nothing is deleted in a download folder
// another run holds (transfer/download_folder_claims.h): its orphans stay
// recorded for a later run.
void CleanupOrphanedFiles(PersistentData& history, ProcessingContext& context);

// Records every completed download of the groups that did not fail, when
// it is still in place.
void UpdateDownloadHistory(ProcessingContext& context, PersistentData& history);

// Drops from the history each file of the entries (their downloads and
// version files) that is not on disk any more: a failed group's files,
// deleted by its clean-up; a version file the orphan step deleted and
// none could replace; a file gone since an earlier run. Folders another
// run holds keep their records. After a stop, so that the saved history
// names only files that exist.
void ForgetVanishedFiles(ProcessingContext& context, PersistentData& history);

// Deletes a file the history records. True when it is gone, also when it was
// missing already; otherwise logs the CORE error line and returns false, so
// the caller keeps the path recorded for a later run.
bool DeleteRecordedFile(const std::wstring& path);
