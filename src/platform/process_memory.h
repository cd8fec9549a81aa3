// Reading another process's memory and its fault records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Copies `size` bytes at `address` of process `pid` (ReadProcessMemory;
// process_vm_readv on Linux).
// False unless every byte arrived (last error set).
bool ReadProcessMemory(int pid, uint64_t address, void* buffer, size_t size);

// Byte sizes of the exception record (EXCEPTION_RECORD; siginfo_t on Linux)
// and of the part of the context record (CONTEXT; ucontext_t on Linux) that
// holds the registers.
size_t ExceptionRecordSize();
size_t ContextRecordSize();

struct FaultSummary {
  int signal = 0;
  int signalCode = 0;
  uint64_t faultAddress = 0;
  uint32_t exceptionCode = 0;
  std::vector<std::pair<std::string, uint64_t>> registers;
};

// Decodes the records copied out of faulting process `pid`. On Windows the
// signal is the one the C runtime raises for the exception code (SIGSEGV
// for an access violation, 0 for codes it has none for), the signal code of
// an access violation what it did (0 read, 1 write, 8 execute) and the
// fault address the one it touched.
FaultSummary DecodeFaultRecords(const void* exceptionRecord, const void* contextRecord, int pid);

// "SIGSEGV" and so on; "SIG<n>" for others.
std::string SignalName(int signal);

}  // namespace platform
