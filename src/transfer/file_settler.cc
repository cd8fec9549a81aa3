#include "transfer/file_settler.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "log/text.h"
#include "platform/last_error.h"
#include "platform/thread.h"
#include "transfer/directory_tree.h"

namespace {

// The calling thread's last error with the system's words for it, taken on
// the thread that met it.
struct StepError {
  uint32_t code = 0;
  std::wstring reason;
};

StepError LastStepError() { return {platform::GetLastError(), LastErrorText()}; }

void FailJob(SettleJob& job, SettleFailure step, const StepError& error) {
  job.moved = false;
  job.failure = step;
  job.error = error.code;
  job.reason = error.reason;
}

}  // namespace

void SettleGroup(std::vector<SettleJob>& jobs) {
  platform::FileSystem& files = platform::Files();
  // The disk starts on every file before the first sync waits for one.
  for (SettleJob& job : jobs) job.file->StartWriteBack();
  // Every body is on the disk before the first new name, and the renames
  // follow each other closely: the pipeline's thread creates files in the
  // same folders, and each rename waits for the folder's lock.
  for (SettleJob& job : jobs) {
    if (!files.SyncBeforeMove(*job.file)) FailJob(job, SettleFailure::kSync, LastStepError());
  }
  // Per folder that received a file: a destination to sync it by.
  std::vector<std::pair<std::wstring, const std::wstring*>> folders;
  for (SettleJob& job : jobs) {
    if (job.failure == SettleFailure::kNone) {
      job.moved = files.MoveBeforeFolderSync(job.temporaryPath, job.destination);
      if (!job.moved) FailJob(job, SettleFailure::kMove, LastStepError());
    }
    job.file.reset();
    if (!job.moved) {
      files.Delete(job.temporaryPath);
      continue;
    }
    std::wstring folder = RemoveLastPathComponent(job.destination);
    auto known = std::find_if(folders.begin(), folders.end(), [&](const auto& f) { return f.first == folder; });
    if (known == folders.end()) folders.emplace_back(std::move(folder), &job.destination);
  }
  // After the last rename into each folder, so that every name is covered.
  for (const auto& [folder, destination] : folders) {
    if (files.SyncFolderOf(*destination)) continue;
    const StepError error = LastStepError();
    for (SettleJob& job : jobs) {
      if (!job.moved || RemoveLastPathComponent(job.destination) != folder) continue;
      FailJob(job, SettleFailure::kFolderSync, error);
      files.Delete(job.destination);
    }
  }
}

FileSettler::~FileSettler() {
  if (!thread_) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_->join();
}

void FileSettler::Submit(SettleJob job) {
  if (!thread_ && !threadFailed_) {
    thread_ = platform::StartThread([this] { Run(); });
    threadFailed_ = !thread_;
  }
  if (!thread_) {
    std::vector<SettleJob> alone;
    alone.push_back(std::move(job));
    SettleGroup(alone);
    std::lock_guard<std::mutex> guard(lock_);
    settled_.push_back(std::move(alone.front()));
    return;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    queued_.push_back(std::move(job));
    ++unsettled_;
  }
  changed_.notify_all();
}

std::vector<SettleJob> FileSettler::TakeSettled() {
  std::vector<SettleJob> taken;
  std::lock_guard<std::mutex> guard(lock_);
  taken.swap(settled_);
  return taken;
}

void FileSettler::WaitUntilSettled() {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [this] { return unsettled_ == 0; });
}

void FileSettler::WaitForSettled(uint32_t milliseconds) {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return !settled_.empty(); });
}

void FileSettler::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return stopping_ || !queued_.empty(); });
    // Stops only with nothing left, so no file is left half-settled.
    if (queued_.empty()) return;
    std::vector<SettleJob> group;
    group.swap(queued_);
    guard.unlock();
    SettleGroup(group);
    guard.lock();
    for (SettleJob& job : group) settled_.push_back(std::move(job));
    if (onSettled_) onSettled_();
    unsettled_ -= group.size();
    changed_.notify_all();
  }
}
