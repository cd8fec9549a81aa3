/*
 * Composes the help and version texts and writes the requested one to standard output. Both texts
 * mix fixed wording with values looked up at the time of the call: build settings, environment
 * variables and the folders this process would use. HelpText and VersionText only build and return
 * strings, and AnswerInformationRequest does the writing. RunDownloader calls it before it opens
 * the log or parses the options, so the help cannot reflect options given on the same command
 * line.
 */
#include "app/help_and_version.h"

#include <optional>

#include "buildinfo/build_info.h"
#include "buildinfo/commit_section.h"
#include "crash/crash_folders.h"
#include "crash/crash_reporting.h"
#include "gvs/gvs_keys.h"
#include "log/text.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/standard_streams.h"

#ifndef VEX_VERSION_TEXT
#error "VEX_VERSION_TEXT must be set by the build"
#endif
#ifndef VEX_BUILD_TYPE
#error "VEX_BUILD_TYPE must be set by the build"
#endif

namespace {

// Callers also pass C strings, from which a std::string is built, so neither argument may be null;
// an absent value has to arrive as "".
std::string Shown(const std::string& value, const char* whenEmpty) { return value.empty() ? whenEmpty : value; }

// "NAME  meaning; built in: X[, from the environment: Y]".
std::string SettingLine(const char* name, const char* meaning, const char* builtIn, const char* whenEmpty) {
  // Pads the name to 18 columns: VEX_INGEST_HOST has 15 characters and gets 3 spaces. A name may
  // have at most 18, because the subtraction is unsigned and a longer one would wrap to a huge
  // count, making the string constructor throw.
  std::string line = std::string("  ") + name + std::string(18 - std::string(name).size(), ' ') + meaning +
                     "; built in: " + Shown(builtIn, whenEmpty);
  std::optional<std::string> fromEnvironment = platform::GetEnvironment(name);
  // Tests for presence, not content: a variable that is present but empty still adds this part,
  // worded with whenEmpty, such as "from the environment: none, no telemetry".
  if (fromEnvironment) line += ", from the environment: " + Shown(*fromEnvironment, whenEmpty);
  return line + "\n";
}

}  // namespace

// The option list is written by hand and is not derived from the parser's table, so a new option
// or a new -firstparty or -windowmode value has to be added here as well.
std::string HelpText() {
  const std::wstring product = ToWide(ThisProgramsCrashHandlerInfo().product_folder);
  std::string text =
      "Usage: vexdownloader [-workingdir DIR] [-configfile FILE] [-gvsgroupid ID]\n"
      "                     [-firstparty battlenet|steam|gdk_desktop|ubi]\n"
      "                     [-windowmode hidden|visible|trayonly] [-skippersistentdata]\n"
      "       vexdownloader --help | -h\n"
      "       vexdownloader --version | -V\n"
      "\n"
      "Fetches the patch files of the Hollow Ridge entries that the download\n"
      "configuration names, as the game-variables service says, and exits with 0.\n"
      "\n"
      "Options start with one dash; names and the values of -firstparty and\n"
      "-windowmode are matched without regard to case; the last one given wins.\n"
      "  -workingdir DIR       the folder of the configuration, the history and\n"
      "                        relative project directories (default: the\n"
      "                        program's folder, unless that is a system folder)\n"
      "  -configfile FILE      the download configuration (default: vexconfig.json)\n"
      "  -gvsgroupid ID        the GVS group ID; wins over the registry and the\n"
      "                        configuration\n"
      "  -firstparty NAME      battlenet, steam, gdk_desktop or ubi, for telemetry\n"
      "  -windowmode MODE      hidden, visible or trayonly (default: trayonly)\n"
      "  -skippersistentdata   do not read vex_history.json\n"
      "  --help, -h            show this text and exit\n"
      "  --version, -V         show the version and the build and exit\n"
      "\n"
      "Deployment settings (the environment variable of the same name wins):\n";
  // The last argument of these calls is the wording for an empty setting, not a value that gets
  // applied; an empty port is shown as 443.
  text += SettingLine("VEX_INGEST_HOST", "telemetry ingest host", VEX_DEFAULT_INGEST_HOST, "none, no telemetry");
  text += SettingLine("VEX_INGEST_PORT", "its port", VEX_DEFAULT_INGEST_PORT, "443");
  text += SettingLine("VEX_CA_BUNDLE", "extra CA file for HTTPS", VEX_DEFAULT_CA_BUNDLE, "none, system store");
  text +=
      "\n"
      "Files:\n"
      "  vexdownloader.log     the log, in the folder the program was started in\n"
      "                        (standard error when it cannot be made there)\n"
      "  vexconfig.json        the configuration, in the working folder\n"
      "  vex_history.json      the download history (and vex_history.json.lock),\n"
      "                        in the working folder\n"
      "  <projectDirectory>/main/extvex/\n"
      "                        the downloads and the version files\n";
  const std::string separator = ToUtf8(std::wstring(1, platform::kPathSeparator));
  // The folders are worked out for the current user and environment, while "<time code>" is
  // printed literally as a placeholder. System paths go through ToValidUtf8, unlike the
  // one-character separator.
  text += "  crash data            " + ToValidUtf8(RunsParentPath(platform::TemporaryFolder(), product)) +
          separator + "<time code>" + separator + "\n";
  text += "  crash reports         " +
          ToValidUtf8(CrashReportsFolderPath(platform::LocalAppDataFolder(), product)) + separator + "\n";
  text += "  group ID              HKEY_CURRENT_USER\\Software\\Brevandyne\\Hollow Ridge\\VEXDownloader, GroupID\n";
  std::wstring registryFile = platform::CurrentUserRegistryFile();
  // The line is left out when there is no such file to name.
  if (!registryFile.empty()) text += "                        read from " + ToValidUtf8(registryFile) + "\n";
  // Matches RunDownloader, which returns 0 on all its paths; a change to its exit codes must
  // change this text too.
  text +=
      "\n"
      "Every run ends with exit status 0: the log's \"Run summary\" line and its\n"
      "ERROR lines tell a good run from a bad one.\n";
  return text;
}

std::string VersionText() {
  const BuildInfo& build = BuildInfo_Get();
  std::string text = std::string("vexdownloader ") + VEX_VERSION_TEXT + "\n";
  text += std::string("build type: ") + Shown(VEX_BUILD_TYPE, "none") + "\n";
  text += "commit: " + BuildCommit() + " (changelist " + std::to_string(build.changelist) + " on branch " +
          Shown(build.branch, "unknown") + " of " + Shown(build.depot, "an unknown repository") + ")\n";
  // An empty timestamp drops the whole line, the builder's name included. With a timestamp but no
  // builder the line ends in "on an unknown host".
  if (build.timestamp_text[0] != '\0') {
    text += std::string("built: ") + build.timestamp_text + " on " + Shown(build.builder, "an unknown host") + "\n";
  }
  text += GvsKeysAreTestKeys() ? "GVS keys: the repository's test keys; this build trusts tokens anyone can sign\n"
                               : "GVS keys: pinned keys of the build (not the test keys)\n";
  return text;
}

// There is no default case, so compilers that check enum switches can point out a new enumerator
// left unhandled. kNone writes nothing and gives false.
bool AnswerInformationRequest(InformationRequest request) {
  switch (request) {
    case InformationRequest::kHelp: return platform::WriteStandardOutput(HelpText());
    case InformationRequest::kVersion: return platform::WriteStandardOutput(VersionText());
    case InformationRequest::kNone: break;
  }
  return false;
}
