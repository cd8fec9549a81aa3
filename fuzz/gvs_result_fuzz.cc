// ParseGvsResult on arbitrary answer bodies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gvs/gvs_requests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto result = ParseGvsResult(std::string(reinterpret_cast<const char*>(data), size));
  // An accepted answer must state exactly its token's length; a rejected one has nothing to
  // compare.
  if (result && result->size != result->token.size()) std::abort();
  return 0;
}
