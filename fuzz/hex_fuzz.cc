// HexDecode on arbitrary text; decoded bytes encode back to the lower-case
// form of the text.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gvs/hex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto bytes = HexDecode(text);
  if (!bytes) return 0;
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (HexEncode(bytes->data(), bytes->size()) != lower) std::abort();
  return 0;
}
