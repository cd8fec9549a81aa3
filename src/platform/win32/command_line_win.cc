// Splitting with the system's own CommandLineToArgvW; the arguments are
// copied out before the system's array is freed.
#include "platform/command_line.h"

#include <windows.h>
#include <shellapi.h>

namespace platform {

std::vector<std::wstring> SplitCommandLine(const std::wstring& text) {
  std::vector<std::wstring> args;
  // An empty text would give the program's own path.
  if (text.empty()) return args;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(text.c_str(), &count);
  if (argv == nullptr) return args;
  args.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) args.emplace_back(argv[i]);
  LocalFree(argv);
  return args;
}

}  // namespace platform
