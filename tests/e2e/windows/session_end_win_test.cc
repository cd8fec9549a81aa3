// vexdownloader.exe told to end by window messages, as a launcher closing
// it (WM_CLOSE) or the end of the user's session (WM_QUERYENDSESSION, then
// WM_ENDSESSION) do: the run stops in order, as SIGTERM stops the Linux one.
#include <chrono>
#include <cstdio>

#include "e2e/windows/windows_run_world.h"

namespace winrun {
namespace {

constexpr wchar_t kSessionWindowClass[] = L"Downloader Session";

struct WindowSearch {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (pid != search->pid || std::wstring(name) != kSessionWindowClass) return TRUE;
  search->found = window;
  return FALSE;
}

// The program's own window, as a launcher finds it: by process and class.
HWND SessionWindowOf(int pid) {
  WindowSearch search{static_cast<DWORD>(pid), nullptr};
  EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

enum class Message { kClose, kQueryEndSession, kEndSession };

struct Case {
  const char* name;
  Message message;
  const char* windowMode;
};

class SessionEnd : public WindowsDownloadRun {};

TEST_F(SessionEnd, WindowMessagesEndTheRunInOrder) {
  const Case cases[] = {
      {"WM_CLOSE from a launcher", Message::kClose, "trayonly"},
      {"WM_QUERYENDSESSION: the session is about to end", Message::kQueryEndSession, "hidden"},
      {"WM_ENDSESSION: the session ends", Message::kEndSession, "hidden"},
  };
  constexpr size_t kPack = 2 << 20;  // about four seconds a pack
  Entry e{"alpha", "winfirst", "7"};
  UseCdn("slow_cdn_url");
  Publish(e, kPack);
  const std::vector<std::string> names = NamesOf(e);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(std::filesystem::path(ToWide(dir_.File("games"))));
    std::filesystem::remove(std::filesystem::path(ToWide(dir_.File("vex_history.json"))));
    Configure({e});

    BackgroundProcess run;
    ASSERT_TRUE(run.Start(Argv(c.windowMode), dir_.path(), Environment(), dir_.File("run.out")));
    HWND window = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
          window = SessionWindowOf(run.pid());
          return window != nullptr && FileExists(Destination(e, names[0])) &&
                 FileExists(Destination(e, names[2])) && SizeOf(Destination(e, names[1]) + ".tmp") > 0;
        },
        60000))
        << "no window, or the downloads never got going";
    const auto sent = std::chrono::steady_clock::now();
    DWORD_PTR answer = 0;
    switch (c.message) {
      case Message::kClose:
        ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
        break;
      case Message::kQueryEndSession:
        ASSERT_NE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer), 0);
        EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE)) << "the program refused to let the session end";
        break;
      case Message::kEndSession:
        // Answered only once the program has ended: the system may end a
        // process as soon as it has answered.
        SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, 0, SMTO_ABORTIFHUNG, 5000, &answer);
        EXPECT_FALSE(run.Running()) << "WM_ENDSESSION was answered before the run had ended";
        break;
    }
    int status = -1;
    ASSERT_TRUE(run.Wait(10000, &status)) << "the run did not stop";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    EXPECT_EQ(status, 0);
    EXPECT_LT(took.count(), 3000) << "the stop took " << took.count() << " ms";
    std::printf("%s: ended %lld ms after the message\n", c.name, static_cast<long long>(took.count()));

    const std::string log = Log();
    EXPECT_TRUE(Contains(log, "[   INFO][       MAIN]: Stop requested: stopping the transfers and ending the run\r\n"))
        << log;
    const std::string closing = "[   INFO][           ]: == Closing the logfile ==\r\n";
    EXPECT_TRUE(log.size() > closing.size() && log.compare(log.size() - closing.size(), closing.size(), closing) == 0)
        << log;
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    for (size_t i : {0, 2}) EXPECT_EQ(ReadFileBytes(Destination(e, names[i])), Published(names[i], kPack));
    for (size_t i : {1, 3}) EXPECT_FALSE(FileExists(Destination(e, names[i]))) << names[i];
    EXPECT_FALSE(FileExists(VersionFile(e))) << "no version is all there";
    EXPECT_EQ(History(), "[\"" + Escaped(Destination(e, names[0])) + "\",\"" + Escaped(Destination(e, names[2])) +
                             "\"]");
  }
}

}  // namespace
}  // namespace winrun
