#include "app/run_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using S = PipelineState;

struct LoopCase {
  const char* name;
  std::vector<S> returned;  // what the step returns, call by call
  S finalState;
  int sleeps;  // steps that left the state unchanged
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class RunLoopTest : public testing::TestWithParam<LoopCase> {};

TEST_P(RunLoopTest, StoresStatesAndSleepsOnlyWhenUnchanged) {
  const LoopCase& c = GetParam();
  ProcessingContext context;
  RunTiming timing;
  size_t calls = 0;
  std::vector<S> seen;
  RunLoop(
      [&] {
        seen.push_back(context.state);
        return c.returned.at(calls++);
      },
      context, timing);
  EXPECT_EQ(calls, c.returned.size());
  EXPECT_EQ(context.state, c.finalState);
  // Each call sees the state the previous one returned.
  ASSERT_EQ(seen.size(), c.returned.size());
  EXPECT_EQ(seen[0], S::LoadConfig);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], c.returned[i - 1]);
  if (c.sleeps == 0) {
    EXPECT_EQ(timing.sleepTotalMs, 0u);
  } else {
    // Every sleep lasts at least its 10 ms.
    EXPECT_GE(timing.sleepTotalMs, static_cast<uint64_t>(c.sleeps) * kRunLoopSleepMs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, RunLoopTest,
    testing::ValuesIn(std::vector<LoopCase>{
        {"FailedAtOnce", {S::Failed}, S::Failed, 0},
        {"DoneAtOnce", {S::Done}, S::Done, 0},
        {"StraightRun", {S::StartGvs, S::ResolveEntries, S::CheckBuild, S::PrepareFiles, S::Done}, S::Done, 0},
        {"RepeatedLoadConfigSleeps", {S::LoadConfig, S::Failed}, S::Failed, 1},
        {"WaitingSleeps",
         {S::StartGvs, S::WaitGvs, S::WaitGvs, S::WaitGvs, S::ResolveEntries, S::CheckBuild, S::PrepareFiles,
          S::StartDownloads, S::WaitDownloads, S::WaitDownloads, S::Done},
         S::Done, 3},
    }),
    [](const testing::TestParamInfo<LoopCase>& info) { return info.param.name; });

// With a wait of its own (the pipeline's, on the batch in flight) the loop
// calls it after exactly the unchanged steps, with the 10 ms it may last at
// most, and adds the measured time, however short the wait was.
TEST(RunLoopWait, CallsTheWaitAfterUnchangedStepsAndCountsWhatItTook) {
  ProcessingContext context;
  RunTiming timing;
  const std::vector<S> returned = {S::StartGvs, S::WaitGvs, S::WaitGvs, S::WaitGvs, S::ResolveEntries, S::Done};
  size_t calls = 0;
  std::vector<uint32_t> waits;
  RunLoop([&] { return returned.at(calls++); }, context, timing, {}, [&](uint32_t maxMs) {
    waits.push_back(maxMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  });
  EXPECT_EQ(calls, returned.size());
  EXPECT_EQ(waits, (std::vector<uint32_t>{kRunLoopSleepMs, kRunLoopSleepMs}));
  EXPECT_GE(timing.sleepTotalMs, 2u * 3u);
  EXPECT_LT(timing.sleepTotalMs, 2u * kRunLoopSleepMs) << "the plain sleep ran instead of the wait";
}

// A stop requested from outside ends the loop before the next step, in
// whatever state it is; the caller then stops the pipeline in order.
TEST(RunLoopStop, EndsBeforeTheNextStep) {
  struct Case {
    const char* name;
    size_t stopAfter;  // steps run before the stop is requested
    S stateAfter;
  } cases[] = {
      {"before the first step", 0, S::LoadConfig},
      {"while waiting", 3, S::WaitGvs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessingContext context;
    RunTiming timing;
    const std::vector<S> returned = {S::StartGvs, S::WaitGvs, S::WaitGvs, S::WaitGvs, S::Done};
    size_t calls = 0;
    bool stopped = RunLoop([&] { return returned.at(calls++); }, context, timing, [&] { return calls >= c.stopAfter; });
    EXPECT_TRUE(stopped);
    EXPECT_EQ(calls, c.stopAfter);
    EXPECT_EQ(context.state, c.stateAfter);
  }
  ProcessingContext context;
  RunTiming timing;
  EXPECT_FALSE(RunLoop([] { return S::Done; }, context, timing, [] { return false; }));
}

}  // namespace
