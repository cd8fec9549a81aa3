/*
 * Walks the arguments from left to right and writes what it recognises into the caller's
 * CommandLineOptions. Names are lower-cased and looked up in one table, whose function pointers
 * either store the value that follows or log that it is absent. FindInformationRequest uses the
 * same table to step over values, so an option added there is known to both walks. Nothing is
 * reset first: a field that no argument sets keeps what the caller put in it.
 */
#include "app/command_line.h"

#include <cwctype>

#include "log/log.h"
#include "log/text.h"
#include "platform/command_line.h"

namespace {

std::wstring Lowered(const std::wstring& text) {
  std::wstring lower;
  lower.reserve(text.size());
  for (wchar_t c : text) lower.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))));
  return lower;
}

void SetFirstParty(const std::wstring& value, CommandLineOptions& options) {
  struct Name {
    const wchar_t* text;
    uint8_t code;
  };
  // Entries must be spelled in lower case, because they are compared with lower-cased input. The
  // names in the error message below are a separate list to keep in step.
  static constexpr Name kNames[] = {
      {L"battlenet", kFirstPartyBattlenet},
      {L"steam", kFirstPartySteam},
      {L"gdk_desktop", kFirstPartyGdkDesktop},
      {L"ubi", kFirstPartyUbi},
  };
  std::wstring lower = Lowered(value);
  for (const Name& name : kNames) {
    if (lower == name.text) {
      options.firstParty = name.code;
      return;
    }
  }
  Log(LOG_ERROR, LOG_CMDLINE, "Unknown first party value '%ls'. Valid values are: %ls, %ls, %ls, %ls", lower.c_str(),
      L"battlenet", L"steam", L"gdk_desktop", L"ubi");
}

// The message shows the lowered value, so "-windowmode Full" is logged as 'full'. After
// "-windowmode hidden -windowmode full" the mode stays hidden.
void SetWindowMode(const std::wstring& value, CommandLineOptions& options) {
  std::wstring lower = Lowered(value);
  if (lower == L"visible") {
    options.windowMode = kWindowModeVisible;
  } else if (lower == L"hidden") {
    options.windowMode = kWindowModeHidden;
  } else if (lower == L"trayonly") {
    options.windowMode = kWindowModeTrayOnly;
  } else {
    Log(LOG_ERROR, LOG_CMDLINE, "Unknown window mode '%ls'. Valid values are: %ls, %ls, %ls", lower.c_str(),
        L"hidden", L"visible", L"trayonly");
  }
}

void SetWorkingDirectoryValue(const std::wstring& value, CommandLineOptions& options) {
  options.workingDirectory = value;
}
void SetConfigFile(const std::wstring& value, CommandLineOptions& options) { options.configFile = ToUtf8(value); }
void SetGvsGroupId(const std::wstring& value, CommandLineOptions& options) { options.gvsGroupId = value; }

void MissingWorkingDirectory() { Log(LOG_ERROR, LOG_CMDLINE, "Working directory argument requires a value"); }
void MissingConfigFile() { Log(LOG_ERROR, LOG_CMDLINE, "Config file argument requires a value"); }
void MissingGvsGroupId() { Log(LOG_ERROR, LOG_CMDLINE, "GVS group ID argument requires a value"); }
void MissingFirstParty() { Log(LOG_ERROR, LOG_CMDLINE, "First party argument requires a value"); }
void MissingWindowMode() {
  Log(LOG_ERROR, LOG_CMDLINE, "Window mode argument requires a value (%ls, %ls, %ls)", L"hidden", L"visible",
      L"trayonly");
}

// The value options; "skippersistentdata" is the only flag.
struct ValueOption {
  const wchar_t* name;
  void (*apply)(const std::wstring& value, CommandLineOptions& options);
  void (*logMissingValue)();
};

constexpr ValueOption kValueOptions[] = {
    {L"workingdir", SetWorkingDirectoryValue, MissingWorkingDirectory},
    {L"configfile", SetConfigFile, MissingConfigFile},
    {L"gvsgroupid", SetGvsGroupId, MissingGvsGroupId},
    {L"firstparty", SetFirstParty, MissingFirstParty},
    {L"windowmode", SetWindowMode, MissingWindowMode},
};

// Null for "skippersistentdata" too, since that flag is not in the table; callers then do not skip
// an argument after it.
const ValueOption* FindValueOption(const std::wstring& name) {
  for (const ValueOption& option : kValueOptions) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

}  // namespace

void ParseCommandLineArguments(const std::vector<std::wstring>& args, CommandLineOptions& options) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring& arg = args[i];
    // A lone "-" gets past this test with an empty name and is logged as unknown.
    if (arg.empty() || arg[0] != L'-') continue;
    // Exactly one dash is removed: "--workingdir" names "-workingdir".
    std::wstring name = Lowered(arg.substr(1));
    if (name == L"skippersistentdata") {
      options.skipPersistentData = true;
      continue;
    }
    const ValueOption* option = FindValueOption(name);
    if (option == nullptr) {
      Log(LOG_ERROR, LOG_CMDLINE, "Unknown command line arg '%ls'", arg.c_str());
      continue;
    }
    // Only an option at the very end lacks a value, so returning here leaves no argument unread.
    if (i + 1 >= args.size()) {
      option->logMissingValue();
      return;
    }
    // The next argument is the value even when it starts with a dash: "-workingdir -configfile
    // a.json" sets the directory to "-configfile", and "a.json" is then passed over for having no
    // dash.
    ++i;
    option->apply(args[i], options);
  }
}

InformationRequest FindInformationRequest(const std::vector<std::wstring>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring& arg = args[i];
    if (arg == L"--help" || arg == L"-h") return InformationRequest::kHelp;
    if (arg == L"--version" || arg == L"-V") return InformationRequest::kVersion;
    if (arg.empty() || arg[0] != L'-') continue;
    // In "-workingdir --help --version" this moves the index from 0 to 1 and the loop moves it to
    // 2, so the answer is kVersion. An option at the end pushes the index past the size, which
    // just ends the loop.
    if (FindValueOption(Lowered(arg.substr(1))) != nullptr) ++i;
  }
  return InformationRequest::kNone;
}

void ParseCommandLine(const wchar_t* text, CommandLineOptions& options) {
  if (text == nullptr || *text == L'\0') return;
  ParseCommandLineArguments(platform::SplitCommandLine(text), options);
}
