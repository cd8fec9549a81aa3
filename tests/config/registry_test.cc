// The group ID's registry value, read from the regedit-format stand-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "config/destination_paths.h"
#include "config/download_records.h"
#include "log/text.h"
#include "support/temp_dir.h"

namespace {

// Relative to the current user's root, which the section header below spells out as
// HKEY_CURRENT_USER. The two paths must stay the same or the tests would look up a key that the
// file lacks.
const wchar_t* kKey = L"Software\\Brevandyne\\Hollow Ridge\\VEXDownloader";
const std::string kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";
const std::string kSection = "[HKEY_CURRENT_USER\\Software\\Brevandyne\\Hollow Ridge\\VEXDownloader]\r\n";

// UTF-16LE with a byte-order mark, as regedit exports.
std::string Utf16LeWithBom(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  for (wchar_t c : ToWide(utf8)) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>((c >> 8) & 0xFF));
  }
  return out;
}

template <typename Text>
Text Repeat(const Text& piece, int times) {
  Text out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}
// A literal would make the template deduce an array type, which a function can't return, so these
// overloads wrap it in a string first.
std::string Repeat(const char* piece, int times) { return Repeat(std::string(piece), times); }
std::wstring Repeat(const wchar_t* piece, int times) { return Repeat(std::wstring(piece), times); }

// Points the registry stand-in at a file of the test's own.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("VEX_HKCU_FILE", hive_.c_str(), 1); }
  // Keeps this test's path from reaching later tests in the same process.
  void TearDown() override { unsetenv("VEX_HKCU_FILE"); }
  // Removes the file first, so that nullopt means no file even when an earlier row wrote one.
  void WriteHive(const std::optional<std::string>& bytes) {
    std::remove(hive_.c_str());
    if (bytes) WriteFileBytes(hive_, *bytes);
  }

  // Must stay above hive_, whose initializer calls dir_.File; members are initialized in order of
  // declaration.
  TempDir dir_;
  std::string hive_ = dir_.File("HKCU.reg");
};

struct RegistryCase {
  const char* name;
  std::optional<std::string> hive;  // nothing: no file
  // Counted in UTF-16 bytes including the terminator: 'beta-7' is (6 + 1) * 2 = 14. An empty value
  // that exists gives 2, which sets it apart from the 0 of an absent, non-string or overlong one.
  size_t bytes;                     // ReadRegistryString's result
  std::wstring text;                // the buffer afterwards
};

// The longest value that fits is 254 UTF-16 units, giving 510 bytes; one more returns 0 and an
// empty text rather than a cut one. Characters beyond U+FFFF take two units each, so 127 of them
// fit and 128 do not.
TEST_F(RegistryTest, ReadRegistryString) {
  const std::string long254(254, 'g');
  const std::string long255(255, 'g');
  const std::vector<RegistryCase> cases = {
      {"absent file", std::nullopt, 0, L""},
      {"absent key", kHeader + "[HKEY_CURRENT_USER\\Software\\Other]\r\n\"GroupID\"=\"g1\"\r\n", 0, L""},
      {"absent value", kHeader + kSection + "\"Other\"=\"g1\"\r\n", 0, L""},
      {"plain value", kHeader + kSection + "\"GroupID\"=\"beta-7\"\r\n", 14, L"beta-7"},
      {"empty value", kHeader + kSection + "\"GroupID\"=\"\"\r\n", 2, L""},
      {"dword value", kHeader + kSection + "\"GroupID\"=dword:00000007\r\n", 0, L""},
      {"expandable string", kHeader + kSection + "\"GroupID\"=hex(2):67,00,31,00,00,00\r\n", 0, L""},
      {"escaped quote and backslash", kHeader + kSection + "\"GroupID\"=\"a\\\"b\\\\c\"\r\n", 12, L"a\"b\\c"},
      {"names ignore case", kHeader + "[hkey_current_user\\software\\brevandyne\\hollow ridge\\vexdownloader]\n"
                            "\"groupid\"=\"lower\"\n", 12, L"lower"},
      {"later value wins", kHeader + kSection + "\"GroupID\"=\"one\"\r\n\"GroupID\"=\"two\"\r\n", 8, L"two"},
      {"254 characters fit", kHeader + kSection + "\"GroupID\"=\"" + long254 + "\"\r\n", 510,
       std::wstring(254, L'g')},
      {"255 characters are too long", kHeader + kSection + "\"GroupID\"=\"" + long255 + "\"\r\n", 0, L""},
      {"beyond U+FFFF: two units each", kHeader + kSection + "\"GroupID\"=\"\U0001F600x\"\r\n", 8, L"\U0001F600x"},
      {"127 characters beyond U+FFFF fit", kHeader + kSection + "\"GroupID\"=\"" + Repeat("\U0001F600", 127) + "\"\r\n",
       510, Repeat(L"\U0001F600", 127)},
      {"128 characters beyond U+FFFF are too long",
       kHeader + kSection + "\"GroupID\"=\"" + Repeat("\U0001F600", 128) + "\"\r\n", 0, L""},
      {"UTF-16LE with BOM", Utf16LeWithBom(kHeader + kSection + "\"GroupID\"=\"gr\u00fcn\"\r\n"), 10, L"gr\u00fcn"},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + kHeader + kSection + "\"GroupID\"=\"u8\"\r\n", 6, L"u8"},
      {"value in a later key only", kHeader + kSection + "\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n"
                                    "\"GroupID\"=\"elsewhere\"\r\n", 0, L""},
  };
  for (const RegistryCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteHive(c.hive);
    wchar_t buffer[256];
    // Filled without any terminator, so the rows that expect an empty text pass only if the
    // function ends the buffer itself even when it returns 0.
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    EXPECT_EQ(ReadRegistryString(kKey, L"GroupID", buffer, 256), c.bytes);
    EXPECT_EQ(std::wstring(buffer), c.text);
  }
}

struct GroupIdCase {
  const char* name;
  std::wstring override;
  // The raw right-hand side of the line, quotes included, so that a row can also give a dword.
  std::optional<std::string> registryValue;  // nothing: no file
  std::string configured;
  std::string effective;
};

// The override comes first, then the registry, then the configuration. An empty override counts as
// none, but an empty registry string is a real answer and blanks the configured ID. A numeric
// registry value is passed over as if absent.
TEST_F(RegistryTest, GetEffectiveGroupId) {
  const std::vector<GroupIdCase> cases = {
      {"override wins", L"cli-\u00e9", "\"reg\"", "cfg", "cli-\u00e9"},
      {"registry beats configuration", L"", "\"reg\"", "cfg", "reg"},
      {"empty registry value empties it", L"", "\"\"", "cfg", ""},
      {"numeric registry value ignored", L"", "dword:00000001", "cfg", "cfg"},
      {"no registry file", L"", std::nullopt, "cfg", "cfg"},
      {"nothing anywhere", L"", std::nullopt, "", ""},
      {"registry value beyond U+FFFF", L"", "\"g\U0001F600\"", "cfg", "g\U0001F600"},
  };
  for (const GroupIdCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.registryValue) {
      WriteHive(kHeader + kSection + "\"GroupID\"=" + *c.registryValue + "\r\n");
    } else {
      WriteHive(std::nullopt);
    }
    // A default config is enough here, as the configured group ID is the one field the rows vary.
    DownloadSubConfig config;
    config.gvsGroupID = c.configured;
    EXPECT_EQ(GetEffectiveGroupId(config, c.override), c.effective);
  }
}

}  // namespace
