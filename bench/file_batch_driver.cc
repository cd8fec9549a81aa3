// Runs the file batch of one run for a configuration given as a small text
// file, with the pipeline's order of steps and its rhythm: while the batch
// is not finished, one Poll and then the run loop's wait of at most 10 ms
// on the batch.
//
//   file_batch_driver <batch file> [history file]
//
// The batch file holds whitespace-separated lines:
//   entry <project> <projectDirectory> <cdnURL> <version>
//   standard <relative name>      (a file of the last entry's standard group)
//   dev <relative name>           (a file of its dev group)
// The history defaults to "vex_history.json" in the working directory; the
// log goes to "vexdownloader.log" there. Prints one summary line.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/processing_context.h"
#include "app/run_loop.h"
#include "config/version_files.h"
#include "log/log.h"
#include "log/text.h"
#include "platform/clock.h"
#include "transfer/download_history.h"
#include "transfer/file_downloads.h"
#include "transfer/persistent_data.h"

namespace {

struct BatchEntry {
  DownloadSubConfig config;
  int32_t version = 0;
  std::vector<std::string> standardFiles;
  std::vector<std::string> devFiles;
};

bool ReadBatch(const char* path, std::vector<BatchEntry>* entries) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    if (!(words >> kind) || kind[0] == '#') continue;
    if (kind == "entry") {
      BatchEntry entry;
      std::string directory;
      std::string cdn;
      if (!(words >> entry.config.project >> directory >> cdn >> entry.version)) return false;
      entry.config.projectDirectory = ToWide(directory);
      entry.config.cdnURL = ToWide(cdn);
      entry.config.basefilename = entry.config.project;
      entry.config.engineVersion = "1.0";
      entry.config.fileTimeoutMilliseconds = 600000;
      entries->push_back(std::move(entry));
      continue;
    }
    std::string name;
    if (entries->empty() || !(words >> name)) return false;
    if (kind == "standard") {
      entries->back().standardFiles.push_back(name);
    } else if (kind == "dev") {
      entries->back().devFiles.push_back(name);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <batch file> [history file]\n", argv[0]);
    return 2;
  }
  std::vector<BatchEntry> batch;
  if (!ReadBatch(argv[1], &batch)) {
    std::fprintf(stderr, "cannot read batch file %s\n", argv[1]);
    return 2;
  }
  const std::wstring historyFile = ToWide(argc > 2 ? argv[2] : "vex_history.json");
  OpenLog();

  ProcessingContext context;
  for (const BatchEntry& entry : batch) context.configs.push_back(entry.config);
  context.entries.reserve(batch.size());
  for (size_t i = 0; i < batch.size(); ++i) {
    DynamicRuntimeEntry& entry = context.entries.emplace_back(context.configs[i]);
    entry.version = batch[i].version;
    entry.standardGroup.files = batch[i].standardFiles;
    entry.devGroup.files = batch[i].devFiles;
  }
  PersistentData history;
  if (!history.Load(historyFile)) {
    Log(LOG_ERROR, LOG_JSON, L"Failed to load download history from %ls", historyFile.c_str());
  }

  const uint64_t start = platform::TickCount64();
  CleanupOrphanedFiles(history, context);
  StartFileDownloads(context, history);
  uint64_t steps = 0;
  HttpRequestManager& requests = *context.fileRequests;
  while (!requests.AllFinished()) {
    requests.Poll();
    ++steps;
    requests.WaitForWork(kRunLoopSleepMs);
  }
  CleanupFailedDownloads(context);
  UpdateDownloadHistory(context, history);
  UpdateVersionFiles(context, history);
  history.Save(historyFile);
  const uint64_t elapsed = platform::TickCount64() - start;

  size_t done = 0;
  size_t failed = 0;
  int64_t bytes = 0;
  for (size_t i = 0; i < requests.GetRequestCount(); ++i) {
    auto result = requests.GetResultAt(i);
    if (result->status == HC_DONE) ++done;
    if (result->status == HC_FAILED) ++failed;
    bytes += result->bytesReceived;
  }
  std::printf("requests=%zu done=%zu failed=%zu skipped=%llu bytes=%lld steps=%llu ms=%lld\n",
              requests.GetRequestCount(), done, failed, static_cast<unsigned long long>(context.skippedFileCount),
              static_cast<long long>(bytes), static_cast<unsigned long long>(steps), static_cast<long long>(elapsed));
  CloseLog();
  return failed == 0 ? 0 : 1;
}
