// How long the tray icon's StatusNotifierItem takes to learn where it
// stands on a private session bus: with the watcher stand-in (connection,
// name, watcher query, registration) and without a watcher. Adding the icon
// waits for this answer, at most one second, before it docks in the XEmbed
// tray instead.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <chrono>
#include <memory>

#include "platform/posix/status_notifier_item.h"
#include "support/session_bus.h"

namespace {

// One bus and one watcher for the whole program; a second bus without a
// watcher.
struct Buses {
  SessionBus withWatcher;
  SessionBus bare;
  WatcherStandIn watcher;
  bool ok = false;

  Buses() { ok = withWatcher.Start() && bare.Start() && watcher.Start(withWatcher.address()); }
};

// Stopped when the program ends.
Buses& TheBuses() {
  static Buses buses;
  return buses;
}

// Opens an item and runs its bus until it has its answer; false when none
// came within 5 s.
bool OpenAndSettle(const std::string& address, bool expectRegistered) {
  std::unique_ptr<platform::StatusNotifierItem> item =
      platform::StatusNotifierItem::Open(address, platform::StatusNotifierContent{"bench", "Bench", {}});
  if (item == nullptr) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    item->Process();
    if (item->settled()) return item->registered() == expectRegistered;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    int timeout = item->PollTimeoutMs();
    struct pollfd fd = {item->Descriptor(), item->PollEvents(), 0};
    poll(&fd, 1, timeout < 0 || timeout > 100 ? 100 : timeout);
  }
}

void Settle(benchmark::State& state, bool withWatcher) {
  Buses& buses = TheBuses();
  if (!buses.ok) {
    state.SkipWithError("the session buses or the watcher stand-in did not start");
    return;
  }
  const std::string& address = withWatcher ? buses.withWatcher.address() : buses.bare.address();
  for (auto _ : state) {
    if (!OpenAndSettle(address, withWatcher)) {
      state.SkipWithError("no answer within 5 s");
      return;
    }
  }
}

void BM_SettleWithWatcher(benchmark::State& state) { Settle(state, true); }
void BM_SettleWithoutWatcher(benchmark::State& state) { Settle(state, false); }

BENCHMARK(BM_SettleWithWatcher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettleWithoutWatcher)->Unit(benchmark::kMillisecond);

}  // namespace
