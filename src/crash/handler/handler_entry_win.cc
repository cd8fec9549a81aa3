// hlrCrashHandler's entry point on Windows: a GUI program (no console
// window) that reads its wide command line with CommandLineToArgvW. Its
// product version is the version resource compiled from res/.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "crash/handler/handler_main.h"
#include "log/text.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (wide == nullptr) return 2;
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(ToUtf8(wide[i]));
  LocalFree(wide);
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  return RunCrashHandler(argc, argv.data());
}
