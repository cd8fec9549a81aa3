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

void LogMissingValue(const std::wstring& name) {
  if (name == L"workingdir") {
    Log(LOG_ERROR, LOG_CMDLINE, "Working directory argument requires a value");
  } else if (name == L"configfile") {
    Log(LOG_ERROR, LOG_CMDLINE, "Config file argument requires a value");
  } else if (name == L"gvsgroupid") {
    Log(LOG_ERROR, LOG_CMDLINE, "GVS group ID argument requires a value");
  } else if (name == L"firstparty") {
    Log(LOG_ERROR, LOG_CMDLINE, "First party argument requires a value");
  } else if (name == L"windowmode") {
    Log(LOG_ERROR, LOG_CMDLINE, "Window mode argument requires a value (%ls, %ls, %ls)", L"hidden", L"visible",
        L"trayonly");
  }
}

bool IsValueOption(const std::wstring& name) {
  return name == L"workingdir" || name == L"configfile" || name == L"gvsgroupid" || name == L"firstparty" ||
         name == L"windowmode";
}

void ApplyValue(const std::wstring& name, const std::wstring& value, CommandLineOptions& options) {
  if (name == L"workingdir") {
    options.workingDirectory = value;
  } else if (name == L"configfile") {
    options.configFile = ToUtf8(value);
  } else if (name == L"gvsgroupid") {
    options.gvsGroupId = value;
  } else if (name == L"firstparty") {
    SetFirstParty(value, options);
  } else if (name == L"windowmode") {
    SetWindowMode(value, options);
  }
}

}  // namespace

void ParseCommandLineArguments(const std::vector<std::wstring>& args, CommandLineOptions& options) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring& arg = args[i];
    if (arg.empty() || arg[0] != L'-') continue;
    // Exactly one dash is removed: "--workingdir" names "-workingdir".
    std::wstring name = Lowered(arg.substr(1));
    if (name == L"skippersistentdata") {
      options.skipPersistentData = true;
      continue;
    }
    if (!IsValueOption(name)) {
      Log(LOG_ERROR, LOG_CMDLINE, "Unknown command line arg '%ls'", arg.c_str());
      continue;
    }
    if (i + 1 >= args.size()) {
      LogMissingValue(name);
      return;
    }
    ++i;
    ApplyValue(name, args[i], options);
  }
}

void ParseCommandLine(const wchar_t* text, CommandLineOptions& options) {
  if (text == nullptr || *text == L'\0') return;
  ParseCommandLineArguments(platform::SplitCommandLine(text), options);
}
