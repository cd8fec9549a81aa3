#include "transfer/file_settler.h"

#include <algorithm>
#include <utility>

#include "platform/last_error.h"
#include "platform/thread.h"
#include "transfer/directory_tree.h"

void SettleGroup(std::vector<SettleJob>& jobs) {
  platform::FileSystem& files = platform::Files();
  // The disk starts on every file before the first sync waits for one.
  for (SettleJob& job : jobs) job.file->StartWriteBack();
  // Every body is on the disk before the first new name, and the renames
  // follow each other closely: the pipeline's thread creates files in the
  // same folders, and each rename waits for the folder's lock.
  for (SettleJob& job : jobs) files.SyncBeforeMove(*job.file);
  // One destination per folder that received a file, to sync it by.
  std::vector<std::pair<std::wstring, const std::wstring*>> folders;
  for (SettleJob& job : jobs) {
    job.moved = files.MoveBeforeFolderSync(job.temporaryPath, job.destination);
    job.error = job.moved ? 0 : platform::GetLastError();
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
  for (const auto& folder : folders) files.SyncFolderOf(*folder.second);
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
    unsettled_ -= group.size();
    changed_.notify_all();
  }
}
