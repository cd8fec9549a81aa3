// The download history loader on arbitrary vex_history.json contents, read
// from a file as the program reads it. A failed load leaves the history
// empty; whatever loads must come back as the same bytes (paths that are not
// UTF-8 included) and survive a save and a second load unchanged.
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
    saved_ = folder_ + "/saved.json";
  }
  ~HistoryFolder() {
    unlink(file_.c_str());
    unlink(saved_.c_str());
    rmdir(folder_.c_str());
  }
  HistoryFolder(const HistoryFolder&) = delete;
  HistoryFolder& operator=(const HistoryFolder&) = delete;

  const std::string& file() const { return file_; }
  const std::string& saved() const { return saved_; }

 private:
  std::string folder_;
  std::string file_;
  std::string saved_;
};

const HistoryFolder& Folder() {
  static const HistoryFolder folder;
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(Folder().file().c_str(), "wb");
  if (file == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) abort();
  std::fclose(file);

  PersistentData history;
  history.Add(L"/left over");
  bool loaded = history.Load(ToWide(Folder().file()));
  if (!loaded) {
    if (!history.Paths().empty()) __builtin_trap();
    return 0;
  }
  for (const std::wstring& path : history.Paths()) {
    if (ToWide(ToUtf8(path)) != path) __builtin_trap();
  }
  if (!history.Save(ToWide(Folder().saved()))) __builtin_trap();
  PersistentData again;
  if (!again.Load(ToWide(Folder().saved())) || again.Paths() != history.Paths()) __builtin_trap();
  return 0;
}
