// Any command-line text: split and walked without crashing, with every
// option ending in one of its valid values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/command_line.h"
#include "log/text.h"
#include "platform/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::wstring text = ToWide(std::string(reinterpret_cast<const char*>(data), size));
  CommandLineOptions fromText;
  ParseCommandLine(text.c_str(), fromText);

  CommandLineOptions fromArguments;
  ParseCommandLineArguments(platform::SplitCommandLine(text), fromArguments);
  for (const CommandLineOptions* options : {&fromText, &fromArguments}) {
    if (options->firstParty > kFirstPartyUbi) __builtin_trap();
    if (options->windowMode < kWindowModeHidden || options->windowMode > kWindowModeTrayOnly) __builtin_trap();
  }
  // The text stops at its first NUL; the split list does not.
  if (text.find(L'\0') == std::wstring::npos) {
    if (fromText.windowMode != fromArguments.windowMode || fromText.configFile != fromArguments.configFile ||
        fromText.workingDirectory != fromArguments.workingDirectory) {
      __builtin_trap();
    }
  }
  return 0;
}
