/*
 * Drives the run's state machine, first single steps and then the whole loop, and tests the
 * decisions it relies on. PipelineTest places a chosen state in a context, calls RunPipelineStep
 * and checks the state returned, so a step can be tried without those before it; where entries
 * matter, the test loads a configuration first. The remaining tests give hand-made data straight
 * to ResetContext, the progress window choice, DecideSampling and BuildDownloadCompleteEvent. The
 * sampling tests depend on the process's rand() sequence and reseed it themselves.
 */
#include "app/pipeline.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/run_loop.h"
#include "config/download_config.h"
#include "platform/process.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "transfer/http_request_manager.h"

namespace {

// The two raw literals join into one JSON object, which tests can repeat with a comma to get
// several entries. Both URLs name the local machine, so asking for a version or a file does not
// leave it.
const std::string kEntry =
    R"({"project":"P","gvsURL":"http://127.0.0.1:1/gvs","configId":"cfg","basefilename":"base",)"
    R"("vexRestrict":"r","engineVersion":"1.0","versionVariable":"ver","cdnURL":"http://127.0.0.1:1/cdn"})";

// Steps write the history and version files relative to the current
// directory: every test runs inside a fresh one.
class PipelineTest : public testing::Test {
 protected:
  void SetUp() override {
    // Saved before the change, since TearDown needs it. The assertion that follows stops the test
    // from running, and writing files, in the wrong directory.
    previous_ = platform::CurrentDirectory();
    ASSERT_TRUE(platform::SetCurrentDirectory(dir_.wpath()));
  }
  // Runs before the fixture's members are destroyed, so the process has already left the directory
  // when dir_ goes away.
  void TearDown() override { platform::SetCurrentDirectory(previous_); }

  // Takes the inside of the array: "" gives a valid configuration without entries, "{}" one entry
  // that has no fields.
  void WriteConfig(const std::string& elements) {
    WriteFileBytes(dir_.File("vexconfig.json"), R"({"downloadsubconfigs":[)" + elements + "]}");
  }

  // Returns the next state without storing it. The context is kept between calls, so a later step
  // sees what an earlier one left there.
  PipelineState Step(PipelineState state) {
    context_.state = state;
    return RunPipelineStep(options_, history_, context_);
  }

  TempDir dir_;
  std::wstring previous_;
  CommandLineOptions options_;
  PersistentData history_;
  ProcessingContext context_;
};

TEST_F(PipelineTest, LoadConfigFailureEndsInFailed) {
  size_t mark = logcapture::Mark();
  EXPECT_EQ(Step(PipelineState::LoadConfig), PipelineState::Failed);
  // NETWORK lines are left out of the count, so the failure itself has to account for exactly one
  // line.
  EXPECT_EQ(logcapture::LinesWithout(mark, "NETWORK").size(), 1u);
  EXPECT_TRUE(context_.entries.empty());
}

TEST_F(PipelineTest, EmptyConfigurationResetsAndIsDoneAtOnce) {
  WriteConfig("");
  // The override and the module must survive the load, while the sampling decision, preset to a
  // value other than its default, must be cleared by it.
  context_.gvsGroupIdOverride = L"override";
  context_.moduleInstance = platform::CurrentModule();
  context_.samplingDecision = SamplingDecision::Sampled;
  EXPECT_EQ(Step(PipelineState::LoadConfig), PipelineState::Done);
  // The step reports Done only through its return value; moving the context on is left to the
  // loop.
  EXPECT_EQ(context_.state, PipelineState::LoadConfig);
  EXPECT_EQ(context_.samplingDecision, SamplingDecision::Undecided);
  EXPECT_EQ(context_.gvsGroupIdOverride, L"override");
  EXPECT_EQ(context_.moduleInstance, platform::CurrentModule());
  EXPECT_FALSE(FileExists(dir_.File("vex_history.json")));
}

TEST_F(PipelineTest, ConfigurationWithEntriesGoesOnToGvs) {
  WriteConfig(kEntry + "," + kEntry);
  EXPECT_EQ(Step(PipelineState::LoadConfig), PipelineState::StartGvs);
  ASSERT_EQ(context_.entries.size(), 2u);
  // Compares addresses: an entry refers to the element inside context_.configs and holds no copy.
  // Resizing configs while entries exist would leave them dangling.
  EXPECT_EQ(&context_.entries[0].config, &context_.configs[0]);
}

// A null manager and one without requests both count as finished, so the wait cannot hang when
// there was nothing to ask.
TEST_F(PipelineTest, FinishedOrMissingGvsBatchIsResolved) {
  EXPECT_EQ(Step(PipelineState::WaitGvs), PipelineState::ResolveEntries);
  context_.gvsRequests = std::make_unique<HttpRequestManager>();
  EXPECT_EQ(Step(PipelineState::WaitGvs), PipelineState::ResolveEntries);
}

TEST_F(PipelineTest, ResolveEntriesDecidesSampling) {
  EXPECT_EQ(Step(PipelineState::ResolveEntries), PipelineState::CheckBuild);
  // There are no entries in this context, which DecideSampling answers with Sampled.
  EXPECT_EQ(context_.samplingDecision, SamplingDecision::Sampled);
}

TEST_F(PipelineTest, EntriesWithoutVersionsHaveNothingToDownload) {
  WriteConfig(kEntry);
  ASSERT_EQ(Step(PipelineState::LoadConfig), PipelineState::StartGvs);
  // The version requests are skipped on purpose: the entries come straight from the configuration
  // and have no version yet, so PrepareFiles finds no work and ends the run early.
  EXPECT_EQ(Step(PipelineState::CheckBuild), PipelineState::PrepareFiles);
  EXPECT_EQ(Step(PipelineState::PrepareFiles), PipelineState::Done);
}

// No entries are loaded, so no download can start, and the next state is still WaitDownloads; that
// state then finds the batch finished.
TEST_F(PipelineTest, StartDownloadsAlwaysWaitsAndHiddenOpensNoWindow) {
  options_.windowMode = kWindowModeHidden;
  context_.moduleInstance = platform::CurrentModule();
  EXPECT_EQ(Step(PipelineState::StartDownloads), PipelineState::WaitDownloads);
  EXPECT_FALSE(context_.progressWindow);
}

TEST_F(PipelineTest, FinishedOrMissingFileBatchEndsTheRun) {
  EXPECT_EQ(Step(PipelineState::WaitDownloads), PipelineState::Done);
  // An existing batch with no requests must end the run just as the missing one above did.
  context_.fileRequests = std::make_unique<HttpRequestManager>();
  context_.samplingDecision = SamplingDecision::Sampled;
  EXPECT_EQ(Step(PipelineState::WaitDownloads), PipelineState::Done);
}

TEST_F(PipelineTest, EndStatesAndUnknownStates) {
  struct Case {
    // A plain number, so the table can also hold values that are no valid state. Such values must
    // lead to Failed and not leave the loop turning.
    int state;
    PipelineState next;
  } cases[] = {
      {8, PipelineState::Done},
      {9, PipelineState::Done},
      {10, PipelineState::Failed},
      {-1, PipelineState::Failed},
      {1000, PipelineState::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(Step(static_cast<PipelineState>(c.state)), c.next);
  }
}

TEST_F(PipelineTest, ConfigurationOutcomesEndTheLoopAfterOneStepWithoutSleeping) {
  struct Case {
    const char* name;
    const char* config;  // nullptr: no file
    PipelineState final;
  } cases[] = {
      {"missing file", nullptr, PipelineState::Failed},
      {"invalid entry", "{}", PipelineState::Failed},
      {"empty array", "", PipelineState::Done},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.config != nullptr) {
      WriteConfig(c.config);
    } else {
      // Makes the "missing file" case independent of its place in the table. The result is ignored
      // because the file may not exist.
      std::remove(dir_.File("vexconfig.json").c_str());
    }
    // A fresh context for each case, since the loop leaves its final state in the one it was
    // given.
    ProcessingContext context;
    RunTiming timing;
    int steps = 0;
    RunLoop(
        [&] {
          ++steps;
          return RunPipelineStep(options_, history_, context);
        },
        context, timing);
    EXPECT_EQ(steps, 1);
    // A run that ends on its first step must not pay for a pause between steps.
    EXPECT_EQ(timing.sleepTotalMs, 0u);
    EXPECT_EQ(context.state, c.final);
    EXPECT_EQ(context.samplingDecision, SamplingDecision::Undecided) << "no shutdown event follows";
  }
}

TEST_F(PipelineTest, WholeRunReachesDone) {
  WriteConfig(kEntry);
  RunTiming timing;
  int steps = 0;
  RunLoop(
      [&] {
        ++steps;
        return RunPipelineStep(options_, history_, context_);
      },
      context_, timing);
  EXPECT_EQ(context_.state, PipelineState::Done);
  // Reaching Done alone would not prove much, as an empty configuration gets there too; a decision
  // shows that the run went through ResolveEntries.
  EXPECT_NE(context_.samplingDecision, SamplingDecision::Undecided);
  // Only a lower bound, because a wait state can take more than one turn while a request is
  // pending.
  EXPECT_GE(steps, 5);
}

TEST(ResetContext, ClearsTheRunAndKeepsOverrideAndModule) {
  ProcessingContext context;
  // The configs get their final size before entries are made from them, because the entries refer
  // to these elements.
  context.configs.resize(2);
  for (const DownloadSubConfig& config : context.configs) context.entries.emplace_back(config);
  context.gvsRequests = std::make_unique<HttpRequestManager>();
  context.fileRequests = std::make_unique<HttpRequestManager>();
  context.gvsRequestCount = 3;
  context.skippedFileCount = 4;
  context.gvsGroupIdOverride = L"group";
  context.samplingDecision = SamplingDecision::NotSampled;
  context.moduleInstance = platform::CurrentModule();
  // The window is constructed but not started, so no UI thread runs while the reset destroys it.
  context.progressWindow = std::make_unique<ProgressWindow>(kProgressWindowTray);
  context.state = PipelineState::WaitDownloads;

  // Every field set above differs from the value expected below, apart from the override and the
  // module, which have to come through unchanged.
  ResetContext(context);

  EXPECT_TRUE(context.configs.empty());
  EXPECT_TRUE(context.entries.empty());
  EXPECT_FALSE(context.gvsRequests);
  EXPECT_FALSE(context.fileRequests);
  EXPECT_EQ(context.gvsRequestCount, 0u);
  EXPECT_EQ(context.skippedFileCount, 0u);
  EXPECT_EQ(context.samplingDecision, SamplingDecision::Undecided);
  EXPECT_FALSE(context.progressWindow);
  EXPECT_EQ(context.state, PipelineState::LoadConfig);
  EXPECT_EQ(context.gvsGroupIdOverride, L"group");
  EXPECT_EQ(context.moduleInstance, platform::CurrentModule());
}

// A window needs four things at once: a started download, a module, a mode other than hidden and
// no window yet. Each row that expects false breaks exactly one of them, so a dropped condition
// fails its own row.
TEST(ProgressWindowChoice, OpensOnlyForStartedDownloadsWhenShown) {
  ProcessingContext withModule;
  withModule.moduleInstance = platform::CurrentModule();
  ProcessingContext withoutModule;
  ProcessingContext withWindow;
  withWindow.moduleInstance = platform::CurrentModule();
  withWindow.progressWindow = std::make_unique<ProgressWindow>(kProgressWindowTray);
  struct Case {
    const char* name;
    bool started;
    const ProcessingContext* context;
    int32_t windowMode;
    bool opens;
  } cases[] = {
      {"trayonly", true, &withModule, kWindowModeTrayOnly, true},
      {"visible", true, &withModule, kWindowModeVisible, true},
      {"hidden", true, &withModule, kWindowModeHidden, false},
      {"nothing started", false, &withModule, kWindowModeVisible, false},
      {"no module", true, &withoutModule, kWindowModeVisible, false},
      {"window exists", true, &withWindow, kWindowModeVisible, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandLineOptions options;
    options.windowMode = c.windowMode;
    EXPECT_EQ(ShouldOpenProgressWindow(c.started, *c.context, options), c.opens);
  }
  EXPECT_EQ(ProgressWindowFlags(kWindowModeTrayOnly), 4u);
  // 7 is show 1 + marquee 2 + tray 4; tray-only mode keeps just the 4.
  EXPECT_EQ(ProgressWindowFlags(kWindowModeVisible), 7u);
}

// The entries refer to elements of `configs`, which must therefore outlive the result and hold at
// least as many elements as `percents`.
std::vector<DynamicRuntimeEntry> EntriesWithPercents(const std::vector<DownloadSubConfig>& configs,
                                                     const std::vector<uint32_t>& percents) {
  std::vector<DynamicRuntimeEntry> entries;
  for (size_t i = 0; i < percents.size(); ++i) {
    entries.emplace_back(configs[i]);
    entries.back().samplingPercent = percents[i];
  }
  return entries;
}

// The outcome is certain when the smallest percentage is 0 or at least 100, and then the random
// sequence must stay untouched.
TEST(DecideSampling, FixedPercentagesNeedNoDraw) {
  std::vector<DownloadSubConfig> configs(4);
  struct Case {
    const char* name;
    std::vector<uint32_t> percents;
    SamplingDecision decision;
  } cases[] = {
      {"no entries", {}, SamplingDecision::Sampled},
      {"all 100", {100, 100}, SamplingDecision::Sampled},
      {"above 100 cannot win", {250}, SamplingDecision::Sampled},
      {"one 0 wins", {100, 0, 50}, SamplingDecision::NotSampled},
      {"0 among large values", {4000000000u, 0}, SamplingDecision::NotSampled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::srand(77);
    // Looks at the first value of the seed, then reseeds. If DecideSampling draws nothing, the
    // rand() after it returns this same value; a single draw would move it on to the second.
    int firstDraw = std::rand();
    std::srand(77);
    EXPECT_EQ(DecideSampling(EntriesWithPercents(configs, c.percents)), c.decision);
    EXPECT_EQ(std::rand(), firstDraw) << "no value may be drawn";
  }
}

TEST(DecideSampling, PartialPercentageDrawsOnce) {
  std::vector<DownloadSubConfig> configs(3);
  struct Case {
    std::vector<uint32_t> percents;
    // For {100, 30, 60} the threshold is 30: draws 0 to 29 are sampled, 30 to 99 are not. With 1,
    // only a draw of 0 is sampled.
    int threshold;  // the smallest percentage
  } cases[] = {{{30}, 30}, {{100, 30, 60}, 30}, {{1}, 1}, {{99, 120}, 99}};
  bool sawSampled = false;
  bool sawNotSampled = false;
  for (const Case& c : cases) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
      SCOPED_TRACE(seed);
      std::srand(seed);
      // Records the first two values of the seed: one predicts the decision, the other is what
      // rand() must return afterwards if exactly one value was used.
      int draw = std::rand() % 100;
      int following = std::rand();
      SamplingDecision expected = draw < c.threshold ? SamplingDecision::Sampled : SamplingDecision::NotSampled;
      std::srand(seed);
      SamplingDecision decision = DecideSampling(EntriesWithPercents(configs, c.percents));
      EXPECT_EQ(decision, expected);
      EXPECT_EQ(std::rand(), following) << "exactly one value is drawn";
      (decision == SamplingDecision::Sampled ? sawSampled : sawNotSampled) = true;
    }
  }
  // Makes sure the seeds reached both outcomes; otherwise the loop would have exercised one branch
  // only.
  EXPECT_TRUE(sawSampled);
  EXPECT_TRUE(sawNotSampled);
}

HttpRequestResult Result(int32_t status, int64_t bytes, int32_t ms) {
  HttpRequestResult result;
  result.status = status;
  result.bytesReceived = bytes;
  result.elapsedMs = ms;
  return result;
}

// Checks the per-entry figures and the totals against a small made-up batch. Skipped files are
// those without a request: the first entry has 3 + 1 files and 2 + 1 requests, so 4 - 3 = 1 was
// skipped.
TEST(BuildDownloadCompleteEvent, CountsFilesRequestsAndTotals) {
  std::vector<DownloadSubConfig> configs(2);
  configs[0].project = "First";
  configs[0].projectDirectory = L"C:\\Games\\Ridge";
  configs[0].basefilename = "base";
  configs[1].project = "Second";
  configs[1].projectDirectory = std::wstring(300, L'\u00e9');  // two bytes each
  // Called once the configs are complete, as the entries are built from them.
  std::vector<DynamicRuntimeEntry> entries = BuildRuntimeEntries(configs);

  // First entry: four files, one already present (no request), one failed.
  entries[0].gvsRequestId = 9;
  entries[0].standardGroup.files = {"a", "b", "c"};
  entries[0].standardGroup.requestIds = {1, 2};
  entries[0].devGroup.files = {"d"};
  entries[0].devGroup.requestIds = {3};
  // Second entry: one request that the batch does not know.
  entries[1].devGroup.files = {"e"};
  entries[1].devGroup.requestIds = {40};

  std::map<int32_t, HttpRequestResult> results = {
      {1, Result(HC_DONE, 100, 10)},
      {2, Result(HC_FAILED, 5, 3)},
      {3, Result(HC_DONE, 1000, 20)},
  };
  // Stands in for the request manager; an empty optional means that the batch has no such id.
  RequestLookup lookup = [&results](int32_t id) -> std::optional<HttpRequestResult> {
    auto it = results.find(id);
    if (it == results.end()) return std::nullopt;
    return it->second;
  };

  DownloadCompleteEventData event = BuildDownloadCompleteEvent(entries, lookup);
  ASSERT_EQ(event.entries.size(), 2u);
  const DownloadCompleteRecord& first = event.entries[0];
  EXPECT_EQ(first.projectName, "First");
  EXPECT_EQ(first.projectDirectory, "C:\\Games\\Ridge");
  EXPECT_EQ(first.baseFile, "base");
  EXPECT_EQ(first.gvsRequestId, 9u);
  EXPECT_EQ(first.fileCount, 4u);
  EXPECT_EQ(first.skippedFileCount, 1u);
  EXPECT_EQ(first.failedFileCount, 1u);
  // The failed request counts as well: 100 + 5 + 1000 bytes here, and 10 + 3 + 20 ms below.
  EXPECT_EQ(first.downloadBytes, 1105u);
  EXPECT_EQ(first.downloadMs, 33u);

  const DownloadCompleteRecord& second = event.entries[1];
  EXPECT_EQ(second.gvsRequestId, 0u);
  EXPECT_EQ(second.fileCount, 1u);
  // Request 40 has no result, yet it exists, so its file is not skipped. Without a result it is
  // not counted as failed either and adds no bytes.
  EXPECT_EQ(second.skippedFileCount, 0u);
  EXPECT_EQ(second.failedFileCount, 0u);
  EXPECT_EQ(second.downloadBytes, 0u);
  EXPECT_LE(second.projectDirectory.size(), 255u);
  // The directory is 300 characters of two bytes, 600 in UTF-8, and must shrink to at most 255. An
  // odd length would mean the cut fell inside a character, so 254 is the longest valid result.
  EXPECT_EQ(second.projectDirectory.size() % 2, 0u) << "no character is cut in half";

  // The second entry adds nothing to these sums, so the totals equal the first entry's figures.
  EXPECT_EQ(event.total_failed_file_count, 1u);
  EXPECT_EQ(event.total_skipped_file_count, 1u);
  EXPECT_EQ(event.total_download_bytes, 1105u);
  EXPECT_EQ(event.total_download_ms, 33u);
}

}  // namespace
