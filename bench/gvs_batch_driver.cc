// One GVS batch of N entries against a running gvs-server, repeated:
// CreateGvsRequests, the WaitGvs polling at the pipeline's 10 ms rhythm is
// replaced by a tight Poll loop, then ProcessGvsResponses. Prints the
// fastest, median and mean batch times.
//
//   gvs_batch_driver <gvsURL> <configId> [entries=50] [rounds=20]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/processing_context.h"
#include "gvs/crypto_provider.h"
#include "gvs/gvs_requests.h"

namespace {

// Microseconds for one batch; -1 when an entry got no variables.
long RunBatch(const std::string& url, const std::string& configId, size_t entries) {
  ProcessingContext context;
  for (size_t i = 0; i < entries; ++i) {
    DownloadSubConfig config;
    config.project = "bench" + std::to_string(i);
    config.gvsURL = url;
    config.configId = configId;
    config.gvsGroupID = "group-" + std::to_string(i % 5);
    config.gvsTimeoutMilliseconds = 10000;
    context.configs.push_back(config);
  }
  for (const DownloadSubConfig& config : context.configs) context.entries.emplace_back(config);
  auto start = std::chrono::steady_clock::now();
  CreateGvsRequests(context);
  while (!context.gvsRequests->AllFinished()) context.gvsRequests->Poll();
  ProcessGvsResponses(*context.gvsRequests, context.entries);
  auto end = std::chrono::steady_clock::now();
  for (const DynamicRuntimeEntry& entry : context.entries) {
    if (!entry.gvsVariables) return -1;
  }
  return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(end - start).count());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: gvs_batch_driver <gvsURL> <configId> [entries] [rounds]\n");
    return 2;
  }
  size_t entries = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 50;
  int rounds = argc > 4 ? std::atoi(argv[4]) : 20;
  InitCryptoProvider();
  std::vector<long> times;
  for (int i = 0; i < rounds; ++i) {
    long us = RunBatch(argv[1], argv[2], entries);
    if (us < 0) {
      std::fprintf(stderr, "gvs_batch_driver: an entry got no variables\n");
      return 1;
    }
    times.push_back(us);
  }
  std::sort(times.begin(), times.end());
  long sum = 0;
  for (long t : times) sum += t;
  std::printf("GVS batch of %zu entries, %d rounds: min %.2f ms, median %.2f ms, mean %.2f ms\n", entries, rounds,
              times.front() / 1000.0, times[times.size() / 2] / 1000.0, sum / 1000.0 / static_cast<double>(times.size()));
  return 0;
}
