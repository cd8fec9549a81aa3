#include "transfer/download_history.h"

// Placeholder until the download history lands: nothing to clean up.
void CleanupOrphanedFiles(PersistentData&, const ProcessingContext&) {}
void UpdateDownloadHistory(ProcessingContext&, PersistentData&) {}
