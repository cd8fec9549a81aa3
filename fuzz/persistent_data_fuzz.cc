// PersistentData::Load on arbitrary history files. The input is written to
// a private temporary file, then loaded: a failed load leaves the history
// empty, a loaded one round-trips through Save.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "log/text.h"
#include "transfer/persistent_data.h"

namespace {

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// A file of this process's own, made once and removed at exit.
struct InputFile {
  InputFile() : path(TemporaryFolder() + "/vexhistory-fuzz-XXXXXX") {
    int fd = mkstemp(path.data());
    if (fd < 0) std::abort();
    close(fd);
  }
  ~InputFile() { std::remove(path.c_str()); }
  std::string path;
};

const std::string& InputPath() {
  static const InputFile file;
  return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = InputPath();
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, out) != size) std::abort();
  std::fclose(out);

  PersistentData history;
  history.Add(L"/left over");
  if (!history.Load(ToWide(path))) {
    if (!history.Paths().empty()) std::abort();
    return 0;
  }
  const std::wstring saved = ToWide(path + ".saved");
  if (!history.Save(saved)) std::abort();
  PersistentData again;
  if (!again.Load(saved) || again.Paths() != history.Paths()) std::abort();
  std::remove((path + ".saved").c_str());
  return 0;
}
