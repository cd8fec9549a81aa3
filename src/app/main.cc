// Process entry: hands argv[1..] as wide text to the downloader.
#include <string>
#include <vector>

#include "app/downloader_main.h"
#include "log/text.h"

int main(int argc, char** argv) {
  std::vector<std::wstring> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(ToWide(argv[i]));
  return RunDownloader(arguments);
}
