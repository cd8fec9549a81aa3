/*
 * Follows a download configuration from the bytes on disk to the runtime entries, one stage at a
 * time. ReadDownloadConfiguration is given broken files and a faulty file system and must return
 * an error with a kind, an exact message and the path. ParseDownloadConfiguration is given text
 * directly, to check field values, defaults and values of the wrong type. BuildRuntimeEntries then
 * makes entries that refer to the parsed records, and LoadDownloadConfiguration joins the stages,
 * fills a ProcessingContext and logs one line on failure. Most inputs are derived from one valid
 * entry by adding or cutting members, so its exact text matters to the helpers.
 */
#include "config/download_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line_options.h"
#include "app/processing_context.h"
#include "log/text.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace {

// Every required field, valid.
const std::string kValidEntry =
    R"({"project":"P","gvsURL":"https://gvs.test/","configId":"cfg","basefilename":"base",)"
    R"("vexRestrict":"r","engineVersion":"1.0","versionVariable":"ver","cdnURL":"https://cdn.test/"})";

// Replaces the closing brace with a comma, the extra members and a new brace. The extras therefore
// come last, and since the first of two equal keys counts, a required key cannot be overridden
// this way; it has to be cut out first.
std::string Entry(const std::string& extraMembers) {
  std::string entry = kValidEntry;
  entry.pop_back();
  return entry + "," + extraMembers + "}";
}

std::string Root(const std::string& elements) { return R"({"downloadsubconfigs":[)" + elements + "]}"; }

// A file's contents and the error they must give. The message is compared in full, so a change of
// wording in the loader has to be made here as well.
struct ErrorCase {
  const char* name;
  std::string text;
  ConfigErrorKind kind;
  std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ConfigErrorTest : public testing::TestWithParam<ErrorCase> {};

// The text is written as raw bytes to a real file, so that byte order marks, zero bytes and
// invalid UTF-8 reach the loader unchanged.
TEST_P(ConfigErrorTest, ReportsKindAndMessage) {
  const ErrorCase& c = GetParam();
  TempDir dir;
  std::string path = dir.File("vexconfig.json");
  WriteFileBytes(path, c.text);
  DownloadConfigResult result = ReadDownloadConfiguration(path);
  // get_if gives null when the variant holds the parsed records, which here means that a broken
  // file was accepted.
  const ConfigLoadError* error = std::get_if<ConfigLoadError>(&result);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, c.kind);
  EXPECT_EQ(error->message, c.message);
  EXPECT_EQ(error->filePath, path);
}

// One message covers a root that is not an object, an absent key and a value that is not an array.
// Its kind is ParseError even though the JSON itself is well formed.
const char* const kMissingArray = "Missing or invalid 'downloadsubconfigs' array";

// A required field that is absent, empty or not a string gives the same message. The index is the
// element's position in the array, counted from 0.
std::string Required(size_t index, const char* key) {
  return "downloadsubconfigs[" + std::to_string(index) + "]: required field '" + key + "' is missing or empty";
}

// Cuts one "key":"value" member out of the valid entry. It searches for the next quote to find the
// end of the value, so the values in kValidEntry must not contain escaped quotes, and the key must
// exist.
std::string WithoutKey(const char* key) {
  std::string entry = kValidEntry;
  std::string needle = std::string("\"") + key + "\":\"";
  size_t at = entry.find(needle);
  size_t end = entry.find('"', at + needle.size()) + 1;
  // The comma after the member goes with it. For "project" this removes the 14 characters of
  // "project":"P", and leaves the next key right behind the opening brace, where callers insert
  // their own members at position 1.
  if (entry[end] == ',') ++end;
  entry.erase(at, end - at);
  // The last member, cdnURL, has no comma after it, so the one before it is left in front of the
  // closing brace. It has to go, or the case would fail as a trailing comma and not as a missing
  // field.
  if (entry[entry.size() - 2] == ',') entry.erase(entry.size() - 2, 1);
  return entry;
}

// Parse errors come first, then a missing array, then invalid elements. Cases that call replace on
// the result of Entry take the position from kValidEntry, which works because Entry changes
// nothing before the closing brace. The text with a zero byte in it is given its length, 36, since
// a plain literal would end at that byte. Where several things are wrong, the case fixes which one
// is reported: the first bad element, and in it the first bad field in checking order.
std::vector<ErrorCase> ErrorCases() {
  std::vector<ErrorCase> cases = {
      {"EmptyFile", "", ConfigErrorKind::ParseError, "The document is empty."},
      {"OnlyBlanks", " \r\n\t", ConfigErrorKind::ParseError, "The document is empty."},
      {"ByteOrderMark", "\xEF\xBB\xBF" + Root(""), ConfigErrorKind::ParseError, "Invalid value."},
      {"Comment", "/* c */" + Root(""), ConfigErrorKind::ParseError, "Invalid value."},
      {"TrailingCommaInArray", R"({"downloadsubconfigs":[)" + kValidEntry + ",]}", ConfigErrorKind::ParseError,
       "Invalid value."},
      {"TrailingCommaInObject", R"({"downloadsubconfigs":[],})", ConfigErrorKind::ParseError,
       "Missing a name for object member."},
      {"MissingComma", R"({"a":1 "downloadsubconfigs":[]})", ConfigErrorKind::ParseError,
       "Missing a comma or '}' after an object member."},
      {"MissingColon", R"({"downloadsubconfigs" []})", ConfigErrorKind::ParseError,
       "Missing a colon after a name of object member."},
      {"TextAfterRoot", Root("") + " x", ConfigErrorKind::ParseError,
       "The document root must not be followed by other values."},
      {"UnclosedString", R"({"downloadsubconfigs)", ConfigErrorKind::ParseError,
       "Missing a closing quotation mark in string."},
      {"BadEscape", R"({"a":"\q"})", ConfigErrorKind::ParseError, "Invalid escape character in string."},
      {"DeepNesting", std::string(100000, '['), ConfigErrorKind::ParseError, "Invalid value."},
      // The file is strict UTF-8, in ignored members and keys too.
      {"Latin1InAString", Root(Entry("\"projectDirectory\":\"/games/caf\xe9\"")), ConfigErrorKind::ParseError,
       "Invalid encoding in string."},
      {"TruncatedSequenceInAKey", Root(Entry("\"x\xe2\x82\":1")), ConfigErrorKind::ParseError,
       "Invalid encoding in string."},
      {"OverlongFormInAnIgnoredMember", "{\"note\":\"\xc0\xaf\"," + Root("").substr(1), ConfigErrorKind::ParseError,
       "Invalid encoding in string."},
      // The file ends inside a character: the check must stop at the end.
      {"CutInsideACharacterAtTheEnd", R"({"downloadsubconfigs":[],"x":")" "\xf0", ConfigErrorKind::ParseError,
       "Invalid encoding in string."},
      {"CutInsideACharacterBeforeANul", std::string(R"({"downloadsubconfigs":[],"x":")" "\xe2\0\x82\xac\"}", 36),
       ConfigErrorKind::ParseError, "Invalid encoding in string."},
      {"EncodedSurrogate", Root(Entry("\"cdnURL\":\"https://c/\xed\xa0\x80\"")), ConfigErrorKind::ParseError,
       "Invalid encoding in string."},
      {"RootArray", "[" + kValidEntry + "]", ConfigErrorKind::ParseError, kMissingArray},
      {"RootString", "\"downloadsubconfigs\"", ConfigErrorKind::ParseError, kMissingArray},
      {"NoArrayMember", R"({"other":[]})", ConfigErrorKind::ParseError, kMissingArray},
      {"ArrayIsObject", R"({"downloadsubconfigs":{}})", ConfigErrorKind::ParseError, kMissingArray},
      {"KeyCaseMatters", R"({"DownloadSubConfigs":[]})", ConfigErrorKind::ParseError, kMissingArray},
      {"FirstDuplicateCounts", R"({"downloadsubconfigs":{},"downloadsubconfigs":[]})", ConfigErrorKind::ParseError,
       kMissingArray},
      {"ElementNotObject", Root("42"), ConfigErrorKind::ValidateError, Required(0, "project")},
      {"EmptyObject", Root("{}"), ConfigErrorKind::ValidateError, Required(0, "project")},
      {"SecondElementInvalid", Root(kValidEntry + ",{}"), ConfigErrorKind::ValidateError, Required(1, "project")},
      {"FirstInvalidStopsReading", Root(kValidEntry + "," + kValidEntry + ",[],{}"), ConfigErrorKind::ValidateError,
       Required(2, "project")},
      {"ProjectBeforeCdnUrl", Root(R"({"gvsURL":"g","configId":"c","basefilename":"b","vexRestrict":"r",)"
                                   R"("engineVersion":"e","versionVariable":"v"})"),
       ConfigErrorKind::ValidateError, Required(0, "project")},
      {"RequiredNotString", Root(Entry(R"("project":5)").replace(kValidEntry.find("\"project\":\"P\","), 14, "")),
       ConfigErrorKind::ValidateError, Required(0, "project")},
      {"RequiredEmptyString", Root(Entry(R"("x":1)").replace(kValidEntry.find("\"P\""), 3, "\"\"")),
       ConfigErrorKind::ValidateError, Required(0, "project")},
      {"RequiredCutAtNul", Root(WithoutKey("project").insert(1, R"("project":"\u0000abc",)")),
       ConfigErrorKind::ValidateError, Required(0, "project")},
      {"FirstDuplicateKeyCounts", Root(WithoutKey("cdnURL").insert(1, R"("cdnURL":"","cdnURL":"https://c/",)")),
       ConfigErrorKind::ValidateError, Required(0, "cdnURL")},
      {"BuildVersionFormatMissing", Root(Entry(R"("buildVersionVariable":"bv")")), ConfigErrorKind::ValidateError,
       "downloadsubconfigs[0]: 'buildVersionFormat' is required when 'buildVersionVariable' is set"},
      {"BuildVersionFormatNotString", Root(Entry(R"("buildVersionVariable":"bv","buildVersionFormat":7)")),
       ConfigErrorKind::ValidateError,
       "downloadsubconfigs[0]: 'buildVersionFormat' is required when 'buildVersionVariable' is set"},
  };
  // Each required key on its own, in checking order.
  for (const char* key : {"project", "gvsURL", "configId", "basefilename", "vexRestrict", "engineVersion",
                          "versionVariable", "cdnURL"}) {
    // A valid entry stands in front, so the error must name index 1, which shows that the position
    // is counted and not fixed at 0. The key itself serves as the case name.
    cases.push_back({key, Root(kValidEntry + "," + WithoutKey(key)), ConfigErrorKind::ValidateError,
                     Required(1, key)});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigErrorTest, testing::ValuesIn(ErrorCases()),
                         [](const testing::TestParamInfo<ErrorCase>& info) {
                           // The names written by hand start with a capital, which sorts before
                           // "a" in ASCII, while the keys start with a small letter. So "project"
                           // becomes "Missing_project" and "EmptyFile" stays as it is.
                           std::string name = info.param.name;
                           return name.substr(0, 1) >= "a" ? "Missing_" + name : name;
                         });

// The codes are those of Win32: 2 for a file that is not there, 3 for a folder on the way that is
// not there, and 5 for opening a folder as if it were a file.
TEST(ReadDownloadConfiguration, MissingFileAndMissingFolderGiveTheirCodes) {
  TempDir dir;
  struct Case {
    std::string path;
    const char* message;
  } cases[] = {
      {dir.File("absent.json"), "CreateFileW failed with error 2"},
      {dir.File("no-such-folder/vexconfig.json"), "CreateFileW failed with error 3"},
      {dir.path(), "CreateFileW failed with error 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DownloadConfigResult result = ReadDownloadConfiguration(c.path);
    const ConfigLoadError* error = std::get_if<ConfigLoadError>(&result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, ConfigErrorKind::IOError);
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(error->filePath, c.path);
  }
}

TEST(ReadDownloadConfiguration, FileLockedForWritingIsASharingViolation) {
  TempDir dir;
  std::string path = dir.File("vexconfig.json");
  WriteFileBytes(path, Root(""));
  // The handle shares nothing and stays open until the end of the test, so the loader's own open
  // must fail with 32, the sharing violation. Closing it before the read would let the load
  // succeed.
  std::unique_ptr<platform::File> writer = platform::Files().Open(
      ToWide(path), platform::FileAccess::kWrite, platform::FileShare::kNone, platform::FileDisposition::kOpenExisting);
  ASSERT_NE(writer, nullptr);
  DownloadConfigResult result = ReadDownloadConfiguration(path);
  const ConfigLoadError* error = std::get_if<ConfigLoadError>(&result);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "CreateFileW failed with error 32");
}

// A file system whose files fail their size or read calls.
class FaultyFiles final : public platform::FileSystem {
 public:
  // kSize makes the size query fail, kRead makes the read fail, and kShortRead lets the read
  // succeed with one byte too few.
  enum class Fault { kSize, kRead, kShortRead };
  FaultyFiles(Fault fault, std::string contents) : fault_(fault), contents_(std::move(contents)) {}

  // The path and the modes are ignored, so any name opens and no file has to exist on disk. Each
  // call returns a new file with its own copy of the contents.
  std::unique_ptr<platform::File> Open(const std::wstring&, platform::FileAccess, platform::FileShare,
                                       platform::FileDisposition) override {
    return std::make_unique<FaultyFile>(fault_, contents_);
  }
  // Apart from Open, the operations report failure or return nothing.
  bool Move(const std::wstring&, const std::wstring&) override { return false; }
  bool Delete(const std::wstring&) override { return false; }
  std::optional<platform::FileAttributes> Attributes(const std::wstring&) override { return std::nullopt; }
  bool CreateDirectory(const std::wstring&) override { return false; }
  bool RemoveDirectory(const std::wstring&) override { return false; }
  std::optional<std::vector<platform::DirectoryEntry>> ListDirectory(const std::wstring&) override {
    return std::nullopt;
  }

 private:
  class FaultyFile final : public platform::File {
   public:
    FaultyFile(Fault fault, const std::string& contents) : fault_(fault), contents_(contents) {}
    // No read position is kept: each call copies from the start of the contents. This suits a
    // reader that takes the whole file in one call, but not one that reads in a loop.
    bool Read(void* buffer, uint32_t size, uint32_t* bytesRead) override {
      *bytesRead = 0;
      // The error code is set before returning, as a real failed call would leave it; the expected
      // message ends in this code, 1117.
      if (fault_ == Fault::kRead) {
        platform::SetLastError(platform::kErrorIoDevice);
        return false;
      }
      uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(contents_.size()));
      // The call still returns true but delivers one byte less than Size has announced, so only a
      // comparison of the two lengths can reveal the fault.
      if (fault_ == Fault::kShortRead && n > 0) --n;
      std::memcpy(buffer, contents_.data(), n);
      *bytesRead = n;
      // Clearing the last error makes the message for the short read predictable: it ends in
      // "error 0", whatever an earlier call left behind.
      platform::SetLastError(platform::kErrorSuccess);
      return true;
    }
    bool Write(const void*, uint32_t, uint32_t*) override { return false; }
    std::optional<uint64_t> Size() override {
      // Only this fault affects the size. The other two report the full length, so that the loader
      // gets as far as reading.
      if (fault_ == Fault::kSize) {
        platform::SetLastError(platform::kErrorAccessDenied);
        return std::nullopt;
      }
      return contents_.size();
    }
    bool Sync() override { return true; }

   private:
    Fault fault_;
    std::string contents_;
  };

  Fault fault_;
  std::string contents_;
};

TEST(ReadDownloadConfiguration, SizeAndReadFailuresAreIoErrors) {
  struct Case {
    FaultyFiles::Fault fault;
    const char* message;
  } cases[] = {
      {FaultyFiles::Fault::kSize, "GetFileSize failed with error 5"},
      {FaultyFiles::Fault::kRead, "ReadFile failed with error 1117"},
      {FaultyFiles::Fault::kShortRead, "ReadFile failed with error 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FaultyFiles files(c.fault, Root(kValidEntry));
    platform::SetFileSystemForTesting(&files);
    DownloadConfigResult result = ReadDownloadConfiguration("cfg.json");
    // The real file system is put back before the first assertion. A failing ASSERT leaves the
    // function at once, and the global pointer would then refer to the destroyed local object.
    platform::SetFileSystemForTesting(nullptr);
    const ConfigLoadError* error = std::get_if<ConfigLoadError>(&result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, ConfigErrorKind::IOError);
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(error->filePath, "cfg.json");
  }
}

// Parses a text that is expected to be valid. On an error it records a failure and returns an
// empty list, but the calling test goes on, so callers must check the size with ASSERT before they
// use an element.
std::vector<DownloadSubConfig> ParseOk(const std::string& text) {
  DownloadConfigResult result = ParseDownloadConfiguration(text, "x.json");
  const ConfigLoadError* error = std::get_if<ConfigLoadError>(&result);
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    return {};
  }
  return std::get<std::vector<DownloadSubConfig>>(result);
}

// An array without elements is valid, unlike a missing array, and other members of the root object
// are ignored.
TEST(ParseDownloadConfiguration, EmptyArrayIsSuccessWithoutRecords) {
  EXPECT_TRUE(ParseOk(Root("")).empty());
  EXPECT_TRUE(ParseOk(R"({"other":1,"downloadsubconfigs":[]})").empty());
}

TEST(ParseDownloadConfiguration, ReadsEveryFieldInArrayOrder) {
  std::string full =
      R"({"project":"Proj","projectDirectory":"C:\\Games\\Ridge","gvsURL":"https://gvs/","configId":"cid",)"
      R"("gvsGroupID":"grp","gvsTimeoutMilliseconds":1,"gvsConnectTimeoutMilliseconds":2,)"
      R"("cdnURL":"https://cdn/\u00e9","fileTimeoutMilliseconds":3,"fileConnectTimeoutMilliseconds":4294967295,)"
      R"("basefilename":"bf","vexRestrict":"vr","engineVersion":"ev","versionVariable":"vv",)"
      R"("killswitchVariable":"kv","telemetrySamplingVariable":"tv","buildVersionVariable":"bvv",)"
      R"("buildVersionFormat":"bvf","unknownKey":true})";
  std::vector<DownloadSubConfig> configs = ParseOk(Root(full + "," + kValidEntry));
  ASSERT_EQ(configs.size(), 2u);
  const DownloadSubConfig& c = configs[0];
  EXPECT_EQ(c.project, "Proj");
  EXPECT_EQ(c.projectDirectory, L"C:\\Games\\Ridge");
  EXPECT_EQ(c.gvsURL, "https://gvs/");
  EXPECT_EQ(c.configId, "cid");
  EXPECT_EQ(c.gvsGroupID, "grp");
  EXPECT_EQ(c.gvsTimeoutMilliseconds, 1u);
  EXPECT_EQ(c.gvsConnectTimeoutMilliseconds, 2u);
  EXPECT_EQ(c.cdnURL, L"https://cdn/\u00e9");
  EXPECT_EQ(c.fileTimeoutMilliseconds, 3u);
  EXPECT_EQ(c.fileConnectTimeoutMilliseconds, 4294967295u);
  EXPECT_EQ(c.basefilename, "bf");
  EXPECT_EQ(c.vexRestrict, "vr");
  EXPECT_EQ(c.engineVersion, "ev");
  EXPECT_EQ(c.versionVariable, "vv");
  EXPECT_EQ(c.killswitchVariable, "kv");
  EXPECT_EQ(c.telemetrySamplingVariable, "tv");
  EXPECT_EQ(c.buildVersionVariable, "bvv");
  EXPECT_EQ(c.buildVersionFormat, "bvf");

  // The second record gives only the required fields. It must show the defaults, so nothing may
  // carry over from the full record before it.
  const DownloadSubConfig& d = configs[1];
  EXPECT_EQ(d.project, "P");
  EXPECT_TRUE(d.projectDirectory.empty());
  EXPECT_TRUE(d.gvsGroupID.empty());
  EXPECT_EQ(d.gvsTimeoutMilliseconds, 2000u);
  EXPECT_EQ(d.gvsConnectTimeoutMilliseconds, 2000u);
  EXPECT_EQ(d.fileTimeoutMilliseconds, 20000u);
  EXPECT_EQ(d.fileConnectTimeoutMilliseconds, 2000u);
  EXPECT_TRUE(d.killswitchVariable.empty());
  EXPECT_TRUE(d.buildVersionFormat.empty());
}

// A value of another JSON type than the key's counts as absent.
struct MismatchCase {
  const char* name;
  const char* member;
  // Tells whether the parsed record has the expected value. A function is used because the cases
  // look at fields of different types.
  std::function<bool(const DownloadSubConfig&)> holds;
};

void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.name; }

class TypeMismatchTest : public testing::TestWithParam<MismatchCase> {};

// The record must still load: a wrong type in an optional member is no error, whereas the same in
// a required field rejects the whole file.
TEST_P(TypeMismatchTest, KeepsTheDefault) {
  std::vector<DownloadSubConfig> configs = ParseOk(Root(Entry(GetParam().member)));
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_TRUE(GetParam().holds(configs[0]));
}

// Not all of these are wrong types. Zero is a valid timeout and must not be replaced by the
// default, and of two equal keys the first counts, so 7 wins over 8. 100.0 is refused although it
// is a whole number, because it is written as a floating-point value, and 4294967296 is one more
// than 32 bits can hold. A buildVersionVariable that is not a string counts as unset, so no format
// is required.
INSTANTIATE_TEST_SUITE_P(
    Values, TypeMismatchTest,
    testing::ValuesIn(std::vector<MismatchCase>{
        {"TimeoutAsString", R"("gvsTimeoutMilliseconds":"5000")",
         [](const DownloadSubConfig& c) { return c.gvsTimeoutMilliseconds == 2000; }},
        {"TimeoutZeroAccepted", R"("gvsTimeoutMilliseconds":0)",
         [](const DownloadSubConfig& c) { return c.gvsTimeoutMilliseconds == 0; }},
        {"TimeoutNegative", R"("gvsConnectTimeoutMilliseconds":-1)",
         [](const DownloadSubConfig& c) { return c.gvsConnectTimeoutMilliseconds == 2000; }},
        {"TimeoutFraction", R"("fileTimeoutMilliseconds":1.5)",
         [](const DownloadSubConfig& c) { return c.fileTimeoutMilliseconds == 20000; }},
        {"TimeoutWholeDouble", R"("fileTimeoutMilliseconds":100.0)",
         [](const DownloadSubConfig& c) { return c.fileTimeoutMilliseconds == 20000; }},
        {"TimeoutTooLarge", R"("fileConnectTimeoutMilliseconds":4294967296)",
         [](const DownloadSubConfig& c) { return c.fileConnectTimeoutMilliseconds == 2000; }},
        {"TimeoutBool", R"("gvsTimeoutMilliseconds":true)",
         [](const DownloadSubConfig& c) { return c.gvsTimeoutMilliseconds == 2000; }},
        {"OptionalStringAsNumber", R"("gvsGroupID":12)",
         [](const DownloadSubConfig& c) { return c.gvsGroupID.empty(); }},
        {"DirectoryAsArray", R"("projectDirectory":["a"])",
         [](const DownloadSubConfig& c) { return c.projectDirectory.empty(); }},
        {"KillswitchNull", R"("killswitchVariable":null)",
         [](const DownloadSubConfig& c) { return c.killswitchVariable.empty(); }},
        {"StringCutAtNul", R"("telemetrySamplingVariable":"ab\u0000cd")",
         [](const DownloadSubConfig& c) { return c.telemetrySamplingVariable == "ab"; }},
        {"BuildVariableNotStringNeedsNoFormat", R"("buildVersionVariable":1)",
         [](const DownloadSubConfig& c) { return c.buildVersionVariable.empty(); }},
        {"FirstDuplicateTimeout", R"("gvsTimeoutMilliseconds":7,"gvsTimeoutMilliseconds":8)",
         [](const DownloadSubConfig& c) { return c.gvsTimeoutMilliseconds == 7; }},
        {"KeyCaseMatters", R"("GvsTimeoutMilliseconds":7)",
         [](const DownloadSubConfig& c) { return c.gvsTimeoutMilliseconds == 2000; }},
    }),
    [](const testing::TestParamInfo<MismatchCase>& info) { return info.param.name; });

TEST(BuildRuntimeEntries, OnePerRecordReferringToIt) {
  std::vector<DownloadSubConfig> configs = ParseOk(Root(kValidEntry + "," + kValidEntry));
  std::vector<DynamicRuntimeEntry> entries = BuildRuntimeEntries(configs);
  ASSERT_EQ(entries.size(), 2u);
  for (size_t i = 0; i < entries.size(); ++i) {
    // The addresses are compared, not the contents: both records are equal, so a copy or a mix-up
    // would otherwise go unnoticed. It also means that the vector of records must stay alive and
    // must not reallocate while the entries are in use.
    EXPECT_EQ(&entries[i].config, &configs[i]);
    // A new entry holds no request id, variables, version or mismatch yet, and its sampling starts
    // at 100 percent.
    EXPECT_FALSE(entries[i].gvsRequestId);
    EXPECT_FALSE(entries[i].gvsVariables);
    EXPECT_FALSE(entries[i].version);
    EXPECT_FALSE(entries[i].buildVersionMismatch);
    EXPECT_EQ(entries[i].standardGroup.kind, kGroupStandard);
    EXPECT_EQ(entries[i].devGroup.kind, kGroupDev);
    EXPECT_EQ(entries[i].samplingPercent, 100u);
  }
}

// LoadDownloadConfiguration resolves relative paths against the current
// directory, so these tests run inside a temporary one.
class LoadDownloadConfigurationTest : public testing::Test {
 protected:
  void SetUp() override {
    // The old directory is saved before the change, so that TearDown has something to return to
    // even if the change fails.
    previous_ = platform::CurrentDirectory();
    ASSERT_TRUE(platform::SetCurrentDirectory(dir_.wpath()));
  }
  // This runs before dir_ is destroyed. Windows does not remove a folder that is a process's
  // current directory, so the order matters for the clean-up.
  void TearDown() override { platform::SetCurrentDirectory(previous_); }

  TempDir dir_;
  std::wstring previous_;
};

// With no configFile option set, the loader takes vexconfig.json from the current directory, which
// is empty here.
TEST_F(LoadDownloadConfigurationTest, MissingDefaultFileIsOneJsonErrorLine) {
  ProcessingContext context;
  CommandLineOptions options;
  // The mark is taken just before the call, so that only lines logged after it are compared. Lines
  // of the NETWORK category are left out.
  size_t mark = logcapture::Mark();
  EXPECT_FALSE(LoadDownloadConfiguration(context, options));
  EXPECT_EQ(logcapture::LinesWithout(mark, "NETWORK"),
            std::vector<std::string>{"[  ERROR][       JSON]: Failed to load download configuration from "
                                     "'vexconfig.json': [IOError] CreateFileW failed with error 2"});
  EXPECT_TRUE(context.configs.empty());
  EXPECT_TRUE(context.entries.empty());
}

// The same context is loaded twice. After the second, failed load both lists must be empty, so
// that no entry is left referring to a record that is gone.
TEST_F(LoadDownloadConfigurationTest, FailureDropsAnEarlierConfiguration) {
  WriteFileBytes(dir_.File("vexconfig.json"), Root(kValidEntry));
  ProcessingContext context;
  CommandLineOptions options;
  ASSERT_TRUE(LoadDownloadConfiguration(context, options));
  ASSERT_EQ(context.entries.size(), 1u);

  WriteFileBytes(dir_.File("vexconfig.json"), Root("{}"));
  // Taken after the first load, so that only the output of the second one is compared.
  size_t mark = logcapture::Mark();
  EXPECT_FALSE(LoadDownloadConfiguration(context, options));
  EXPECT_EQ(logcapture::LinesWithout(mark, "NETWORK"),
            std::vector<std::string>{"[  ERROR][       JSON]: Failed to load download configuration from "
                                     "'vexconfig.json': [ValidateError] " +
                                     Required(0, "project")});
  EXPECT_TRUE(context.configs.empty());
  EXPECT_TRUE(context.entries.empty());
}

TEST_F(LoadDownloadConfigurationTest, ConfigFileOptionIsUsedAsGiven) {
  platform::Files().CreateDirectory(ToWide(dir_.File("sub")));
  WriteFileBytes(dir_.File("sub/other.json"), Root(kValidEntry + "," + kValidEntry));
  // The default file is made unreadable as JSON on purpose: if the loader looked at it in spite of
  // the option, the load would fail.
  WriteFileBytes(dir_.File("vexconfig.json"), "not json");
  ProcessingContext context;
  CommandLineOptions options;
  options.configFile = "sub/other.json";
  size_t mark = logcapture::Mark();
  ASSERT_TRUE(LoadDownloadConfiguration(context, options));
  EXPECT_TRUE(logcapture::LinesWithout(mark, "NETWORK").empty());
  ASSERT_EQ(context.configs.size(), 2u);
  ASSERT_EQ(context.entries.size(), 2u);
  // The entries must refer to the records held by the context itself, not to a temporary list made
  // during loading.
  EXPECT_EQ(&context.entries[1].config, &context.configs[1]);

  // The default file still exists, but a missing file named by the option is an error and the
  // loader does not fall back. The message shows the relative path just as it was given.
  options.configFile = "sub/absent.json";
  mark = logcapture::Mark();
  EXPECT_FALSE(LoadDownloadConfiguration(context, options));
  EXPECT_EQ(logcapture::LinesWithout(mark, "NETWORK"),
            std::vector<std::string>{"[  ERROR][       JSON]: Failed to load download configuration from "
                                     "'sub/absent.json': [IOError] CreateFileW failed with error 2"});
}

// The configuration's path is bytes: the error line shows bytes that are
// not UTF-8 as U+FFFD.
TEST_F(LoadDownloadConfigurationTest, ConfigFileNamedInLatin1IsNamedWithTheReplacementCharacter) {
  ProcessingContext context;
  CommandLineOptions options;
  // The byte 0xE9 starts a three-byte sequence in UTF-8, but a dot follows it. The log line
  // therefore shows EF BF BD, the UTF-8 form of U+FFFD, in its place.
  options.configFile = "caf\xe9.json";
  size_t mark = logcapture::Mark();
  EXPECT_FALSE(LoadDownloadConfiguration(context, options));
  EXPECT_EQ(logcapture::LinesWithout(mark, "NETWORK"),
            std::vector<std::string>{"[  ERROR][       JSON]: Failed to load download configuration from "
                                     "'caf\xef\xbf\xbd.json': [IOError] CreateFileW failed with error 2"});
}

// A folder whose name is not UTF-8 is read as it is. Wine keeps file names
// as UTF-8 on the Unix side and cannot name a folder with the lone
// surrogate this byte becomes in UTF-16: there the folder is refused.
TEST_F(LoadDownloadConfigurationTest, ConfigFileInAFolderNamedInLatin1) {
  const std::string folder = "caf\xe9";
  // The result is kept and not asserted at once, because the expected outcome depends on whether
  // the test runs under Wine.
  const bool created = platform::Files().CreateDirectory(ToWide(dir_.File(folder)));
  if (RunningUnderWine()) {
    EXPECT_FALSE(created);
    return;
  }
  ASSERT_TRUE(created);
  // The path is not UTF-8 but the contents are, with "é" as the two bytes C3 A9. The strict check
  // applies only to the contents, so this file must load.
  WriteFileBytes(dir_.File(folder + "/vexconfig.json"),
                 Root(WithoutKey("project").insert(1, "\"project\":\"Proj\xc3\xa9\",")));
  ProcessingContext context;
  CommandLineOptions options;
  options.configFile = folder + "/vexconfig.json";
  size_t mark = logcapture::Mark();
  ASSERT_TRUE(LoadDownloadConfiguration(context, options));
  EXPECT_TRUE(logcapture::LinesWithout(mark, "NETWORK").empty());
  ASSERT_EQ(context.configs.size(), 1u);
  EXPECT_EQ(context.configs[0].project, "Proj\xc3\xa9");

  // The error is 2 and not 3, which shows that the folder itself was found under its unusual name
  // and only the file is absent.
  options.configFile = folder + "/absent.json";
  mark = logcapture::Mark();
  EXPECT_FALSE(LoadDownloadConfiguration(context, options));
  EXPECT_EQ(logcapture::LinesWithout(mark, "NETWORK"),
            std::vector<std::string>{"[  ERROR][       JSON]: Failed to load download configuration from "
                                     "'caf\xef\xbf\xbd/absent.json': [IOError] CreateFileW failed with error 2"});
}

// An empty file can be opened and read, so it fails in the parser, and the line carries
// [ParseError] where a missing file gives [IOError].
TEST_F(LoadDownloadConfigurationTest, ParseErrorLine) {
  WriteFileBytes(dir_.File("vexconfig.json"), "");
  ProcessingContext context;
  CommandLineOptions options;
  size_t mark = logcapture::Mark();
  EXPECT_FALSE(LoadDownloadConfiguration(context, options));
  EXPECT_EQ(logcapture::LinesWithout(mark, "NETWORK"),
            std::vector<std::string>{"[  ERROR][       JSON]: Failed to load download configuration from "
                                     "'vexconfig.json': [ParseError] The document is empty."});
}

TEST(ConfigErrorKindText, NamesEveryKind) {
  EXPECT_STREQ(ConfigErrorKindText(ConfigErrorKind::IOError), "IOError");
  EXPECT_STREQ(ConfigErrorKindText(ConfigErrorKind::ParseError), "ParseError");
  EXPECT_STREQ(ConfigErrorKindText(ConfigErrorKind::ValidateError), "ValidateError");
  // A value outside the enumeration must still give a printable text, as the result goes straight
  // into the log line.
  EXPECT_STREQ(ConfigErrorKindText(static_cast<ConfigErrorKind>(7)), "Unknown");
}

}  // namespace
