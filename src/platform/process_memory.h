// Reading another process's memory and its fault records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Copies `size` bytes at `address` of process `pid` (process_vm_readv).
// False unless every byte arrived (last error set).
bool ReadProcessMemory(int pid, uint64_t address, void* buffer, size_t size);

// Byte sizes of the exception record (siginfo_t) and of the part of the
// context record (ucontext_t) that holds the registers.
size_t ExceptionRecordSize();
size_t ContextRecordSize();

struct FaultSummary {
  int signal = 0;
  int signalCode = 0;
  uint64_t faultAddress = 0;
  uint32_t exceptionCode = 0;
  std::vector<std::pair<std::string, uint64_t>> registers;
};

// Decodes the records copied out of faulting process `pid`.
FaultSummary DecodeFaultRecords(const void* exceptionRecord, const void* contextRecord, int pid);

// "SIGSEGV" and so on; "SIG<n>" for others.
std::string SignalName(int signal);

}  // namespace platform
