// Base64Decode on arbitrary text with several capacities; a decoded text
// encodes back to a text that decodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gvs/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  for (size_t capacity : {size_t{0}, size / 2, size}) {
    std::vector<uint8_t> out(capacity + 1);
    size_t n = Base64Decode(text, size, out.data(), capacity);
    if (n > capacity) std::abort();
    if (n == 0) continue;
    std::vector<char> encoded(Base64EncodedLength(n) + 1);
    if (!Base64Encode(out.data(), n, encoded.data(), encoded.size())) std::abort();
    std::vector<uint8_t> again(n);
    if (Base64Decode(encoded.data(), Base64EncodedLength(n), again.data(), n) != n) std::abort();
    if (std::memcmp(again.data(), out.data(), n) != 0) std::abort();
  }
  return 0;
}
