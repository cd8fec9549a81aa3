// Process entry of the Windows program: the wide GUI entry point. The
// command-line text arrives without the program name and is split with
// CommandLineToArgvW's rules (platform::SplitCommandLine); the previous
// instance and the show command mean nothing to the downloader.
#include <windows.h>

#include <string>
#include <vector>

#include "app/downloader_main.h"
#include "platform/command_line.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
  std::vector<std::wstring> arguments;
  if (commandLine != nullptr && *commandLine != L'\0') arguments = platform::SplitCommandLine(commandLine);
  return RunDownloader(arguments);
}
