// Starting the file batch and removing the groups whose downloads failed.
#pragma once

class PersistentData;
struct ProcessingContext;

// Creates the file batch and one request per file not already in place;
// sends the download-start event when the run is sampled. True when at
// least one request was started. An entry whose download folder another
// run holds gets no request (transfer/download_folder_claims.h).
bool StartFileDownloads(ProcessingContext& context, PersistentData& history);

// Marks groups with a failed download and deletes all their files; an
// entry whose download folder another run holds is passed over.
void CleanupFailedDownloads(ProcessingContext& context);
