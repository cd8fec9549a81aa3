// A window backend that records every call, for tests of ProgressWindow's
// thread protocol without a display.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window_backend.h"

// Simulates the window system: a test sets switches here, the backend below obeys them in the UI
// thread's calls, and each side learns of the other's progress through this one object. The
// backend and the methods here share one mutex and one condition variable, so wake-ups go to all
// waiters and each checks its own predicate. Switches have to be set before the window is started;
// the two hold flags are then cleared by their Release methods. The backend keeps a shared_ptr to
// this state, so the records can still be read after the window and its backend are gone.
struct FakeWindowState {
  std::mutex mutex;
  std::condition_variable changed;
  // In the order the calls were entered, failing ones included. Arguments appear only where the
  // backend puts them in the text, as in "icon 101" or "marquee 30".
  std::vector<std::string> calls;
  std::vector<platform::WindowRect> popupRects;
  std::vector<platform::WindowRect> barRects;
  std::vector<bool> barMarquee;
  std::vector<platform::TrayIconData> trayIcons;
  std::vector<platform::WindowHandle> closePosts;
  platform::WindowHandle popupOwner = platform::kNoWindow;

  // Behaviour.
  platform::ScreenSize screen = {1920, 1080};
  // A failing call is still recorded before it returns its failure, so the list shows which call
  // creation stopped at.
  bool registerFails = false;
  bool ownerFails = false;
  bool popupFails = false;
  bool barFails = false;
  bool trayRefuses = false;
  bool stringMissing = false;
  // While set, RegisterWindowClass waits until the test clears it.
  bool holdRegistration = false;
  bool registrationEntered = false;
  bool loopFinished = false;
  // A window system that stops answering: Connect waits until the test
  // releases it (an interruption cannot cut it short); registration or the
  // message loop wait until the backend is interrupted.
  bool holdConnect = false;
  // Takes precedence over holdRegistration: while it is set, ReleaseRegistration does not end the
  // wait and an interruption does.
  bool stallRegistration = false;
  bool stallLoop = false;
  bool connectEntered = false;
  // Never goes back to zero: after the first interruption a registration fails and a message loop
  // ends at once, even if it starts later.
  int interrupts = 0;
  bool disconnected = false;

  void ReleaseConnect() {
    std::lock_guard<std::mutex> guard(mutex);
    // Changed under the mutex so the wake-up cannot fall between a waiter's check of the flag and
    // its going to sleep.
    holdConnect = false;
    changed.notify_all();
  }
  void WaitForConnect() {
    std::unique_lock<std::mutex> guard(mutex);
    changed.wait(guard, [this] { return connectEntered; });
  }
  // True when the UI thread got to its last call within `timeout`.
  bool WaitForDisconnect(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_for(guard, timeout, [this] { return disconnected; });
  }

  bool Called(const std::string& name) {
    std::lock_guard<std::mutex> guard(mutex);
    for (const std::string& call : calls) {
      // Whole strings are compared: "marquee" does not match a recorded "marquee 30".
      if (call == name) return true;
    }
    return false;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(mutex);
    return calls;
  }
  void ReleaseRegistration() {
    std::lock_guard<std::mutex> guard(mutex);
    holdRegistration = false;
    changed.notify_all();
  }
  void WaitForRegistration() {
    std::unique_lock<std::mutex> guard(mutex);
    changed.wait(guard, [this] { return registrationEntered; });
  }
  // Returns once the call is recorded, which happens on entry and not on return, and at once if it
  // was recorded earlier. There is no timeout, so a name that never comes blocks the test.
  void WaitForCall(const std::string& name) {
    std::unique_lock<std::mutex> guard(mutex);
    changed.wait(guard, [&] {
      for (const std::string& call : calls) {
        if (call == name) return true;
      }
      return false;
    });
  }
};

constexpr platform::WindowHandle kFakeOwner = 0x100;
constexpr platform::WindowHandle kFakePopup = 0x200;
constexpr platform::WindowHandle kFakeBar = 0x300;
constexpr platform::IconHandle kFakeIcon = 0x400;

class FakeWindowBackend final : public platform::WindowBackend {
 public:
  explicit FakeWindowBackend(std::shared_ptr<FakeWindowState> state) : state_(std::move(state)) {}

  // Not recorded among the calls: they frame every run.
  bool Connect() override {
    std::unique_lock<std::mutex> guard(state_->mutex);
    state_->connectEntered = true;
    state_->changed.notify_all();
    // The wait lets go of the mutex, so Interrupt can run and be counted meanwhile; the predicate
    // ignores that count, which is what makes this stall uninterruptible.
    state_->changed.wait(guard, [this] { return !state_->holdConnect; });
    return true;
  }
  void Disconnect() override {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->disconnected = true;
    state_->changed.notify_all();
  }
  void Interrupt() override {
    std::lock_guard<std::mutex> guard(state_->mutex);
    ++state_->interrupts;
    state_->changed.notify_all();
  }

  bool RegisterWindowClass(platform::ModuleHandle, const std::wstring& className) override {
    std::unique_lock<std::mutex> guard(state_->mutex);
    Record("register");
    state_->registrationEntered = true;
    state_->changed.notify_all();
    state_->changed.wait(guard, [this] {
      return state_->stallRegistration ? state_->interrupts > 0 : !state_->holdRegistration;
    });
    // An interruption ends a stalled wait but yields false, so the caller sees a failed
    // registration, not a late success.
    return className == L"Downloader" && !state_->registerFails && state_->interrupts == 0;
  }
  platform::WindowHandle CreateOwnerWindow(const std::wstring&, const std::wstring&) override {
    std::lock_guard<std::mutex> guard(state_->mutex);
    Record("owner");
    return state_->ownerFails ? platform::kNoWindow : kFakeOwner;
  }
  platform::IconHandle LoadIconResource(platform::ModuleHandle, int id) override {
    std::lock_guard<std::mutex> guard(state_->mutex);
    Record("icon " + std::to_string(id));
    return kFakeIcon;
  }
  bool LoadStringResource(platform::ModuleHandle, int id, std::wstring* text) override {
    std::lock_guard<std::mutex> guard(state_->mutex);
    Record("string " + std::to_string(id));
    // A failure leaves *text as the caller had it.
    if (state_->stringMissing || id != 104) return false;
    *text = L"Patch Downloader";
    return true;
  }
  bool AddTrayIcon(const platform::TrayIconData& data) override {
    std::lock_guard<std::mutex> guard(state_->mutex);
    Record("add tray");
    state_->trayIcons.push_back(data);
    return !state_->trayRefuses;
  }
  void RemoveTrayIcon(const platform::TrayIconData&) override {
    std::lock_guard<std::mutex> guard(state_->mutex);
    Record("remove tray");
  }
  platform::ScreenSize PrimaryScreenSize() override {
    std::lock_guard<std::mutex> guard(state_->mutex);
    Record("screen");
    return state_->screen;
  }
  platform::WindowHandle CreatePopup(const std::wstring&, platform::WindowHandle owner,
                                     const platform::WindowRect& rect) override {
    std::lock_guard<std::mutex> guard(state_->mutex);
    Record("popup");
    state_->popupRects.push_back(rect);
    state_->popupOwner = owner;
    return state_->popupFails ? platform::kNoWindow : kFakePopup;
  }
  platform::WindowHandle CreateProgressBar(platform::WindowHandle, const platform::WindowRect& rect,
                                           bool marquee) override {
    std::lock_guard<std::mutex> guard(state_->mutex);
    Record("bar");
    state_->barRects.push_back(rect);
    state_->barMarquee.push_back(marquee);
    return state_->barFails ? platform::kNoWindow : kFakeBar;
  }
  void StartMarquee(platform::WindowHandle, int intervalMs) override {
    std::lock_guard<std::mutex> guard(state_->mutex);
    Record("marquee " + std::to_string(intervalMs));
  }
  void ShowPopup(platform::WindowHandle) override {
    std::lock_guard<std::mutex> guard(state_->mutex);
    Record("show");
  }
  // Ends on the first close request, posted before or during the loop. A
  // request that never comes ends it too, late and marked, so a lost close
  // fails the test instead of hanging it.
  void RunMessageLoop() override {
    std::unique_lock<std::mutex> guard(state_->mutex);
    Record("loop");
    // Close requests are kept in a list, so one posted before the loop began ends it at once.
    // stallLoop makes the loop deaf to them, leaving the interruption or the 20 seconds.
    bool closed = state_->changed.wait_for(guard, std::chrono::seconds(20), [this] {
      return state_->interrupts > 0 || (!state_->stallLoop && !state_->closePosts.empty());
    });
    // An interruption wins over a close request when both have come. loopFinished is set after all
    // three endings; the recorded text tells them apart.
    Record(!closed ? "loop timed out" : state_->interrupts > 0 ? "loop interrupted" : "loop end");
    state_->loopFinished = true;
  }
  void PostClose(platform::WindowHandle window) override {
    std::lock_guard<std::mutex> guard(state_->mutex);
    // The loop can wake only after this guard is released, so "post close" comes before the "loop
    // end" it causes.
    state_->closePosts.push_back(window);
    Record("post close");
  }

 private:
  // Caller holds the mutex.
  void Record(const std::string& call) {
    // Takes no lock itself: std::mutex is not recursive, and the callers already hold it.
    state_->calls.push_back(call);
    state_->changed.notify_all();
  }

  std::shared_ptr<FakeWindowState> state_;
};
