// Puts finished downloads in place the way the downloader's settler does,
// for the "curl + settle" client of bench/download_bench.sh: reads one path
// of a finished temporary file ("<destination>.tmp") per line, as curl
// --write-out prints them while its transfers end, and for each syncs the
// file, renames it to its destination and syncs the folder.
//
//   curl ... -w '%{filename_effective}\n' | settle_driver
//
// Prints "settled=N"; exits 1 when a file could not be put in place.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

bool SyncPath(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

bool Settle(const std::string& temporary) {
  const std::string suffix = ".tmp";
  const bool named = temporary.size() > suffix.size() &&
                     temporary.compare(temporary.size() - suffix.size(), suffix.size(), suffix) == 0;
  if (!named) return false;
  const std::string destination = temporary.substr(0, temporary.size() - suffix.size());
  const size_t slash = destination.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : destination.substr(0, slash);
  return SyncPath(temporary, O_RDONLY) && std::rename(temporary.c_str(), destination.c_str()) == 0 &&
         SyncPath(folder, O_RDONLY | O_DIRECTORY);
}

}  // namespace

int main() {
  size_t settled = 0;
  size_t failed = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    if (Settle(line)) {
      ++settled;
    } else {
      ++failed;
      std::fprintf(stderr, "cannot settle %s\n", line.c_str());
    }
  }
  std::printf("settled=%zu failed=%zu\n", settled, failed);
  return failed == 0 ? 0 : 1;
}
