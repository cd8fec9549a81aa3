// A download kept for the next run: what its sidecar holds, and which
// kept parts a download takes over.
#include "transfer/partial_download.h"

#include <gtest/gtest.h>

#include <string>

#include "log/text.h"
#include "support/temp_dir.h"

namespace {

constexpr int64_t kNow = 1'800'000'000;
const std::string kUrl = "http://127.0.0.1:8080/5/pack_a_1.bin";

PartialDownload Record(uint64_t bytes) {
  PartialDownload part;
  part.url = kUrl;
  part.validator = "\"5e0f-3000000\"";
  part.totalBytes = 3u << 20;
  part.bytes = bytes;
  part.savedAt = kNow - 60;
  return part;
}

TEST(PartialDownload, SidecarHoldsEveryField) {
  PartialDownload part = Record(1u << 20);
  part.validator = "Fri, 01 Jan 2027 \"quoted\" \\";
  const std::string text = SidecarText(part);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  auto read = ParseSidecar(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->url, part.url);
  EXPECT_EQ(read->validator, part.validator);
  EXPECT_EQ(read->totalBytes, part.totalBytes);
  EXPECT_EQ(read->bytes, part.bytes);
  EXPECT_EQ(read->savedAt, part.savedAt);
  for (const char* broken : {"", "[]", "{\"url\":\"x\"}", "{\"url\":1,\"validator\":\"v\",\"totalBytes\":2,"
                                                           "\"bytes\":1,\"savedAt\":0}",
                             "{\"url\":\"x\",\"validator\":\"v\",\"totalBytes\":-2,\"bytes\":1,\"savedAt\":0}",
                             "{\"url\":\"x\",\"validator\":\"v\",\"totalBytes\":2,\"bytes\":1,\"savedAt\":0"}) {
    EXPECT_FALSE(ParseSidecar(broken)) << broken;
  }
}

TEST(PartialDownload, WorthKeepingNeedsAMebibyteAValidatorAndATotal) {
  EXPECT_TRUE(WorthKeeping(1u << 20, 2u << 20, "\"e\""));
  EXPECT_FALSE(WorthKeeping((1u << 20) - 1, 2u << 20, "\"e\""));
  EXPECT_FALSE(WorthKeeping(1u << 20, 2u << 20, ""));
  EXPECT_FALSE(WorthKeeping(1u << 20, std::nullopt, "\"e\""));
  EXPECT_FALSE(WorthKeeping(2u << 20, 2u << 20, "\"e\""));
}

// Kept, then taken over by the next download of the same URL.
TEST(PartialDownload, KeptPartIsTakenOverAsTheTemporaryFile) {
  TempDir dir;
  const std::wstring destination = ToWide(dir.File("pack_a_1.bin"));
  const std::wstring temporary = destination + L".tmp";
  const std::string bytes(1u << 20, 'k');
  WriteFileBytes(dir.File("pack_a_1.bin.tmp"), bytes);
  ASSERT_TRUE(KeepPartialDownload(temporary, destination, Record(bytes.size())));
  EXPECT_FALSE(FileExists(dir.File("pack_a_1.bin.tmp")));
  EXPECT_TRUE(ReadFileBytes(dir.File("pack_a_1.bin.part")) == bytes);
  auto sidecar = ParseSidecar(ReadFileBytes(dir.File("pack_a_1.bin.part.json")));
  ASSERT_TRUE(sidecar);
  EXPECT_EQ(sidecar->bytes, bytes.size());

  auto taken = TakePartialDownload(destination, temporary, kUrl, kNow);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->bytes, bytes.size());
  EXPECT_EQ(taken->validator, "\"5e0f-3000000\"");
  EXPECT_TRUE(ReadFileBytes(dir.File("pack_a_1.bin.tmp")) == bytes);
  EXPECT_FALSE(FileExists(dir.File("pack_a_1.bin.part")));
  // Until the outcome is known.
  EXPECT_TRUE(FileExists(dir.File("pack_a_1.bin.part.json")));
  DeleteSidecar(destination);
  EXPECT_FALSE(FileExists(dir.File("pack_a_1.bin.part.json")));
}

// Every sidecar that does not speak for its part: both files go, unread,
// and no temporary file appears.
TEST(PartialDownload, PartThatDoesNotContinueTheDownloadIsDeleted) {
  const uint64_t kBytes = 1u << 20;
  struct Case {
    const char* name;
    std::string sidecar;  // empty: none
  } cases[] = {
      {"no sidecar", ""},
      {"unreadable", "not json"},
      {"other URL", [] { PartialDownload p = Record(kBytes); p.url += "x"; return SidecarText(p); }()},
      {"eight days old", [] { PartialDownload p = Record(kBytes); p.savedAt = kNow - 8 * 86400; return SidecarText(p); }()},
      {"from the future", [] { PartialDownload p = Record(kBytes); p.savedAt = kNow + 3600; return SidecarText(p); }()},
      {"other length", SidecarText(Record(kBytes + 1))},
      {"no validator", [] { PartialDownload p = Record(kBytes); p.validator.clear(); return SidecarText(p); }()},
      {"already whole", [] { PartialDownload p = Record(kBytes); p.totalBytes = kBytes; return SidecarText(p); }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::wstring destination = ToWide(dir.File("pack_a_1.bin"));
    WriteFileBytes(dir.File("pack_a_1.bin.part"), std::string(kBytes, 'p'));
    if (!c.sidecar.empty()) WriteFileBytes(dir.File("pack_a_1.bin.part.json"), c.sidecar);
    EXPECT_FALSE(TakePartialDownload(destination, destination + L".tmp", kUrl, kNow));
    EXPECT_FALSE(FileExists(dir.File("pack_a_1.bin.part")));
    EXPECT_FALSE(FileExists(dir.File("pack_a_1.bin.part.json")));
    EXPECT_FALSE(FileExists(dir.File("pack_a_1.bin.tmp")));
  }
  // Seven days to the second is still young enough.
  TempDir dir;
  const std::wstring destination = ToWide(dir.File("pack_a_1.bin"));
  WriteFileBytes(dir.File("pack_a_1.bin.part"), std::string(kBytes, 'p'));
  PartialDownload week = Record(kBytes);
  week.savedAt = kNow - kMaxPartAgeSeconds;
  WriteFileBytes(dir.File("pack_a_1.bin.part.json"), SidecarText(week));
  EXPECT_TRUE(TakePartialDownload(destination, destination + L".tmp", kUrl, kNow));
}

}  // namespace
