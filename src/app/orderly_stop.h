// Ending a run in order when a stop is requested from outside (the run loop
// saw platform::StopRequested).
#pragma once

class PersistentData;
struct ProcessingContext;

// Stops every transfer in flight and removes its temporary file. When the
// run had reached its downloads (orphans may already be deleted), failed
// groups are cleaned up, the history records what is in place, the version
// files follow the files that are there (a group counts only when all of
// its files are), and the history, naming only files that exist, is saved.
// Earlier in the run nothing has changed on disk and nothing is written.
// The state is Done afterwards; no download-complete event is sent.
void StopPipeline(PersistentData& history, ProcessingContext& context);
