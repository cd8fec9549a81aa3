// The Windows registry service and the group-ID rule on top of it. The test
// maps HKEY_CURRENT_USER onto a private key of its own
// (RegOverridePredefKey), so parallel tests and the user's own values never
// meet.
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "config/destination_paths.h"
#include "config/download_records.h"

namespace {

// Relative to HKEY_CURRENT_USER. GetEffectiveGroupId takes no key name, so the tests have to put
// GroupID exactly where it looks.
const wchar_t kKey[] = L"Software\\Brevandyne\\Hollow Ridge\\VEXDownloader";

class Win32RegistryTest : public testing::Test {
 protected:
  // The process ID in the key name keeps test programs that run at the same time apart. The key is
  // created before the override is set, while HKEY_CURRENT_USER still means the user's real hive.
  void SetUp() override {
    root_ = L"Software\\HollowRidgeTests\\" + std::to_wstring(GetCurrentProcessId());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, root_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &mapped_,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, mapped_), ERROR_SUCCESS);
  }

  // The override has to go first: with it in place, RegDeleteTreeW would search for root_ inside
  // the private key and leave the real one behind.
  void TearDown() override {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(mapped_);
    RegDeleteTreeW(HKEY_CURRENT_USER, root_.c_str());
  }

  void SetString(const std::wstring& name, const std::wstring& value) {
    // The size is in bytes and includes the terminator: "fromregistry" has 12 characters, so (12 +
    // 1) * 2 = 26. RegSetKeyValueW creates the key if it is missing, so no separate step is
    // needed.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kKey, name.c_str(), REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }

  void SetDword(const std::wstring& name, DWORD value) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kKey, name.c_str(), REG_DWORD, &value, sizeof value), ERROR_SUCCESS);
  }

  std::wstring root_;
  HKEY mapped_ = nullptr;
};

TEST_F(Win32RegistryTest, ValuesAsTheHiveHoldsThem) {
  SetString(L"GroupID", L"fromregistry");
  // A value that is present but empty must stay distinct from an absent one; the group-ID rule
  // depends on the difference.
  SetString(L"Empty", L"");
  SetDword(L"Number", 7);

  auto text = platform::ReadCurrentUserValue(kKey, L"GroupID");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->type, platform::RegistryValueType::kString);
  EXPECT_EQ(text->text, L"fromregistry");
  // Names compare without regard to case, as on Windows.
  EXPECT_EQ(platform::ReadCurrentUserValue(L"software\\brevandyne\\hollow ridge\\vexdownloader", L"groupid")->text,
            L"fromregistry");

  auto empty = platform::ReadCurrentUserValue(kKey, L"Empty");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->type, platform::RegistryValueType::kString);
  EXPECT_TRUE(empty->text.empty());

  auto number = platform::ReadCurrentUserValue(kKey, L"Number");
  ASSERT_TRUE(number.has_value());
  // A number is reported as present with type kOther, which lets a caller skip it without taking
  // it for missing.
  EXPECT_EQ(number->type, platform::RegistryValueType::kOther);

  EXPECT_FALSE(platform::ReadCurrentUserValue(kKey, L"Absent").has_value());
  EXPECT_FALSE(platform::ReadCurrentUserValue(L"Software\\Brevandyne\\Absent", L"GroupID").has_value());
}

// A non-empty command-line value wins, then a string in the registry, then the configuration. The
// steps build on one another, since a later write replaces the same GroupID value, its type
// included.
TEST_F(Win32RegistryTest, GroupIdFollowsCommandLineRegistryConfiguration) {
  DownloadSubConfig config;
  config.gvsGroupID = "fromconfig";
  EXPECT_EQ(GetEffectiveGroupId(config, L""), "fromconfig") << "no key yet";

  SetDword(L"GroupID", 5);
  EXPECT_EQ(GetEffectiveGroupId(config, L""), "fromconfig") << "a number is ignored";

  SetString(L"GroupID", L"gr\u00fcn");
  EXPECT_EQ(GetEffectiveGroupId(config, L""), "gr\xc3\xbcn");
  EXPECT_EQ(GetEffectiveGroupId(config, L"Override"), "Override");

  SetString(L"GroupID", L"");
  EXPECT_EQ(GetEffectiveGroupId(config, L""), "") << "an empty value replaces the configuration's";

  // 254 characters and the terminator fill the 510-byte limit; one more
  // does not fit and the value counts as absent.
  SetString(L"GroupID", std::wstring(254, L'g'));
  EXPECT_EQ(GetEffectiveGroupId(config, L""), std::string(254, 'g'));
  // (255 + 1) * 2 = 512 bytes, two over the limit. The value is dropped whole, not shortened, and
  // the configuration's applies again.
  SetString(L"GroupID", std::wstring(255, L'g'));
  EXPECT_EQ(GetEffectiveGroupId(config, L""), "fromconfig");
}

}  // namespace
