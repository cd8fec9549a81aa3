/*
 * Turns typed option values into the command line of the external handler. The value makers tag
 * each value with its type, SetCrashOption checks that tag against the table row and fills the
 * slot with the same index, and BuildCrashCommandLine walks the slots in table order. It produces
 * two forms side by side: one text with quotes and an argv list without them. The slots must go
 * through ResetCrashOptionSlots first, because only that gives each slot the type by which its
 * value is later converted to text.
 */
#include "crash/crash_options.h"

#include <cinttypes>
#include <cstdio>

#include "crash/crash_log.h"
#include "log/text.h"
#include "platform/clock.h"
#include "platform/command_line.h"

namespace {

CrashOptionValue Typed(uint8_t type) {
  CrashOptionValue value;
  value.type = type;
  return value;
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// The two enumerations count as quoted types because they are written as names, for example
// "public_ship", and not as numbers.
bool IsQuotedType(uint8_t type) {
  return type == kCrashOptString || type == kCrashOptWstring || type == kCrashOptEngineBuild ||
         type == kCrashOptFirstParty;
}

// The value without its quotes, as the handler receives it in argv.
std::wstring BareValueText(const CrashOptionSlot& slot) {
  const CrashOptionValue& v = slot.value;
  char number[64];
  switch (slot.type) {
    case kCrashOptInt32:
    case kCrashOptInt64:
      // Both signed widths are stored in the 64-bit member, so one format serves them; the
      // unsigned pair below works the same way.
      std::snprintf(number, sizeof(number), "%" PRId64, v.integer);
      return ToWide(number);
    case kCrashOptUint32:
    case kCrashOptUint64:
      std::snprintf(number, sizeof(number), "%" PRIu64, v.unsignedInteger);
      return ToWide(number);
    case kCrashOptFloat:
      std::snprintf(number, sizeof(number), "%f", static_cast<double>(v.real));
      return ToWide(number);
    case kCrashOptString:
      return ToWide(v.text);
    case kCrashOptWstring:
      return v.wideText;
    case kCrashOptEngineBuild:
      // The enumeration value was widened to 64 bits when stored. A value without a name still
      // gives a text, such as "invalid build".
      return ToWide(CrashEngineBuildName(static_cast<uint8_t>(v.integer)));
    case kCrashOptFirstParty:
      return ToWide(CrashFirstPartyName(static_cast<uint8_t>(v.integer)));
    default:
      return {};
  }
}

}  // namespace

CrashOptionValue CrashFlagValue() { return Typed(kCrashOptNone); }

CrashOptionValue CrashInt32Value(int32_t value) {
  CrashOptionValue v = Typed(kCrashOptInt32);
  v.integer = value;
  return v;
}

CrashOptionValue CrashUint32Value(uint32_t value) {
  CrashOptionValue v = Typed(kCrashOptUint32);
  v.unsignedInteger = value;
  return v;
}

CrashOptionValue CrashUint64Value(uint64_t value) {
  CrashOptionValue v = Typed(kCrashOptUint64);
  v.unsignedInteger = value;
  return v;
}

CrashOptionValue CrashFloatValue(float value) {
  CrashOptionValue v = Typed(kCrashOptFloat);
  v.real = value;
  return v;
}

CrashOptionValue CrashStringValue(const std::string& value) {
  CrashOptionValue v = Typed(kCrashOptString);
  v.text = value;
  return v;
}

CrashOptionValue CrashWstringValue(const std::wstring& value) {
  CrashOptionValue v = Typed(kCrashOptWstring);
  v.wideText = value;
  return v;
}

CrashOptionValue CrashEngineBuildValue(uint8_t value) {
  CrashOptionValue v = Typed(kCrashOptEngineBuild);
  v.integer = value;
  return v;
}

CrashOptionValue CrashFirstPartyValue(uint8_t value) {
  CrashOptionValue v = Typed(kCrashOptFirstParty);
  v.integer = value;
  return v;
}

void ResetCrashOptionSlots(CrashOptionSlots* slots) {
  for (size_t i = 0; i < kCrashOptionCount; ++i) {
    CrashOptionSlot& slot = slots->slots[i];
    slot.state = kSlotNotGiven;
    slot.type = kCrashOptionTable[i].type;
    slot.value = Typed(slot.type);
    // Only the value is preset, to 4 (public_ship). The state stays "not given", so
    // CheckRequiredCrashOptions still reports the row until it is set.
    if (slot.type == kCrashOptEngineBuild) slot.value.integer = 4;
  }
  slots->hasExtraArguments = false;
  slots->extraArguments.clear();
}

// An index beyond the table returns false without a message or any change to the slots.
bool SetCrashOption(CrashOptionSlots* slots, uint16_t index, const CrashOptionValue& value) {
  if (index >= kCrashOptionCount) return false;
  const CrashOptionRow& row = kCrashOptionTable[index];
  CrashOptionSlot& slot = slots->slots[index];
  // Failure is final until the next reset. A second setting turns even a good slot into a failed
  // one, and a correct value after a type mismatch is refused here too. BuildCrashCommandLine then
  // leaves the option out.
  if (slot.state != kSlotNotGiven) {
    CrashLog(kCrashLogError,
             "The Argument '%s' has already been given before. You can't init multiple times the same argument.\n",
             row.name);
    slot.state = kSlotFailed;
    return false;
  }
  // Flag rows have the type "none" in the table, so they accept only a value made by
  // CrashFlagValue.
  if (row.type != value.type) {
    CrashLog(kCrashLogError, "Invalid parameter type given for initialization of '%s'. ( Expected: %s | Given: %s )\n",
             row.name, CrashOptionTypeName(row.type), CrashOptionTypeName(value.type));
    slot.state = kSlotFailed;
    return false;
  }
  slot.value = value;
  if (slot.value.text.size() > kCrashOptionTextLimit) slot.value.text.resize(kCrashOptionTextLimit);
  if (slot.value.wideText.size() > kCrashOptionTextLimit) slot.value.wideText.resize(kCrashOptionTextLimit);
  slot.state = kSlotGiven;
  return true;
}

bool CheckRequiredCrashOptions(const CrashOptionSlots& slots) {
  for (size_t i = 0; i < kCrashOptionCount; ++i) {
    // A flag that is not given simply means "off", so only rows with a value are required. A
    // failed slot counts as missing.
    if (kCrashOptionTable[i].flag || slots.slots[i].state == kSlotGiven) continue;
    CrashLog(kCrashLogError, "At least one required argument ( %s ) isn't correctly set.\n", kCrashOptionTable[i].name);
    return false;
  }
  return true;
}

std::wstring CrashOptionValueText(const CrashOptionSlot& slot) {
  std::wstring bare = BareValueText(slot);
  return IsQuotedType(slot.type) ? Quoted(bare) : bare;
}

CrashCommandLine BuildCrashCommandLine(const CrashOptionSlots& slots, const std::wstring& handlerPath) {
  CrashCommandLine line;
  line.text = handlerPath;
  line.argv.push_back(ToUtf8(handlerPath));
  if (slots.hasExtraArguments && !slots.extraArguments.empty()) {
    std::wstring extra = ToWide(slots.extraArguments);
    line.text += L" " + extra;
    // The dummy "x" takes the place of the program name, and the loop drops it by starting at 1.
    // Extra arguments of "-a -b" split into x, -a and -b, of which the last two reach argv.
    std::vector<std::wstring> tokens = platform::SplitCommandLine(L"x " + extra);
    for (size_t i = 1; i < tokens.size(); ++i) line.argv.push_back(ToUtf8(tokens[i]));
  }
  for (size_t i = 0; i < kCrashOptionCount; ++i) {
    const CrashOptionSlot& slot = slots.slots[i];
    // Skips failed slots as well as those not given.
    if (slot.state != kSlotGiven) continue;
    const CrashOptionRow& row = kCrashOptionTable[i];
    line.text += L" " + ToWide(row.name);
    line.argv.emplace_back(row.name);
    if (row.flag) continue;
    // The two forms part here: a project of abc adds --project "abc" to the text, but the two
    // separate entries --project and abc to argv, which needs no quotes to keep a value with
    // spaces together.
    line.text += L" " + CrashOptionValueText(slot);
    line.argv.push_back(ToUtf8(BareValueText(slot)));
  }
  // Leaves room for the terminator: 2048 - 1 = 2047 characters. Only the text is cut; argv keeps
  // all its entries.
  if (line.text.size() > kCrashCommandLineLimit - 1) line.text.resize(kCrashCommandLineLimit - 1);
  return line;
}

std::string MakeCrashTimeCode() {
  platform::CalendarTime now = platform::UtcTimeNow();
  char code[64];
  // The fixed widths add up to 4+2+2 for the date, 1 for the dash and 2+2+2+3 for the time, which
  // is the 18 of kCrashTimeCodeLength. The casts match the %hu conversions.
  std::snprintf(code, sizeof(code), "%04hu%02hu%02hu-%02hu%02hu%02hu%03hu", static_cast<unsigned short>(now.year),
                static_cast<unsigned short>(now.month), static_cast<unsigned short>(now.day),
                static_cast<unsigned short>(now.hour), static_cast<unsigned short>(now.minute),
                static_cast<unsigned short>(now.second), static_cast<unsigned short>(now.millisecond));
  return code;
}
