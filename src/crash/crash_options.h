// The option slots of the handler's command line and the command line built
// from them.
//
// One slot per row of kCrashOptionTable. A slot is set once: a second
// setting, or one with a value of another type, fails and marks the slot
// failed. Texts are cut to 260 characters. Not thread-safe: the library sets
// the slots on the main thread before its monitor thread starts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "crash/crash_protocol.h"

inline constexpr uint8_t kSlotNotGiven = 0;
inline constexpr uint8_t kSlotGiven = 1;
inline constexpr uint8_t kSlotFailed = 2;
inline constexpr size_t kCrashOptionTextLimit = 260;
inline constexpr size_t kCrashCommandLineLimit = 2048;  // wide characters, terminator included

// A value as a setter supplies it; `type` names what it holds.
struct CrashOptionValue {
  uint8_t type = kCrashOptNone;
  int64_t integer = 0;  // int32, int64, the two enumerations
  uint64_t unsignedInteger = 0;
  float real = 0.0f;
  std::string text;
  std::wstring wideText;
};

CrashOptionValue CrashFlagValue();
CrashOptionValue CrashInt32Value(int32_t value);
CrashOptionValue CrashUint32Value(uint32_t value);
CrashOptionValue CrashUint64Value(uint64_t value);
CrashOptionValue CrashFloatValue(float value);
CrashOptionValue CrashStringValue(const std::string& value);
CrashOptionValue CrashWstringValue(const std::wstring& value);
CrashOptionValue CrashEngineBuildValue(uint8_t value);
CrashOptionValue CrashFirstPartyValue(uint8_t value);

struct CrashOptionSlot {
  uint8_t state = kSlotNotGiven;
  uint8_t type = kCrashOptNone;
  CrashOptionValue value;
};

struct CrashOptionSlots {
  std::array<CrashOptionSlot, kCrashOptionCount> slots;
  bool hasExtraArguments = false;
  std::string extraArguments;  // at most 127 characters
};

// Every slot back to "not given" with its row's type (a build value of 4).
void ResetCrashOptionSlots(CrashOptionSlots* slots);

// Sets row `index`; reports and returns false on a repeated setting or a
// type mismatch.
bool SetCrashOption(CrashOptionSlots* slots, uint16_t index, const CrashOptionValue& value);

// Reports the first valued row not in state "given"; true when there is none.
bool CheckRequiredCrashOptions(const CrashOptionSlots& slots);

// The value of a slot in its command-line form: decimal, six decimals for
// floats, texts and enumeration names between double quotes, unescaped.
std::wstring CrashOptionValueText(const CrashOptionSlot& slot);

struct CrashCommandLine {
  std::wstring text;              // at most 2047 characters
  std::vector<std::string> argv;  // the same tokens, unquoted, argv[0] the handler
};

// The handler path, the extra arguments and every given row in table order.
CrashCommandLine BuildCrashCommandLine(const CrashOptionSlots& slots, const std::wstring& handlerPath);

// The current UTC time as "YYYYMMDD-hhmmssmmm".
std::string MakeCrashTimeCode();
