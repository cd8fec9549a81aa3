/*
 * Checks the text that ends up in crash reports byte for byte: JSON escaping, the writer's
 * separators, line ends and depth limits, the list of archive files, the data file and the
 * one-line crash information. Tests build their input in memory, pass it through the crash code
 * into a temporary folder or a local buffer, and compare the result with literals. Where logged
 * messages are counted, a CrashLogCapture is created before the calls that log. Because whole
 * strings are compared, a changed key, separator or log wording needs the same change here.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "crash/archive_files.h"
#include "crash/crash_data.h"
#include "crash/crash_info_file.h"
#include "crash/crash_log.h"
#include "crash/fixed_text.h"
#include "crash/json_writer.h"
#include "support/crash_log_capture.h"
#include "support/temp_dir.h"

namespace {

// mark_delete isn't assigned here and keeps its default, which the data file test expects to see
// written as false. The texts end up in arrays inside the entry, so it stays valid after the
// arguments are gone.
CrashArchiveFile Record(const char* zipname, const wchar_t* fullpath, uint8_t priority = kPriorityHigh,
                        uint8_t target = kTargetAllDumps) {
  CrashArchiveFile file;
  CopyTextFixed(file.zipname, sizeof(file.zipname), zipname);
  // This size counts wide characters, not bytes. wchar_t takes four bytes on Linux, so a plain
  // sizeof would claim four times the array's real length.
  CopyWideFixed(file.fullpath, sizeof(file.fullpath) / sizeof(wchar_t), fullpath);
  file.priority = priority;
  file.archive_target = target;
  return file;
}

std::string Escaped(const std::string& text) {
  char out[kJsonStringLimit + 1];
  // The string is built from the returned length, so a wrong count shows as missing or extra
  // characters even when the text in the buffer is right.
  size_t n = EscapeJsonString(text.c_str(), out, sizeof(out));
  return std::string(out, n);
}

// Control bytes without a short escape vanish, so 0x1F 0x02 x leaves x alone. Bytes from 0x80 pass
// even where they aren't valid UTF-8, as the lone 0x80 and 0xFF show. A row can't hold a zero
// byte, because Escaped passes c_str() and the input would end there.
TEST(JsonEscaping, Characters) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\"b", "a\\\"b"},
      {"back\\slash", "back\\\\slash"},
      {"a/b", "a\\/b"},
      {"l\nr\rb\bt\tf\f", "l\\nr\\rb\\bt\\tf\\f"},
      {"q\"\t\x01", "q\\\"\\t"},  // other control bytes are dropped
      {"\x1f\x02x", "x"},
      {"caf\xC3\xA9 \x80\xFF", "caf\xC3\xA9 \x80\xFF"},  // bytes from 0x80 are copied
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Escaped(c.in), c.out) << c.in;
}

// The longest result is 4095 characters, and an escape counts as two that must both fit. After
// 4094 letters a quote would need 4096, so the result stops at 4094; after 4093 letters a
// backslash pair ends exactly at 4095 and stays. A lone backslash at the end would escape the
// closing quote of the JSON string and break the file.
TEST(JsonEscaping, CutAtTheLimitNeverLeavesALoneBackslash) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string fill(4094, 'a');
  const Case cases[] = {
      {std::string(5000, 'z'), std::string(4095, 'z')},
      {fill + "\"", fill},                 // the escape pair would be split: its backslash goes too
      {fill + "b\"", fill + "b"},          // fits exactly before the pair
      {std::string(4093, 'a') + "\\", std::string(4093, 'a') + "\\\\"},  // a whole pair at the end stays
      {std::string(4094, 'a') + "\\", std::string(4094, 'a')},
  };
  for (const Case& c : cases) {
    std::string out = Escaped(c.in);
    // Comparing the lengths as well shows an off-by-one as two short numbers beside the dump of
    // two very long strings.
    EXPECT_EQ(out.size(), c.out.size());
    EXPECT_EQ(out, c.out);
  }
}

// Writes with `steps` and returns the file's bytes.
template <typename Steps>
std::string WriteJson(Steps steps) {
  TempDir dir;
  std::string path = dir.File("out.json");
  {
    // The inner block destroys the writer before the file is read back. Finish has already run by
    // then, and DepthLimits expects a single warning for a file left open at some level, so Finish
    // and destruction together must not report twice.
    JsonWriter writer(path.c_str());
    // EXPECT rather than ASSERT, because a fatal gtest assertion can't be used in a function that
    // returns a value. The steps therefore run even if the open failed.
    EXPECT_TRUE(writer.IsOpen());
    steps(writer);
    writer.Finish();
  }
  return ReadFileBytes(path);
}

// The outer braces go through Raw, so the writer doesn't count them as a level, and the first Key
// after them gives a line end without a comma. The numbers don't fit narrower types: 4000000000 is
// too large for a signed 32-bit integer, -9000000000 needs 64 bits, and 18446744073709551615 is
// the largest unsigned 64-bit value.
TEST(JsonWriterOutput, MembersSeparatorsAndTextModeLineEnds) {
  std::string text = WriteJson([](JsonWriter& w) {
    w.Raw("{");
    w.Key("b");
    w.Bool(true);
    w.Key("i");
    w.Int32(-5);
    w.Key("l");
    w.Int64(-9000000000ll);
    w.Key("u");
    w.Uint32(4000000000u);
    w.Key("q");
    w.Uint64(18446744073709551615ull);
    w.Key("f");
    w.Float(0.5f);
    w.Key("s");
    w.String("x\"y");
    w.Key("arr");
    w.OpenLevel('[');
    // An array element has no key, so it needs this call for its line end, while Key brings its
    // own separator. Being the first element, it gets no comma.
    w.Separator();
    w.OpenLevel('{');
    w.Key("k");
    w.Bool(false);
    w.CloseLevel('}');
    w.CloseLevel(']');
    w.Raw("\n}\n");
  });
  EXPECT_EQ(text,
            "{\r\n\"b\": true,\r\n\"i\": -5,\r\n\"l\": -9000000000,\r\n\"u\": 4000000000,\r\n"
            "\"q\": 18446744073709551615,\r\n\"f\": 0.500000,\r\n\"s\": \"x\\\"y\",\r\n\"arr\": [\r\n{\r\n"
            "\"k\": false}]\r\n}\r\n");
}

// Nine opens are accepted, which together with level 0 makes the ten levels of the message. Twelve
// opens leave the depth at 9 and log three errors, one per refused open. The closing warning comes
// once per file, however many levels are still open.
TEST(JsonWriterOutput, DepthLimits) {
  struct Case {
    const char* what;
    int opens;
    int closes;
    unsigned depth;
    size_t limitErrors;
    size_t zeroErrors;
    size_t depthWarnings;
  };
  const Case cases[] = {
      {"balanced", 3, 3, 0, 0, 0, 0},
      {"nine levels fit", 9, 9, 0, 0, 0, 0},
      {"the tenth is refused", 10, 0, 9, 1, 0, 1},
      {"twelve opens", 12, 0, 9, 3, 0, 1},
      {"close at zero", 0, 1, 0, 0, 1, 0},
      {"left open", 2, 0, 2, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CrashLogCapture log;
    // No row expects 99, so the comparison below fails if the steps never ran.
    unsigned depth = 99;
    std::string text = WriteJson([&](JsonWriter& w) {
      for (int i = 0; i < c.opens; ++i) w.OpenLevel('[');
      for (int i = 0; i < c.closes; ++i) w.CloseLevel(']');
      // Read inside the steps, since the writer no longer exists once WriteJson returns.
      depth = w.depth();
    });
    EXPECT_EQ(depth, c.depth);
    // Every bracket is written, refused levels included.
    EXPECT_EQ(text, std::string(c.opens, '[') + std::string(c.closes, ']'));
    EXPECT_EQ(log.Count(kCrashLogError,
                        "Json: Limit of 10 depth levels has been reached. Following values won't be written as long "
                        "as the depth will be too high.\n"),
              c.limitErrors);
    EXPECT_EQ(log.Count(kCrashLogError, "Json: Impossible to decrement the depth level as it is already at 0.\n"),
              c.zeroErrors);
    // Built for rows ending at depth 0 too; these expect a count of zero, so balanced output must
    // not warn.
    std::string warning = "Closing the file with a depth actual to " + std::to_string(c.depth) +
                          " instead of 0. It means that an array or an object is ill-formatted and will break the "
                          "json parsing.\n";
    EXPECT_EQ(log.Count(kCrashLogWarning, warning), c.depthWarnings);
  }
}

TEST(JsonWriterOutput, UnopenableFileIsReported) {
  CrashLogCapture log;
  TempDir dir;
  // The folder "missing" is never created, so the open fails with the system's text for ENOENT.
  std::string path = dir.File("missing/out.json");
  JsonWriter writer(path.c_str());
  EXPECT_FALSE(writer.IsOpen());
  // A write after a failed open must return normally, and the count below shows that it doesn't
  // log the open error again.
  writer.Raw("x");
  EXPECT_EQ(log.Count(kCrashLogError, "JsonWriter::JsonWriter: Errno error: No such file or directory\n"), 1u);
}

// The upper-case entry takes over slot 0, where the first one stood, and replaces the record
// including the spelling of its name. The count stays at 2 and the other entry isn't moved.
TEST(CrashArchiveListing, ReplacesByZipnameIgnoringCase) {
  CrashLogCapture log;
  auto list = std::make_unique<CrashArchiveList>();
  CrashArchiveFile first = Record("vexdownloader.log", L"a.log");
  CrashArchiveFile upper = Record("VEXDOWNLOADER.LOG", L"b.log", kPriorityLow);
  CrashArchiveFile other = Record("info.json", L"i.json");
  EXPECT_TRUE(AddCrashArchiveFile(list.get(), &first));
  EXPECT_TRUE(AddCrashArchiveFile(list.get(), &other));
  EXPECT_TRUE(AddCrashArchiveFile(list.get(), &upper));
  ASSERT_EQ(list->count, 2u);
  EXPECT_STREQ(list->files[0].zipname, "VEXDOWNLOADER.LOG");
  EXPECT_EQ(std::wstring(list->files[0].fullpath), L"b.log");
  EXPECT_EQ(list->files[0].priority, kPriorityLow);
  EXPECT_FALSE(AddCrashArchiveFile(list.get(), nullptr));
  EXPECT_EQ(log.Count(kCrashLogError, "The given crashFile parameter can't be equal to nullptr.\n"), 1u);
}

// Fullness is decided before a same-named entry is considered: FILE3 would match file3 and need no
// new slot, yet it is refused and slot 3 keeps its old path. An entry can therefore be updated
// only while the list has room.
TEST(CrashArchiveListing, FullListRefusesNewAndReplacement) {
  CrashLogCapture log;
  auto list = std::make_unique<CrashArchiveList>();
  for (int i = 0; i < 50; ++i) {
    CrashArchiveFile file = Record(("file" + std::to_string(i)).c_str(), L"p");
    ASSERT_TRUE(AddCrashArchiveFile(list.get(), &file));
  }
  CrashArchiveFile extra = Record("file50", L"p");
  CrashArchiveFile again = Record("FILE3", L"q");
  EXPECT_FALSE(AddCrashArchiveFile(list.get(), &extra));
  EXPECT_FALSE(AddCrashArchiveFile(list.get(), &again));
  EXPECT_EQ(list->count, 50u);
  EXPECT_EQ(std::wstring(list->files[3].fullpath), L"p");
  EXPECT_EQ(log.Count(kCrashLogError,
                      "Archive file: Maximum number of files reached (50). Can't add 'file50' to the crash files\n"),
            1u);
}

// Tests the upper end of both ranges, 5 for priorities and 2 for targets, and the first number
// beyond each, which must give a readable text rather than a null pointer or a read past a table.
TEST(CrashArchiveListing, EnumerationNames) {
  EXPECT_STREQ(CrashArchivePriorityName(0), "mandatory");
  EXPECT_STREQ(CrashArchivePriorityName(5), "very_low");
  EXPECT_STREQ(CrashArchivePriorityName(6), "invalid priority");
  EXPECT_STREQ(CrashArchiveTargetName(2), "fulldump_only");
  EXPECT_STREQ(CrashArchiveTargetName(3), "invalid archive target");
}

TEST(CrashDataFile, ThisSystemsFileAtAFault) {
  CrashLogCapture log;
  TempDir dir;
  auto data = std::make_unique<CrashDataSlots>();
  auto list = std::make_unique<CrashArchiveList>();
  SetCrashDataUint64(data.get(), kDataKeySessionId, 1234567890123ull);
  SetCrashDataText(data.get(), kDataKeyGameExe, "vexdownloader");
  CrashArchiveFile logFile = Record("vexdownloader.log", L"vexdownloader.log");
  // The accented e is one wide character here and must come out as the two UTF-8 bytes C3 A9,
  // while each slash gets a backslash in front.
  CrashArchiveFile info = Record("info.json", L"/r/\u00E9t\u00E9/info.json", kPriorityMandatory);
  AddCrashArchiveFile(list.get(), &logFile);
  AddCrashArchiveFile(list.get(), &info);
  std::string path = dir.File("datafile.json");
  ASSERT_TRUE(WriteCrashDataFile(path.c_str(), *data, *list));
  EXPECT_EQ(ReadFileBytes(path),
            "{\r\n"
            "\"session_id\": 1234567890123,\r\n"
            "\"dcontext_gameexe\": \"vexdownloader\",\r\n"
            "\"crashfiles\": [\r\n"
            "{\r\n\"zipname\": \"vexdownloader.log\",\r\n\"fullpath\": \"vexdownloader.log\",\r\n"
            "\"mark_delete\": false,\r\n\"archive_target\": \"all_dumps\",\r\n\"priority\": \"high\"},\r\n"
            "{\r\n\"zipname\": \"info.json\",\r\n\"fullpath\": \"\\/r\\/\xC3\xA9t\xC3\xA9\\/info.json\",\r\n"
            "\"mark_delete\": false,\r\n\"archive_target\": \"all_dumps\",\r\n\"priority\": \"mandatory\"}]\r\n"
            "}\r\n");
  size_t unsetNotes = 0;
  for (const auto& [level, message] : log.messages()) {
    unsetNotes += (level == kCrashLogNote && message.find("hasn't been initialized by the engine.") != std::string::npos);
  }
  // One note per key without a value. A key added to the data slots changes this number unless the
  // test sets it.
  EXPECT_EQ(unsetNotes, 32u);
  EXPECT_EQ(log.Count(kCrashLogNote, "The key [build_machine] hasn't been initialized by the engine.\n"), 1u);
}

// A text under a numeric key costs that one member, not the file: the write still returns true.
// The dropped key leaves no separator behind either, since crashfiles follows the brace without a
// comma.
TEST(CrashDataFile, MistypedValueIsReportedAndLeftOut) {
  CrashLogCapture log;
  TempDir dir;
  auto data = std::make_unique<CrashDataSlots>();
  auto list = std::make_unique<CrashArchiveList>();
  SetCrashDataText(data.get(), kDataKeySessionId, "not a number");
  std::string path = dir.File("datafile.json");
  ASSERT_TRUE(WriteCrashDataFile(path.c_str(), *data, *list));
  EXPECT_EQ(ReadFileBytes(path), "{\r\n\"crashfiles\": []\r\n}\r\n");
  EXPECT_EQ(log.Count(kCrashLogError, "The type of [session_id] doesn't correspond to its definition\n"), 1u);
}

TEST(CrashDataFile, UncreatableFileWarns) {
  CrashLogCapture log;
  TempDir dir;
  auto data = std::make_unique<CrashDataSlots>();
  auto list = std::make_unique<CrashArchiveList>();
  // The folder "gone" doesn't exist and the write isn't expected to create it, so a caller needs
  // the folder in place first.
  std::string path = dir.File("gone/datafile.json");
  EXPECT_FALSE(WriteCrashDataFile(path.c_str(), *data, *list));
  EXPECT_EQ(log.Count(kCrashLogWarning, "Failed to create the file [" + path + "].\n"), 1u);
}

// The time fields after the year hold the distinct values 3 to 8, so swapped fields would show in
// crash_time. A signed format would print this session id as -1, and 0xC0000005, the Windows
// access violation code, must appear as the unsigned 3221225477, not as a negative number.
TEST(CrashInfoLine, SampleAccessViolation) {
  CrashInfoValues values;
  values.changelist = 123456;
  values.utcTime = {2026, 3, 4, 5, 6, 7, 8};
  values.sessionId = 18446744073709551615ull;
  values.executableName = "vexdownloader";
  values.exceptionCode = 0xC0000005u;
  values.lastError = 2;
  char line[1024];
  size_t n = FormatCrashInfoLine(line, sizeof(line), values);
  EXPECT_EQ(std::string(line, n),
            "{\"changelist\":123456,\"project\":\"hlr\",\"platform\":\"pc\",\"service_name\":\"vexdownloader\","
            "\"crash_time\":\"2026-03-04 05:06:07(008ms) UTC\",\"mote_session_id\":18446744073709551615,"
            "\"executable_name\":\"vexdownloader\",\"exception_code\":3221225477,\"win32_last_error\":2}");
}

// The first buffer has room for five bytes and a terminator. The letters a and b take two, the
// accented e two more, and the euro sign needs three where one is left, so four bytes are written.
// Cutting inside a character would leave invalid UTF-8.
TEST(FixedText, WideToUtf8CutsAtWholeCharacters) {
  char out[6];
  EXPECT_EQ(WideToUtf8Fixed(out, sizeof(out), L"ab\u00E9\u20AC"), 4u);  // the euro sign does not fit
  EXPECT_EQ(std::string(out), "ab\xC3\xA9");
  char big[16];
  // This character is one wchar_t on Linux and a surrogate pair on Windows; both must give the
  // same four bytes.
  WideToUtf8Fixed(big, sizeof(big), L"\U0001F600");
  EXPECT_EQ(std::string(big), "\xF0\x9F\x98\x80");
  EXPECT_TRUE(EqualsIgnoringAsciiCase("Info.JSON", "info.json"));
  // A name that is a prefix of the other must not match, so the comparison has to consider the end
  // of both strings.
  EXPECT_FALSE(EqualsIgnoringAsciiCase("info.json", "info.jso"));
}

}  // namespace
