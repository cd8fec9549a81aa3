// A file system that passes every call to the real one and records every
// move and folder sync in the order they happened; moves can be held back,
// slowed down or failed. Installed as platform::Files() for its lifetime.
// Thread-safe: the transfer layer moves files on a thread of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/last_error.h"
#include "support/pass_through_file_system.h"
#include "transfer/directory_tree.h"

class MoveRecorder final : public PassThroughFileSystem {
 public:
  MoveRecorder() { platform::SetFileSystemForTesting(this); }
  ~MoveRecorder() override { platform::SetFileSystemForTesting(nullptr); }
  MoveRecorder(const MoveRecorder&) = delete;
  MoveRecorder& operator=(const MoveRecorder&) = delete;

  uint32_t failMove = 0;      // Windows error of every move; 0: none
  int delayMs = 0;            // each move waits this long first
  std::wstring failPathPart;  // fails only moves of paths holding this

  // Moves wait until Release.
  void Hold() {
    std::lock_guard<std::mutex> guard(lock_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      held_ = false;
    }
    changed_.notify_all();
  }
  bool MoveBegun() const { return moveBegun_; }
  void ForgetMoveBegun() { moveBegun_ = false; }
  std::vector<std::wstring> Events() const {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  // Whether `destination` was moved into place and its folder synced after.
  bool Durable(const std::wstring& destination) const {
    std::vector<std::wstring> events = Events();
    auto moved = std::find(events.begin(), events.end(), L"move " + destination);
    return moved != events.end() &&
           std::find(moved, events.end(), L"folder " + RemoveLastPathComponent(destination)) != events.end();
  }

  bool Move(const std::wstring& from, const std::wstring& to) override {
    return Record(from, to, [&] { return platform::RealFiles().Move(from, to); });
  }
  bool SyncBeforeMove(platform::File& source) override { return platform::RealFiles().SyncBeforeMove(source); }
  bool MoveBeforeFolderSync(const std::wstring& from, const std::wstring& to) override {
    return Record(from, to, [&] { return platform::RealFiles().MoveBeforeFolderSync(from, to); });
  }
  bool SyncFolderOf(const std::wstring& path) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      events_.push_back(L"folder " + RemoveLastPathComponent(path));
    }
    return platform::RealFiles().SyncFolderOf(path);
  }

 private:
  template <typename Step>
  bool Record(const std::wstring& from, const std::wstring& to, Step step) {
    moveBegun_ = true;
    {
      std::unique_lock<std::mutex> guard(lock_);
      changed_.wait(guard, [this] { return !held_; });
    }
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (failMove != 0 && (failPathPart.empty() || to.find(failPathPart) != std::wstring::npos)) {
      platform::SetLastError(failMove);
      return false;
    }
    const bool moved = step();
    std::lock_guard<std::mutex> guard(lock_);
    if (moved) events_.push_back(L"move " + to);
    (void)from;
    return moved;
  }

  mutable std::mutex lock_;
  std::condition_variable changed_;
  bool held_ = false;
  std::atomic<bool> moveBegun_{false};
  std::vector<std::wstring> events_;
};
