/*
 * Checks how crash options become the command line for a crash handler process, and how option
 * errors are reported. Most tests reset a set of slots, fill them through SetCrashOption and pass
 * them to BuildCrashCommandLine, which yields one quoted wide text and one unquoted UTF-8 argv
 * from the same values. The slots carry the state between those calls: only a slot in the given
 * state reaches the output. The reset has to come first, since it clears the states and gives each
 * slot its type from the option table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crash/crash_log.h"
#include "crash/crash_options.h"
#include "support/crash_log_capture.h"

namespace {

// The values this system supplies, with fixed stand-ins for the run's own.
void SetSystemValues(CrashOptionSlots* slots) {
  // The ASSERT macros below return from this helper only, so after a failed one the calling test
  // still runs on with partly filled slots.
  ResetCrashOptionSlots(slots);
  ASSERT_TRUE(SetCrashOption(slots, kOptProject, CrashStringValue("vexdownloader")));
  ASSERT_TRUE(SetCrashOption(slots, kOptProjectDescriptionWide, CrashWstringValue(L"Hollow Ridge\u00AE")));
  ASSERT_TRUE(SetCrashOption(slots, kOptEnginePid, CrashUint32Value(4242)));
  // Build 4 is the value that the text form prints as "public_ship".
  ASSERT_TRUE(SetCrashOption(slots, kOptEngineBuild, CrashEngineBuildValue(4)));
  ASSERT_TRUE(SetCrashOption(slots, kOptEngineExecName, CrashStringValue("vexdownloader")));
  ASSERT_TRUE(SetCrashOption(slots, kOptEngineChangelist, CrashInt32Value(-3)));
  ASSERT_TRUE(SetCrashOption(slots, kOptEngineDepot, CrashStringValue("depot")));
  ASSERT_TRUE(SetCrashOption(slots, kOptEngineBranch, CrashStringValue("main")));
  ASSERT_TRUE(SetCrashOption(slots, kOptEngineVersion, CrashStringValue("2.2.0")));
  ASSERT_TRUE(SetCrashOption(slots, kOptExceptionInfoAddr, CrashUint64Value(0x7ffc12345678ull)));
  ASSERT_TRUE(SetCrashOption(slots, kOptSharedMutexName, CrashStringValue("namedMutex-20260102-030405006")));
  ASSERT_TRUE(SetCrashOption(slots, kOptFolderCrashreport, CrashWstringValue(L"/d/Brevandyne/P/crash_reports")));
  ASSERT_TRUE(SetCrashOption(slots, kOptFolderTemp, CrashWstringValue(L"/t/Brevandyne/P/20260102-030405006")));
  ASSERT_TRUE(SetCrashOption(slots, kOptFullpathDatafile, CrashWstringValue(L"/t/x/datafile.json")));
  // An empty text still counts as given, so the option appears on the command line with an empty
  // value.
  ASSERT_TRUE(SetCrashOption(slots, kOptFullpathBnetLauncher, CrashWstringValue(L"")));
  ASSERT_TRUE(SetCrashOption(slots, kOptTimeCode, CrashStringValue("20260102-030405006")));
  for (uint16_t row : {kOptThrottleDev, kOptThrottleDevFb, kOptThrottleProd, kOptThrottleProdFb}) {
    ASSERT_TRUE(SetCrashOption(slots, row, CrashFloatValue(1.0f)));
  }
  ASSERT_TRUE(SetCrashOption(slots, kOptTitleidDev, CrashUint32Value(7497)));
  ASSERT_TRUE(SetCrashOption(slots, kOptTitleidProd, CrashUint32Value(7400)));
  ASSERT_TRUE(SetCrashOption(slots, kOptFirstParty, CrashFirstPartyValue(5)));
  ASSERT_TRUE(SetCrashOption(slots, kOptFirstPartyProject, CrashStringValue("")));
  for (uint16_t row : {kOptAllowCrashUpload, kOptAllowDumpGeneration, kOptAllowRuntimeDumpGeneration,
                       kOptPackagedBuild, kOptAllowOldCrashesReupload, kOptEnableSaveMoteEventsFeature,
                       kOptAllowCrashProcedureTimeout}) {
    ASSERT_TRUE(SetCrashOption(slots, row, CrashFlagValue()));
  }
}

TEST(CrashOptionTable, RowsAreInIndexOrderWithValuedRowsFirst) {
  // A row number serves both as table position and as slot position, so a row out of place would
  // pair an option with another one's type and name. The split at kCrashValuedOptionCount puts
  // every flag after the options that take a value.
  for (size_t i = 0; i < kCrashOptionCount; ++i) {
    EXPECT_EQ(kCrashOptionTable[i].index, i);
    bool flag = i >= kCrashValuedOptionCount;
    EXPECT_EQ(kCrashOptionTable[i].flag, flag) << kCrashOptionTable[i].name;
    // rfind with position 0 can match only at the start, which makes this a prefix test: flags
    // begin with "--opt-" and valued options must not.
    EXPECT_EQ(std::string(kCrashOptionTable[i].name).rfind("--opt-", 0) == 0, flag) << kCrashOptionTable[i].name;
    EXPECT_EQ(kCrashOptionTable[i].type == kCrashOptNone, flag);
  }
}

TEST(CrashCommandLine, ThisSystemsValuesInTableOrder) {
  CrashOptionSlots slots;
  SetSystemValues(&slots);
  CrashCommandLine line = BuildCrashCommandLine(slots, L"/opt/bin/hlrCrashHandler");
  // Values appear in table order, not in the order they were set. Texts and enumerations are
  // quoted, numbers are bare, and a flag is its name alone. The address 0x7ffc12345678 comes out
  // in decimal as 140720613906040.
  EXPECT_EQ(line.text,
            L"/opt/bin/hlrCrashHandler --project \"vexdownloader\" --project_description_wide \"Hollow Ridge\u00AE\""
            L" --engine_pid 4242 --engine_build \"public_ship\" --engine_exec_name \"vexdownloader\""
            L" --engine_changelist -3 --engine_depot \"depot\" --engine_branch \"main\" --engine_version \"2.2.0\""
            L" --exception_info_addr 140720613906040 --shared_mutex_name \"namedMutex-20260102-030405006\""
            L" --folder_crashreport \"/d/Brevandyne/P/crash_reports\""
            L" --folder_temp \"/t/Brevandyne/P/20260102-030405006\" --fullpath_datafile \"/t/x/datafile.json\""
            L" --fullpath_bnet_launcher \"\" --time_code \"20260102-030405006\" --throttle_dev 1.000000"
            L" --throttle_dev_fb 1.000000 --throttle_prod 1.000000 --throttle_prod_fb 1.000000"
            L" --titleid_dev 7497 --titleid_prod 7400 --first_party \"standalone\" --first_party_project \"\""
            L" --opt-allow_crash_upload --opt-allow_dump_generation --opt-allow_runtime_dump_generation"
            L" --opt-packaged_build --opt-allow_old_crashes_reupload --opt-enable_save_mote_events_feature"
            L" --opt-allow_crash_procedure_timeout");
}

TEST(CrashCommandLine, ArgvCarriesTheSameTokensUnquoted) {
  CrashOptionSlots slots;
  SetSystemValues(&slots);
  CrashCommandLine line = BuildCrashCommandLine(slots, L"/opt/my bin/hlrCrashHandler");
  // One handler path, 24 valued options with two elements each and 7 flags make 56. The n-th
  // valued option, counted from 0, has its name at 1 + 2n and its value at 2 + 2n, so the engine
  // build, with n = 3, is at 8.
  ASSERT_EQ(line.argv.size(), 1u + 24u * 2u + 7u);
  // The space in the path doesn't split it, because argv elements are passed whole and need no
  // quotes.
  EXPECT_EQ(line.argv[0], "/opt/my bin/hlrCrashHandler");
  EXPECT_EQ(line.argv[1], "--project");
  EXPECT_EQ(line.argv[2], "vexdownloader");
  // U+00AE from the wide text takes two bytes in UTF-8, C2 AE.
  EXPECT_EQ(line.argv[4], "Hollow Ridge\xC2\xAE");
  EXPECT_EQ(line.argv[8], "public_ship");
  EXPECT_EQ(line.argv[29], "--fullpath_bnet_launcher");
  // The empty value keeps its own element; dropping it would shift each later name and value by
  // one.
  EXPECT_EQ(line.argv[30], "");
  EXPECT_EQ(line.argv[48], "");  // --first_party_project
  EXPECT_EQ(line.argv.back(), "--opt-allow_crash_procedure_timeout");
}

TEST(CrashCommandLine, ValueForms) {
  struct Case {
    CrashOptionValue value;
    std::wstring expected;
  };
  const Case cases[] = {
      {CrashEngineBuildValue(0), L"\"debug\""},
      {CrashEngineBuildValue(4), L"\"public_ship\""},
      {CrashEngineBuildValue(7), L"\"invalid build\""},
      {CrashFirstPartyValue(0), L"\"invalid first party\""},
      {CrashFirstPartyValue(1), L"\"bnet\""},
      {CrashFirstPartyValue(5), L"\"standalone\""},
      {CrashFirstPartyValue(6), L"\"invalid first party\""},
      {CrashFloatValue(1.0f), L"1.000000"},
      {CrashFloatValue(0.25f), L"0.250000"},
      {CrashInt32Value(-2147483647 - 1), L"-2147483648"},
      {CrashUint32Value(4294967295u), L"4294967295"},
      {CrashUint64Value(18446744073709551615ull), L"18446744073709551615"},
      {CrashStringValue("with \"quote\""), L"\"with \"quote\"\""},  // not escaped
  };
  // The slot is filled by hand, without SetCrashOption, so only the conversion from value to text
  // is under test. Enumeration numbers outside the known range give an "invalid" text instead of
  // failing.
  for (const Case& c : cases) {
    CrashOptionSlot slot;
    slot.type = c.value.type;
    slot.value = c.value;
    slot.state = kSlotGiven;
    EXPECT_EQ(CrashOptionValueText(slot), c.expected);
  }
}

TEST(CrashCommandLine, TextsAreCutTo260Characters) {
  CrashOptionSlots slots;
  ResetCrashOptionSlots(&slots);
  ASSERT_TRUE(SetCrashOption(&slots, kOptProject, CrashStringValue(std::string(300, 'p'))));
  ASSERT_TRUE(SetCrashOption(&slots, kOptFolderTemp, CrashWstringValue(std::wstring(300, L'w'))));
  CrashCommandLine line = BuildCrashCommandLine(slots, L"h");
  // The limit applies to the value alone: 300 characters become 260, and the option name and both
  // quotes are added on top.
  EXPECT_EQ(line.text, L"h --project \"" + std::wstring(260, L'p') + L"\" --folder_temp \"" + std::wstring(260, L'w') +
                           L"\"");
  EXPECT_EQ(line.argv[2], std::string(260, 'p'));
}

TEST(CrashCommandLine, CutAt2047Characters) {
  CrashOptionSlots slots;
  ResetCrashOptionSlots(&slots);
  for (uint16_t row : {kOptFolderCrashreport, kOptFolderTemp, kOptFullpathDatafile, kOptFullpathBnetLauncher,
                       kOptProjectDescriptionWide}) {
    ASSERT_TRUE(SetCrashOption(&slots, row, CrashWstringValue(std::wstring(260, L'x'))));
  }
  // Uncut, the text would have 2122 characters: 700 for the path, 1300 for the values, 102 for the
  // option names and 20 for spaces and quotes. That is past the limit of 2047, while each value of
  // 260 is just short enough to stay whole.
  CrashCommandLine line = BuildCrashCommandLine(slots, std::wstring(700, L'h'));
  // The limit counts one place more than the text may fill.
  EXPECT_EQ(line.text.size(), kCrashCommandLineLimit - 1);
  EXPECT_EQ(line.argv.size(), 11u);  // the argv is not cut
}

TEST(CrashCommandLine, ExtraArgumentsFollowTheHandlerPath) {
  CrashOptionSlots slots;
  ResetCrashOptionSlots(&slots);
  slots.hasExtraArguments = true;
  // The extra arguments go into the text exactly as written, but for argv they are split at
  // spaces, with a quoted part kept together and its quotes removed.
  slots.extraArguments = "-a \"b c\"";
  ASSERT_TRUE(SetCrashOption(&slots, kOptPerfbot, CrashFlagValue()));
  CrashCommandLine line = BuildCrashCommandLine(slots, L"h");
  EXPECT_EQ(line.text, L"h -a \"b c\" --opt-perfbot");
  EXPECT_EQ(line.argv, (std::vector<std::string>{"h", "-a", "b c", "--opt-perfbot"}));
}

TEST(CrashOptionSetting, ErrorsMarkTheSlotFailed) {
  struct Case {
    const char* what;
    uint16_t row;
    CrashOptionValue first;
    bool setFirst;
    CrashOptionValue second;
    std::string message;
  };
  // Types must match exactly, with no conversion: int32 1 is refused for a uint32 option, and an
  // enumeration doesn't accept its value as text. Where setFirst is false, the empty first value
  // is not used.
  const Case cases[] = {
      {"given twice", kOptProject, CrashStringValue("a"), true, CrashStringValue("b"),
       "The Argument '--project' has already been given before. You can't init multiple times the same argument.\n"},
      {"flag given twice", kOptPerfbot, CrashFlagValue(), true, CrashFlagValue(),
       "The Argument '--opt-perfbot' has already been given before. You can't init multiple times the same "
       "argument.\n"},
      {"wrong type", kOptEnginePid, {}, false, CrashInt32Value(1),
       "Invalid parameter type given for initialization of '--engine_pid'. ( Expected: uint32 | Given: int32 )\n"},
      {"text for enumeration", kOptFirstParty, {}, false, CrashStringValue("steam"),
       "Invalid parameter type given for initialization of '--first_party'. ( Expected: CrashHandlerEngineFirstParty "
       "| Given: string )\n"},
      {"value for a flag", kOptWfhBuild, {}, false, CrashFloatValue(1.0f),
       "Invalid parameter type given for initialization of '--opt-wfh_build'. ( Expected: none | Given: float )\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The capture has to exist before the failing call, or its message would not be counted.
    CrashLogCapture log;
    CrashOptionSlots slots;
    ResetCrashOptionSlots(&slots);
    if (c.setFirst) {
      ASSERT_TRUE(SetCrashOption(&slots, c.row, c.first));
    }
    EXPECT_FALSE(SetCrashOption(&slots, c.row, c.second));
    // A duplicate also costs the first value: the slot goes from given to failed, so neither "a"
    // nor "b" reaches the handler.
    EXPECT_EQ(slots.slots[c.row].state, kSlotFailed);
    EXPECT_EQ(log.Count(kCrashLogError, c.message), 1u);
    // A failed slot stays failed and is left off the command line.
    EXPECT_FALSE(SetCrashOption(&slots, c.row, c.second));
    EXPECT_EQ(BuildCrashCommandLine(slots, L"h").text, L"h");
  }
}

TEST(CrashOptionSetting, MissingFirstPartyProjectFailsTheCheckAndEmptyPasses) {
  CrashLogCapture log;
  CrashOptionSlots slots;
  SetSystemValues(&slots);
  EXPECT_TRUE(CheckRequiredCrashOptions(slots));
  // Only the state changes here. The value was already empty when the first check passed, which
  // shows that the check looks at whether an option was given and not at its content.
  slots.slots[kOptFirstPartyProject].state = kSlotNotGiven;
  EXPECT_FALSE(CheckRequiredCrashOptions(slots));
  EXPECT_EQ(log.Count(kCrashLogError, "At least one required argument ( --first_party_project ) isn't correctly set.\n"),
            1u);
}

TEST(CrashOptionSetting, ResetClearsStateAndDefaultsTheBuild) {
  CrashOptionSlots slots;
  SetSystemValues(&slots);
  ResetCrashOptionSlots(&slots);
  for (size_t i = 0; i < kCrashOptionCount; ++i) {
    EXPECT_EQ(slots.slots[i].state, kSlotNotGiven);
    EXPECT_EQ(slots.slots[i].type, kCrashOptionTable[i].type);
  }
  // The build holds 4 after a reset although its slot is not given, so the default can be read
  // from the slot but is not put on the command line by itself.
  EXPECT_EQ(slots.slots[kOptEngineBuild].value.integer, 4);
}

TEST(CrashTimeCode, EightDigitsHyphenNineDigits) {
  std::string code = MakeCrashTimeCode();
  // The length leaves out the terminating null: 8 digits, the hyphen and 9 digits make 18.
  ASSERT_EQ(code.size(), kCrashTimeCodeLength);
  for (size_t i = 0; i < code.size(); ++i) {
    if (i == 8) {
      EXPECT_EQ(code[i], '-');
    } else {
      EXPECT_TRUE(code[i] >= '0' && code[i] <= '9') << code;
    }
  }
  // The name needs 30 bytes: 11 for the prefix, 18 for the time code and one for the terminating
  // null.
  char name[64];
  FormatCrashMutexName(name, sizeof(name), code.c_str());
  EXPECT_EQ(std::string(name), "namedMutex-" + code);
}

}  // namespace
