// Ending a run in order when a stop is requested from outside (the run loop
// saw platform::StopRequested).
#pragma once

class PersistentData;
struct ProcessingContext;

// Stops every transfer in flight and removes its temporary file. When the
// run had reached its downloads (orphans may already be deleted), failed
// groups are cleaned up, the history records what is in place and is saved,
// and the version files follow for the entries that are complete. Earlier
// in the run nothing has changed on disk and nothing is written. The state
// is Done afterwards; no download-complete event is sent.
void StopPipeline(PersistentData& history, ProcessingContext& context);
