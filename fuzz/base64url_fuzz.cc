// Base64UrlDecode on arbitrary text with several capacities.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gvs/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  for (size_t capacity : {size_t{0}, size / 2, size}) {
    // The spare byte keeps the vector non-empty, so data() points at real storage even for
    // capacity 0.
    std::vector<uint8_t> out(capacity + 1);
    // Goes in as the capacity; checked as the decoded length only on success.
    size_t n = capacity;
    bool ok = Base64UrlDecode(text, size, out.data(), &n);
    if (ok && n > capacity) std::abort();
  }
  Base64UrlDecode(std::string_view(text, size));
  return 0;
}
