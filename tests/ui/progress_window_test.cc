// ProgressWindow's thread protocol, modes and geometry over a recording
// window backend.
#include "ui/progress_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/process.h"
#include "support/window_log_capture.h"
#include "ui/fake_window_backend.h"

namespace {

using Calls = std::vector<std::string>;

const platform::ModuleHandle kInstance = platform::CurrentModule();

// GoogleTest takes ownership of the environment; registering it in an initializer puts it in place
// before the tests run.
const auto* const kLogEnvironment = ::testing::AddGlobalTestEnvironment(new WindowLogCapture);

// The usual path of a test: set switches in state, Start the window, wait for a recorded call to
// know where the UI thread is, Close, then read what was recorded. The window is declared after
// the state and so is destroyed first.
struct Harness {
  std::shared_ptr<FakeWindowState> state = std::make_shared<FakeWindowState>();
  std::unique_ptr<ProgressWindow> window;

  explicit Harness(uint32_t modeFlags) {
    window = std::make_unique<ProgressWindow>(modeFlags, std::make_unique<FakeWindowBackend>(state));
  }
};

const Calls kTrayCalls = {"register", "owner", "icon 101", "string 104", "add tray"};
// "marquee 30" is expected for the plain bar too; what differs there is the marquee argument given
// to CreateProgressBar.
const Calls kPopupCalls = {"screen", "popup", "bar", "marquee 30", "show"};

Calls Join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The order is fixed although two threads record, provided the test waits for "loop" before
// closing: PostClose records under the mutex that the loop needs to wake.
const Calls kLoopToEnd = {"loop", "post close", "loop end"};

TEST(ProgressWindowModes, CreatesWhatTheFlagsAskForAndTearsItDown) {
  struct Case {
    const char* name;
    uint32_t flags;
    Calls calls;
    bool marquee;
  };
  // Without the tray flag no owner window is created either, so that run goes from "register"
  // straight to the popup and has nothing to remove. Flags 7 turn on tray, popup and moving bar
  // together.
  const Case cases[] = {
      {"trayonly", kProgressWindowTray, Join({kTrayCalls, kLoopToEnd, {"remove tray"}}), false},
      {"visible", 7, Join({kTrayCalls, kPopupCalls, kLoopToEnd, {"remove tray"}}), true},
      {"window without tray", kProgressWindowShow | kProgressWindowMarquee,
       Join({{"register"}, kPopupCalls, kLoopToEnd}), true},
      {"window and tray, plain bar", kProgressWindowShow | kProgressWindowTray,
       Join({kTrayCalls, kPopupCalls, kLoopToEnd, {"remove tray"}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.flags);
    h.window->Start(kInstance, L"Patch Downloader");
    // Closing earlier would race with creation, and the recorded list would depend on which thread
    // came first.
    h.state->WaitForCall("loop");
    h.window->Close();
    EXPECT_EQ(h.state->Calls(), c.calls);
    if (!h.state->barMarquee.empty()) {
      EXPECT_EQ(h.state->barMarquee[0], c.marquee);
    }
  }
}

TEST(ProgressWindowModes, NoWindowFlagsMeansNoThreadWork) {
  // The marquee flag only describes a bar and asks for no window, so alone it has the same result
  // as 0.
  for (uint32_t flags : {0u, static_cast<uint32_t>(kProgressWindowMarquee)}) {
    Harness h(flags);
    h.window->Start(kInstance, L"Patch Downloader");
    h.window->Close();
    EXPECT_EQ(h.state->Calls(), Calls{}) << flags;
  }
}

TEST(ProgressWindowModes, VisiblePopupIsOwnedAndHoldsTheBar) {
  Harness h(7);
  h.window->Start(kInstance, L"Patch Downloader");
  h.state->WaitForCall("loop");
  h.window->Close();
  EXPECT_EQ(h.state->popupOwner, kFakeOwner);
  ASSERT_EQ(h.state->barRects.size(), 1u);
  EXPECT_EQ(h.state->barRects[0].left, 50);
  EXPECT_EQ(h.state->barRects[0].top, 15);
  EXPECT_EQ(h.state->barRects[0].width, 450);
  EXPECT_EQ(h.state->barRects[0].height, 20);
  // Close goes to the owner window, which takes the popup along.
  EXPECT_EQ(h.state->closePosts, std::vector<platform::WindowHandle>{kFakeOwner});
}

TEST(ProgressWindowGeometry, CentredWithHalvesRoundedTowardZero) {
  struct Case {
    int screenWidth, screenHeight, left, top;
  };
  // Each position is (screen - popup) / 2 with a popup of 500 x 50. 1001 x 51 gives 501 / 2 = 250
  // and 1 / 2 = 0; 499 x 49 gives -1 / 2 = 0, where rounding down would give -1. A smaller screen
  // yields negative positions, not clamped ones: 300 x 20 gives -100 and -15.
  const Case cases[] = {
      {1920, 1080, 710, 515}, {1366, 768, 433, 359}, {1001, 51, 250, 0},  {501, 51, 0, 0},
      {499, 49, 0, 0},        {300, 20, -100, -15},  {0, 0, -250, -25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.screenWidth) + "x" + std::to_string(c.screenHeight));
    Harness h(7);
    h.state->screen = {c.screenWidth, c.screenHeight};
    h.window->Start(kInstance, L"Patch Downloader");
    h.state->WaitForCall("loop");
    h.window->Close();
    ASSERT_EQ(h.state->popupRects.size(), 1u);
    const platform::WindowRect& rect = h.state->popupRects[0];
    EXPECT_EQ(rect.left, c.left);
    EXPECT_EQ(rect.top, c.top);
    EXPECT_EQ(rect.width, 500);
    EXPECT_EQ(rect.height, 50);
  }
}

TEST(ProgressWindowTray, IconRecordAndTooltip) {
  const std::wstring longTitle(200, L'x');
  struct Case {
    const char* name;
    bool stringMissing;
    std::wstring title;
    std::wstring tip;
  };
  // In the first case title and resource differ, which shows that the resource wins; the title is
  // used only when the string is missing. 127 characters and a terminator fill the 128 that
  // Windows' tray record has for the tip.
  const Case cases[] = {
      {"string resource", false, L"Other title", L"Patch Downloader"},
      {"title when the string is missing", true, L"Short title", L"Short title"},
      {"title cut to 127 characters", true, longTitle, std::wstring(127, L'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(kProgressWindowTray);
    h.state->stringMissing = c.stringMissing;
    h.window->Start(kInstance, c.title);
    h.state->WaitForCall("loop");
    h.window->Close();
    ASSERT_EQ(h.state->trayIcons.size(), 1u);
    const platform::TrayIconData& data = h.state->trayIcons[0];
    EXPECT_EQ(data.tip, c.tip);
    EXPECT_EQ(data.window, kFakeOwner);
    EXPECT_EQ(data.id, 0u);
    EXPECT_EQ(data.flags, 0x26u);
    EXPECT_EQ(data.icon, kFakeIcon);
    EXPECT_NE(data.guid, (std::array<uint8_t, 16>{}));
  }
}

TEST(ProgressWindowTray, RefusedIconIsLoggedAndThePopupStillShows) {
  LogMark mark;
  Harness h(7);
  h.state->trayRefuses = true;
  h.window->Start(kInstance, L"Patch Downloader");
  h.state->WaitForCall("loop");
  h.window->Close();
  EXPECT_TRUE(h.state->Called("show"));
  EXPECT_FALSE(h.state->Called("remove tray"));
  std::string log = mark.Since();
  EXPECT_NE(log.find("][  ERROR][     WINDOW]: Failed to add tray icon\r\n"), std::string::npos) << log;
  // First and last match at the same place means the line was logged once; the check before it
  // rules out both being npos.
  EXPECT_EQ(log.find("Failed to add tray icon"), log.rfind("Failed to add tray icon"));
}

TEST(ProgressWindowFailures, CreationFailureEndsTheThreadQuietly) {
  struct Case {
    const char* name;
    bool FakeWindowState::*fault;
    Calls calls;
  };
  // Each list ends where creation stopped, plus "remove tray" if the icon had been added by then.
  // None of them reaches "loop".
  const Case cases[] = {
      {"class", &FakeWindowState::registerFails, {"register"}},
      {"owner window", &FakeWindowState::ownerFails, {"register", "owner"}},
      // The icon is already in the tray: it must not stay behind.
      {"popup", &FakeWindowState::popupFails, Join({kTrayCalls, {"screen", "popup", "remove tray"}})},
      {"bar", &FakeWindowState::barFails, Join({kTrayCalls, {"screen", "popup", "bar", "remove tray"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogMark mark;
    Harness h(7);
    // The pointer to member picks the switch for this case. get() is needed because shared_ptr has
    // no ->* operator.
    h.state.get()->*c.fault = true;
    h.window->Start(kInstance, L"Patch Downloader");
    // Waits for the last call expected, so that Close cannot cut creation short before the fault
    // is met.
    h.state->WaitForCall(c.calls.back());
    h.window->Close();
    Calls calls = h.state->Calls();
    // Close may or may not find the owner window; either way no loop ran.
    std::erase(calls, "post close");
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(mark.Since(), "");
  }
}

TEST(ProgressWindowClose, CloseBeforeCreationCreatesNothing) {
  Harness h(7);
  h.window->Close();
  h.window->Start(kInstance, L"Patch Downloader");
  // Destroyed before the check, so that a thread begun by Start could not add calls after it.
  h.window.reset();
  EXPECT_EQ(h.state->Calls(), Calls{});
}

TEST(ProgressWindowClose, CloseWithoutStartReturns) {
  Harness h(7);
  h.window->Close();
  h.window->Close();
  EXPECT_EQ(h.state->Calls(), Calls{});
}

TEST(ProgressWindowClose, SecondCloseFindsNothingToDo) {
  Harness h(7);
  h.window->Start(kInstance, L"Patch Downloader");
  h.state->WaitForCall("loop");
  h.window->Close();
  Calls afterFirst = h.state->Calls();
  h.window->Close();
  EXPECT_EQ(h.state->Calls(), afterFirst);
  EXPECT_EQ(h.state->closePosts.size(), 1u);
}

TEST(ProgressWindowClose, DestructionCloses) {
  Harness h(7);
  h.window->Start(kInstance, L"Patch Downloader");
  h.state->WaitForCall("loop");
  h.window.reset();
  EXPECT_TRUE(h.state->loopFinished);
  EXPECT_TRUE(h.state->Called("remove tray"));
}

// Close arriving while the UI thread is inside window creation must wait for
// it and then reach the new owner window; a lost request would hang here.
TEST(ProgressWindowClose, CloseDuringCreationIsNotLost) {
  for (uint32_t flags : {static_cast<uint32_t>(kProgressWindowTray), 7u, 3u}) {
    SCOPED_TRACE(flags);
    Harness h(flags);
    // Pins the UI thread inside creation; it must be set before Start.
    h.state->holdRegistration = true;
    h.window->Start(kInstance, L"Patch Downloader");
    h.state->WaitForRegistration();
    // Close runs on its own thread because it has to wait for creation, which this thread
    // releases. A future from std::async waits in its destructor, so h outlives the call even if
    // an assertion below leaves the test early.
    std::future<void> closed = std::async(std::launch::async, [&] { h.window->Close(); });
    // Give Close the chance to run ahead of the creation it must wait for.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    h.state->ReleaseRegistration();
    ASSERT_EQ(closed.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "close request lost";
    EXPECT_TRUE(h.state->loopFinished);
    // The loop can also finish by interruption or timeout, so the one recorded post is what shows
    // that the request arrived.
    ASSERT_EQ(h.state->closePosts.size(), 1u);
    EXPECT_EQ(h.state->closePosts[0], (flags & kProgressWindowTray) != 0 ? kFakeOwner : kFakePopup);
  }
}

// Start followed at once by Close, racing the UI thread: whichever wins,
// the thread ends and nothing stays in the tray.
TEST(ProgressWindowClose, ImmediateCloseAlwaysEndsCleanly) {
  // Repeated because the scheduler decides in each round how far creation gets before Close.
  for (int round = 0; round < 50; ++round) {
    Harness h(7);
    h.window->Start(kInstance, L"Patch Downloader");
    h.window->Close();
    Calls calls = h.state->Calls();
    bool added = std::find(calls.begin(), calls.end(), "add tray") != calls.end();
    bool removed = std::find(calls.begin(), calls.end(), "remove tray") != calls.end();
    // Both false is a valid outcome too: Close then came before the icon was added.
    EXPECT_EQ(added, removed) << round;
    if (added) {
      EXPECT_TRUE(h.state->loopFinished) << round;
    }
  }
}

}  // namespace

namespace {

// A window system that stops answering at each point the UI thread waits on
// it: Close still returns within its bound, logs one line, and the run goes
// on; a thread that can be interrupted ends, one that cannot is left behind
// and may still end later without touching the destroyed window.
TEST(ProgressWindowUnresponsive, CloseReturnsWithinItsBound) {
  struct Case {
    const char* name;
    bool FakeWindowState::*stall;
    const char* reached;  // the call the thread is stuck in
    bool interruptible;
  };
  // Connect is not recorded, so its case has no name to wait for and uses WaitForConnect. It is
  // also the one stall here that the fake does not end on Interrupt.
  const Case cases[] = {
      {"connection never completes", &FakeWindowState::holdConnect, nullptr, false},
      {"creation under the lock", &FakeWindowState::stallRegistration, "register", true},
      {"message loop", &FakeWindowState::stallLoop, "loop", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogMark mark;
    Harness h(7);
    h.state.get()->*c.stall = true;
    h.window->Start(kInstance, L"Patch Downloader");
    if (c.reached != nullptr) {
      h.state->WaitForCall(c.reached);
    } else {
      h.state->WaitForConnect();
    }
    auto start = std::chrono::steady_clock::now();
    h.window->Close();
    auto took = std::chrono::steady_clock::now() - start;
    // Returning sooner would mean Close gave up before its wait was over; the upper limit adds the
    // grace after the interruption and 1000 ms for scheduling.
    EXPECT_GE(took, std::chrono::milliseconds(kProgressWindowCloseWaitMs));
    EXPECT_LE(took, std::chrono::milliseconds(kProgressWindowCloseWaitMs + kProgressWindowInterruptGraceMs + 1000));
    EXPECT_EQ(h.state->interrupts, 1);
    std::string log = mark.Since();
    const std::string line = "][WARNING][     WINDOW]: The window system did not let the UI thread end within 3000 ms; "
                             "closing without it\r\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find("WINDOW"), log.rfind("WINDOW")) << log;
    // A second Close and the destruction do not wait again.
    start = std::chrono::steady_clock::now();
    h.window->Close();
    h.window.reset();
    // 200 ms is far below the 3000 ms named in the log line, so a repeated wait would show.
    EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    if (c.interruptible) {
      EXPECT_TRUE(h.state->disconnected);
    } else {
      EXPECT_FALSE(h.state->disconnected);
      // The window system answers at last: the thread creates nothing and
      // ends on its own.
      h.state->ReleaseConnect();
      EXPECT_TRUE(h.state->WaitForDisconnect(std::chrono::seconds(10)));
      // Connect reports success once released, yet the thread goes on to Disconnect without asking
      // for a window, since its ProgressWindow is already closed and destroyed.
      EXPECT_EQ(h.state->Calls(), Calls{});
    }
  }
}

}  // namespace
