// Whole runs over a link that breaks: nginx (which answers ranges, with an
// ETag) behind the link emulator, which cuts connections after a number of
// bytes. A cut download is tried again from the byte it reached, a file
// that changed comes whole, what cannot be cured fails as it always did,
// and a stopped run leaves the next one only the rest to fetch.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/downloader_world.h"
#include "support/link_emulator_fixture.h"
#include "support/noise.h"
#include "support/log_capture.h"

namespace e2e {
namespace {

// One line of the CDN's access log (NginxFixture::AccessLog).
struct CdnAnswer {
  std::string uri;
  int status = 0;
  std::string range;    // empty when the request had none
  std::string ifRange;
  uint64_t bytes = 0;
};

std::vector<CdnAnswer> ParseAccessLog(const std::string& text) {
  std::vector<CdnAnswer> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
    if (fields.size() != 5) continue;
    lines.push_back({fields[0], std::stoi(fields[1]), fields[2], fields[3], std::stoull(fields[4])});
  }
  return lines;
}

class ResumedDownload : public DownloaderWorld {
 protected:
  static constexpr size_t kPack = 8u << 20;

  // Version 5 of alpha with a pack of `packBytes` (the standard group's)
  // and a small dev pack, so that only the first is long enough to be cut.
  void PublishVersion(size_t packBytes) {
    Publish("alpha", "5");
    PublishFile(Names("alpha", "5")[1], Noise(packBytes, 1));
    PublishFile(Names("alpha", "5")[3], Noise(64u << 10, 2));
  }
  void PublishFile(const std::string& name, const std::string& bytes) {
    for (const std::string& path : {Served(name), dir_.File("published/" + name)}) WriteFileBytes(path, bytes);
  }

  // The CDN seen through a link that cuts as `options` say.
  void StartLink(const LinkEmulatorOptions& options) {
    link_ = std::make_unique<LinkEmulatorFixture>();
    ASSERT_TRUE(link_->Start(cdn_.port(), options)) << link_->Diagnostics();
  }
  std::string LinkUrl() const { return "http://127.0.0.1:" + std::to_string(link_->port()) + "/"; }
  Entry ThroughLink() const {
    Entry entry;
    entry.cdnUrl = LinkUrl();
    return entry;
  }

  std::string Pack() const { return Destination("alpha", Names("alpha", "5")[1]); }
  std::string PackUri() const { return "/" + Names("alpha", "5")[1]; }
  std::vector<CdnAnswer> PackRequests() const {
    std::vector<CdnAnswer> found;
    for (const CdnAnswer& s : ParseAccessLog(cdn_.AccessLog())) {
      if (s.uri == PackUri()) found.push_back(s);
    }
    return found;
  }
  uint64_t PublishedBytes() const {
    uint64_t total = 0;
    for (const std::string& name : Names("alpha", "5")) total += Published(name).size();
    return total;
  }
  std::vector<std::string> Lines(const std::string& log) const { return logcapture::SplitLogLines(log); }
  static std::vector<std::string> Retries(const std::vector<std::string>& lines) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
      if (Contains(line, "[WARNING][       CURL]: HTTP Req[") && Contains(line, " retrying '")) found.push_back(line);
    }
    return found;
  }
  void ExpectNoPart() const {
    EXPECT_FALSE(FileExists(Pack() + ".part"));
    EXPECT_FALSE(FileExists(Pack() + ".part.json"));
  }

  // Cut once while the pack downloads, with the CDN answering as `options`
  // say and the pack replaced by other bytes (a new ETag) right after the
  // cut when `changeFile`: the retry gets the whole file, which is placed.
  void ExpectRetryStartsOver(NginxOptions options, bool changeFile) {
    options.root = dir_.File("cdn");
    ASSERT_TRUE(cdn_.Start(options)) << cdn_.Diagnostics();
    StartGvs({{"cfg", "5"}});
    PublishVersion(kPack);
    StartLink({"10g", "0", 2u << 20, 1});
    Configure({ThroughLink()});
    BackgroundProcess run;
    ASSERT_TRUE(run.Start(Argv(), dir_.File("start"), Environment(), dir_.File("run.out")));
    if (changeFile) {
      // nginx logs the cut answer when it ends; the retry follows 0.5 s later.
      ASSERT_TRUE(WaitFor([&] { return !PackRequests().empty(); }, 30000));
      const std::string name = Names("alpha", "5")[1];
      const std::string fresh = Served(name) + ".fresh";
      WriteFileBytes(fresh, Noise(kPack, 3));
      std::filesystem::last_write_time(fresh, std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
      std::filesystem::rename(fresh, Served(name));
      WriteFileBytes(dir_.File("published/" + name), Noise(kPack, 3));
    }
    int status = 0;
    ASSERT_TRUE(run.Wait(60000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    ExpectInstalled("alpha", "cfg", "5");
    ExpectNoPart();
    const std::vector<CdnAnswer> requests = PackRequests();
    ASSERT_EQ(requests.size(), 2u) << cdn_.AccessLog();
    EXPECT_NE(requests[1].range, "") << "the retry asked for the rest";
    EXPECT_EQ(requests[1].status, 200);
    EXPECT_EQ(requests[1].bytes, kPack);
  }

  std::unique_ptr<LinkEmulatorFixture> link_;
};

// Cut once mid-body: one retry from the cut byte under the first answer's
// ETag, the pack placed whole, and the link carried the files once.
TEST_F(ResumedDownload, PackCutOnceIsPlacedWholeWithOneRetry) {
  constexpr uint64_t kCut = 3u << 20;
  StartCdn();
  StartGvs({{"cfg", "5"}});
  PublishVersion(kPack);
  StartLink({"10g", "0", kCut, 1});
  Configure({ThroughLink()});
  const std::vector<std::string> lines = Lines(Run());

  ExpectInstalled("alpha", "cfg", "5");
  ExpectNoPart();
  const std::vector<CdnAnswer> requests = PackRequests();
  ASSERT_EQ(requests.size(), 2u) << cdn_.AccessLog();
  EXPECT_EQ(requests[0].range, "");
  EXPECT_EQ(requests[0].ifRange, "");
  ASSERT_EQ(requests[1].status, 206);
  const uint64_t from = std::stoull(requests[1].range.substr(6));
  EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(from) + "-");
  // The cut fell after the answer's header, within the body.
  EXPECT_LT(from, kCut);
  EXPECT_GT(from, kCut - 1024);
  EXPECT_EQ(requests[1].bytes, kPack - from);
  EXPECT_EQ(requests[1].ifRange.front(), '"') << "the If-Range is the ETag";

  const std::vector<std::string> retries = Retries(lines);
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_TRUE(Contains(retries[0], "from byte " + std::to_string(from) + " (attempt 2 of 4)")) << retries[0];
  EXPECT_TRUE(Contains(retries[0], PackUri())) << retries[0];
  for (const std::string& line : lines) {
    EXPECT_FALSE(Contains(line, "[  ERROR][       CURL]") || Contains(line, "[  ERROR][       CORE]")) << line;
  }
  // Five answers' headers and at most one buffer beyond the files' bytes.
  const uint64_t carried = link_->Counter("down_bytes");
  EXPECT_GE(carried, PublishedBytes());
  EXPECT_LE(carried, PublishedBytes() + 5 * 512 + (64u << 10));
  EXPECT_EQ(History(), HistoryOf({{"alpha", "5"}}));
}

// Cut on every attempt: four attempts, then the stated failure lines and
// the clean-up of the group; the other group is placed. The link cuts only
// those four, so the next run over it fetches the rest.
TEST_F(ResumedDownload, PackCutOnEveryAttemptFailsItsGroupAfterFourAttempts) {
  constexpr uint64_t kCut = 1u << 20;
  StartCdn();
  StartGvs({{"cfg", "5"}});
  PublishVersion(kPack);
  StartLink({"10g", "0", kCut, 4});
  Configure({ThroughLink()});
  const std::vector<std::string> lines = Lines(Run());

  EXPECT_EQ(PackRequests().size(), 4u) << cdn_.AccessLog();
  const std::vector<std::string> retries = Retries(lines);
  ASSERT_EQ(retries.size(), 3u);
  for (int attempt = 2; attempt <= 4; ++attempt) {
    EXPECT_TRUE(Contains(retries[attempt - 2], "(attempt " + std::to_string(attempt) + " of 4)"));
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(link_->port()) + PackUri();
  const std::vector<std::string> stated = {
      "[  ERROR][       CURL]: Download failed: " + url + " Error: Transferred a partial file",
      "[  ERROR][       CORE]: Download failed for project 'alpha' (Standard group): " + Pack(),
      "[WARNING][       CORE]: Cleaning up all Standard files for project 'alpha' due to failed downloads",
  };
  auto at = lines.begin();
  for (const std::string& line : stated) {
    at = std::find(at, lines.end(), line);
    EXPECT_NE(at, lines.end()) << line;
  }
  EXPECT_EQ(CountOf(ReadFileBytes(dir_.File("start/vexdownloader.log")), "transfer failed for URL '" + url + "'"), 1u);
  for (const std::string& name : {Names("alpha", "5")[0], Names("alpha", "5")[1]}) {
    EXPECT_FALSE(FileExists(Destination("alpha", name))) << name;
    EXPECT_FALSE(FileExists(Destination("alpha", name) + ".tmp")) << name;
  }
  for (const std::string& name : {Names("alpha", "5")[2], Names("alpha", "5")[3]}) {
    EXPECT_TRUE(ReadFileBytes(Destination("alpha", name)) == Published(name)) << name;
  }
  // Four cuts' worth is kept for the next run, which fetches only the rest.
  const uint64_t kept = SizeOf(Pack() + ".part");
  EXPECT_GT(kept, 3 * kCut);
  EXPECT_LT(kept, 4 * kCut);
  EXPECT_TRUE(FileExists(Pack() + ".part.json"));
  EXPECT_EQ(ReadFileBytes(Pack() + ".part"), Published(Names("alpha", "5")[1]).substr(0, kept));

  Run();
  ExpectInstalled("alpha", "cfg", "5");
  ExpectNoPart();
  const std::vector<CdnAnswer> requests = PackRequests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[4].range, "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(requests[4].bytes, kPack - kept);
}

// What a retry may meet instead of the rest: a server that ignores Range,
// a file that changed since the first answer. Either way the file comes
// whole, never spliced.
TEST_F(ResumedDownload, ServerThatIgnoresRangeStillYieldsTheWholeFile) {
  NginxOptions options;
  options.ignoreRanges = true;
  ExpectRetryStartsOver(options, false);
}

TEST_F(ResumedDownload, FileChangedBetweenAttemptsIsFetchedWhole) { ExpectRetryStartsOver(NginxOptions(), true); }

// An answer that says the file is not there is final.
TEST_F(ResumedDownload, MissingFileIsAskedForOnce) {
  StartCdn();
  StartGvs({{"cfg", "5"}});
  PublishVersion(kPack);
  std::filesystem::remove(Served(Names("alpha", "5")[1]));
  StartLink({"10g", "0", 0, 0});
  Configure({ThroughLink()});
  const std::vector<std::string> lines = Lines(Run());
  const std::vector<CdnAnswer> requests = PackRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].status, 404);
  EXPECT_TRUE(Retries(lines).empty());
  EXPECT_FALSE(FileExists(Pack()));
  ExpectNoPart();
}

// Stopped during a large pack: what arrived is kept, and the next run asks
// the CDN only for the rest. The CDN is throttled so that the stop lands
// mid-body.
TEST_F(ResumedDownload, StoppedRunLeavesTheNextOnlyTheRest) {
  constexpr size_t kLarge = 300u << 20;
  StartCdn(64u << 20);
  StartGvs({{"cfg", "5"}});
  PublishVersion(kLarge);
  Configure({Entry{}});
  BackgroundProcess run;
  ASSERT_TRUE(run.Start(Argv(), dir_.File("start"), Environment(), dir_.File("run.out")));
  ASSERT_TRUE(WaitFor([&] { return SizeOf(Pack() + ".tmp") >= (64u << 20); }, 60000)) << "the pack never got going";
  run.Signal(SIGTERM);
  int status = 0;
  ASSERT_TRUE(run.Wait(20000, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(FileExists(Pack()));
  EXPECT_FALSE(FileExists(Pack() + ".tmp"));
  const uint64_t kept = SizeOf(Pack() + ".part");
  ASSERT_GE(kept, 64u << 20);
  ASSERT_LT(kept, kLarge);
  const std::string sidecar = ReadFileBytes(Pack() + ".part.json");
  EXPECT_TRUE(Contains(sidecar, "\"bytes\":" + std::to_string(kept))) << sidecar;
  EXPECT_TRUE(Contains(sidecar, "\"totalBytes\":" + std::to_string(kLarge))) << sidecar;
  EXPECT_TRUE(Contains(sidecar, "\"url\":\"" + cdn_.BaseUrl() + Names("alpha", "5")[1] + "\"")) << sidecar;

  Run();
  ExpectInstalled("alpha", "cfg", "5");
  ExpectNoPart();
  const std::vector<CdnAnswer> requests = PackRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(requests[1].status, 206);
  EXPECT_EQ(requests[1].bytes, kLarge - kept);
}

// A .part whose sidecar does not speak for it is never continued: the
// file comes whole and neither file is left.
TEST_F(ResumedDownload, PartWithADoctoredSidecarIsNotContinued) {
  struct Case {
    const char* name;
    const char* url;        // empty: the pack's own
    const char* validator;  // empty: the pack's ETag
    int64_t ageSeconds;
    bool asksRange;
  } cases[] = {
      {"other URL", "http://127.0.0.1:1/other.bin", "", 60, false},
      {"other ETag", "", "\"5e0f-800000\"", 60, true},
      {"eight days old", "", "", 8 * 24 * 3600, false},
      {"no sidecar", nullptr, "", 60, false},
  };
  StartCdn();
  StartGvs({{"cfg", "5"}});
  PublishVersion(kPack);
  const std::string packUrl = cdn_.BaseUrl() + Names("alpha", "5")[1];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Work());
    std::filesystem::create_directories(Work());
    Configure({Entry{}});
    std::filesystem::create_directories(std::filesystem::path(Pack()).parent_path());
    // Bytes no answer would hold: a splice would show.
    constexpr uint64_t kHeld = 2u << 20;
    WriteFileBytes(Pack() + ".part", std::string(kHeld, 'x'));
    if (c.url != nullptr) {
      const int64_t savedAt =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
              .count() -
          c.ageSeconds;
      const std::string validator = *c.validator != '\0' ? c.validator : "\"unknown\"";
      std::string escaped;
      for (char ch : validator) escaped += ch == '"' ? std::string("\\\"") : std::string(1, ch);
      WriteFileBytes(Pack() + ".part.json",
                     "{\"url\":\"" + std::string(*c.url != '\0' ? c.url : packUrl) + "\",\"validator\":\"" +
                         escaped + "\",\"totalBytes\":" + std::to_string(kPack) +
                         ",\"bytes\":" + std::to_string(kHeld) + ",\"savedAt\":" + std::to_string(savedAt) + "}");
    }
    const size_t before = PackRequests().size();
    Run();
    ExpectInstalled("alpha", "cfg", "5");
    ExpectNoPart();
    const std::vector<CdnAnswer> requests = PackRequests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().status, 200);
    EXPECT_EQ(requests.back().bytes, kPack);
    EXPECT_EQ(requests.back().range != "", c.asksRange) << requests.back().range;
  }
}

// A kept download of a file no entry names any more goes with the orphans;
// what only looks like one stays.
TEST_F(ResumedDownload, PartOfAFileNoLongerNamedIsDeleted) {
  StartCdn();
  StartGvs({{"cfg", "5"}});
  PublishVersion(64u << 10);
  Configure({Entry{}});
  const std::string old = Destination("alpha", Names("alpha", "4")[1]);
  const std::string foreign = ExtVex("alpha") + "/4/notes.txt.part";
  std::filesystem::create_directories(std::filesystem::path(old).parent_path());
  for (const std::string& path : {old + ".part", old + ".part.json", foreign}) WriteFileBytes(path, "kept");
  Run();
  ExpectInstalled("alpha", "cfg", "5");
  EXPECT_FALSE(FileExists(old + ".part"));
  EXPECT_FALSE(FileExists(old + ".part.json"));
  EXPECT_TRUE(FileExists(foreign));
}

// Cut at random points, one cut per run: every run places every file
// whole and leaves no .part. The seed is printed for a failing run.
TEST_F(ResumedDownload, RandomCutsNeverLeaveABrokenFile) {
  constexpr int kRuns = 30;
  constexpr size_t kSize = 2u << 20;
  const uint32_t seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  StartCdn();
  StartGvs({{"cfg", "5"}});
  PublishVersion(kSize);
  for (int i = 0; i < kRuns; ++i) {
    const uint64_t cut = std::uniform_int_distribution<uint64_t>(1, kSize)(random);
    SCOPED_TRACE("run " + std::to_string(i) + ", cut after " + std::to_string(cut));
    std::filesystem::remove_all(Work());
    std::filesystem::create_directories(Work());
    StartLink({"10g", "0", cut, 1});
    Configure({ThroughLink()});
    Run();
    ExpectInstalled("alpha", "cfg", "5");
    ExpectNoPart();
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace e2e
