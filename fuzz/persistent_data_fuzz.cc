// The download history loader on arbitrary vex_history.json contents, read
// from a file as the program reads it. Whatever loads must come back as the
// same bytes: the history round-trips paths that are not UTF-8.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "log/text.h"
#include "transfer/persistent_data.h"

namespace {

// A private folder of this process holding the one history file, removed
// when the process ends.
class HistoryFolder {
 public:
  HistoryFolder() {
    const char* tmp = getenv("TMPDIR");
    folder_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vexfuzz-XXXXXX";
    if (mkdtemp(folder_.data()) == nullptr) abort();
    file_ = folder_ + "/vex_history.json";
  }
  ~HistoryFolder() {
    unlink(file_.c_str());
    rmdir(folder_.c_str());
  }
  HistoryFolder(const HistoryFolder&) = delete;
  HistoryFolder& operator=(const HistoryFolder&) = delete;

  const std::string& file() const { return file_; }

 private:
  std::string folder_;
  std::string file_;
};

const std::string& HistoryFile() {
  static const HistoryFolder folder;
  return folder.file();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(HistoryFile().c_str(), "wb");
  if (file == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) abort();
  std::fclose(file);

  PersistentData history;
  bool loaded = history.Load(ToWide(HistoryFile()));
  if (!loaded && !history.Paths().empty()) __builtin_trap();
  for (const std::wstring& path : history.Paths()) {
    if (ToWide(ToUtf8(path)) != path) __builtin_trap();
  }
  return 0;
}
