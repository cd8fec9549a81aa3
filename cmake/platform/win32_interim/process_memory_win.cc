// Interim: no other process's memory can be read.
#include "platform/process_memory.h"

#include "platform/last_error.h"

namespace platform {

bool ReadProcessMemory(int, uint64_t, void*, size_t) {
  SetLastError(kErrorInvalidFunction);
  return false;
}
size_t ExceptionRecordSize() { return 0; }
size_t ContextRecordSize() { return 0; }
FaultSummary DecodeFaultRecords(const void*, const void*, int) { return {}; }
std::string SignalName(int signal) { return "SIG" + std::to_string(signal); }

}  // namespace platform
