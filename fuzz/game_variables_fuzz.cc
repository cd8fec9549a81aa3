// ParseGameVariables on arbitrary claims.
#include <cstddef>
#include <cstdint>
#include <string>

#include "gvs/gvs_requests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The result is dropped: only a crash or sanitizer report fails this target.
  ParseGameVariables(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
