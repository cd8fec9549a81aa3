// Standalone driver for the fuzz targets: replays every file of the corpus
// folder, then feeds mutations of it for a bounded time.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::vector<uint8_t>> LoadCorpus(const std::string& dir) {
  std::vector<std::vector<uint8_t>> corpus;
  std::error_code ec;
  // With the error_code overload a missing folder yields no entries instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // One empty input stands in, since main takes rng() % corpus.size() and a size of 0 would divide
  // by zero.
  if (corpus.empty()) corpus.emplace_back();
  return corpus;
}

// Applies one to four random edits in place. The size is read again in each round because edits
// change it; on empty data only the insertion has an effect.
void Mutate(std::vector<uint8_t>& data, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> op(0, 5);
  int rounds = 1 + static_cast<int>(rng() % 4);
  for (int r = 0; r < rounds; ++r) {
    size_t n = data.size();
    switch (op(rng)) {
      case 0:  // flip a bit
        if (n > 0) data[rng() % n] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // random byte
        if (n > 0) data[rng() % n] = static_cast<uint8_t>(rng());
        break;
      case 2:  // insert a byte
        // n + 1 positions, so the byte can also land after the last one.
        data.insert(data.begin() + static_cast<long>(n == 0 ? 0 : rng() % (n + 1)), static_cast<uint8_t>(rng()));
        break;
      case 3:  // erase a range
        if (n > 0) {
          size_t at = rng() % n;
          // Stays inside the data: with n = 10 and at = 7, min(8, 3) = 3 allows 1 to 3 bytes,
          // ending at 10 at most.
          size_t len = 1 + rng() % std::min<size_t>(8, n - at);
          data.erase(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + len));
        }
        break;
      case 4:  // duplicate a range
        // The limit stops repeated duplication from growing an input without end.
        if (n > 0 && n < 65536) {
          size_t at = rng() % n;
          size_t len = 1 + rng() % std::min<size_t>(16, n - at);
          // Copied out first, because a vector must not insert a range of its own elements.
          std::vector<uint8_t> piece(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + len));
          data.insert(data.begin() + static_cast<long>(rng() % (n + 1)), piece.begin(), piece.end());
        }
        break;
      default: {  // interesting bytes
        static const uint8_t kBytes[] = {0, 0xFF, '"', '\\', '{', '}', '[', ']', ',', ':', '.', '=', '-', 0x7F, 0x80};
        if (n > 0) data[rng() % n] = kBytes[rng() % sizeof kBytes];
        break;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string corpusDir;
  double seconds = 10;
  uint64_t seed = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
      // Text that is not a number gives 0, which leaves only the corpus replay.
      seconds = std::atof(argv[i] + 10);
    } else if (std::strncmp(argv[i], "--seed=", 7) == 0) {
      seed = std::strtoull(argv[i] + 7, nullptr, 10);
    } else {
      corpusDir = argv[i];
    }
  }
  std::vector<std::vector<uint8_t>> corpus = LoadCorpus(corpusDir);
  // Replayed unchanged and before the deadline is set, so a large corpus takes no time from the
  // mutations.
  for (const auto& input : corpus) LLVMFuzzerTestOneInput(input.data(), input.size());

  std::mt19937_64 rng(seed);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // A copy, so edits do not pile up in the corpus.
    std::vector<uint8_t> input = corpus[rng() % corpus.size()];
    Mutate(input, rng);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++runs;
  }
  std::printf("fuzz driver: %zu corpus inputs, %llu mutated runs\n", corpus.size(),
              static_cast<unsigned long long>(runs));
  return 0;
}
