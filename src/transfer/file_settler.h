// Puts finished downloads into place on a thread of its own, so that the
// pipeline's thread goes on polling while the disk syncs.
//
// A download that ended with 200 is handed over with its temporary file
// still open and locked; the settler syncs it, renames it over its
// destination, syncs the destination's folder, and only then closes it and
// reports it back. Jobs that queue up while the thread is busy are settled
// together: their write-back is started at once, then each is synced, then
// each renamed, and each folder among them is synced once for the group.
// So no job is reported before its new name and its folder are on the disk.
//
// A job whose file cannot be synced is not renamed: its temporary file is
// deleted and the old destination stays. When a folder's sync fails after
// the renames, every job renamed into that folder in the group fails, and
// its new name is deleted again: it is not known to be on the disk, so it
// must not pass for a placed file.
//
// Submit and TakeSettled are for one thread (the pipeline's); they wait
// only for the settler's lock, which its thread holds just to move jobs in
// and out, never while it touches the disk. When the thread cannot be
// started, Submit settles the job itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_system.h"

// The step at which a job failed.
enum class SettleFailure {
  kNone,
  kSync,        // the file's sync: nothing renamed
  kMove,        // the rename: the old destination stays
  kFolderSync,  // the folder's sync after the rename: the new name is gone
};

// One finished download on its way into place.
struct SettleJob {
  int32_t requestId = 0;
  std::wstring temporaryPath;
  std::wstring destination;
  std::unique_ptr<platform::File> file;  // open and locked until the move
  // The outcome, once settled: moved into place with its folder on the disk,
  // or the failed step with its error and the system's words for it. A
  // failed job leaves no temporary file behind.
  bool moved = false;
  SettleFailure failure = SettleFailure::kNone;
  uint32_t error = 0;
  std::wstring reason;
};

// Settles `jobs` as one group, on the calling thread.
void SettleGroup(std::vector<SettleJob>& jobs);

class FileSettler {
 public:
  FileSettler() = default;
  // Settles every job still queued, then ends the thread.
  ~FileSettler();
  FileSettler(const FileSettler&) = delete;
  FileSettler& operator=(const FileSettler&) = delete;

  // Queues a job; the thread starts with the first one.
  void Submit(SettleJob job);
  // The jobs settled since the last call, in the order they were settled.
  std::vector<SettleJob> TakeSettled();
  // Waits until every job submitted so far is settled.
  void WaitUntilSettled();
  // Waits at most `milliseconds` until a settled job waits to be taken.
  void WaitForSettled(uint32_t milliseconds);
  // Called on the settler's thread each time jobs have been settled, before
  // WaitUntilSettled can return for them: wakes the pipeline's wait, whose
  // next step finishes them. Set before the first Submit.
  void SetOnSettled(std::function<void()> onSettled) { onSettled_ = std::move(onSettled); }

 private:
  void Run();

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<SettleJob> queued_;
  std::vector<SettleJob> settled_;
  size_t unsettled_ = 0;  // queued or being settled
  bool stopping_ = false;
  std::optional<std::thread> thread_;
  bool threadFailed_ = false;
  std::function<void()> onSettled_;
};
