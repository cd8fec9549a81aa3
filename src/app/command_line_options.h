// The parsed command line.
#pragma once

#include <cstdint>
#include <string>

inline constexpr uint8_t kFirstPartyNone = 0;
inline constexpr uint8_t kFirstPartyBattlenet = 1;
inline constexpr uint8_t kFirstPartySteam = 2;
inline constexpr uint8_t kFirstPartyGdkDesktop = 3;
// The command-line fuzz target treats this as the highest code, so a larger one needs its check
// changed.
inline constexpr uint8_t kFirstPartyUbi = 4;

inline constexpr int32_t kWindowModeHidden = 0;
inline constexpr int32_t kWindowModeVisible = 1;
inline constexpr int32_t kWindowModeTrayOnly = 2;

struct CommandLineOptions {
  bool skipPersistentData = false;
  std::wstring gvsGroupId;
  // No accepted name maps to kFirstPartyNone, so it means that no valid value was given.
  uint8_t firstParty = kFirstPartyNone;
  int32_t windowMode = kWindowModeTrayOnly;
  std::wstring workingDirectory;
  std::string configFile;  // UTF-8
};
