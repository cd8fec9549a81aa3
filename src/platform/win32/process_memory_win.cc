/*
 * Supports fault reporting: copies memory out of another process and turns raw Windows exception
 * and context records into a summary with a signal number, a fault address and registers. A caller
 * can size its buffers with the two size functions, fill them from the faulting process and pass
 * the local copies to DecodeFaultRecords. The signal number found there can then go to SignalName
 * for its text.
 */
#include "platform/process_memory.h"

#include <windows.h>

#include <cstring>

#include "platform/fault_hooks.h"
#include "platform/last_error.h"

namespace platform {
namespace {

// The C runtime's numbering, which the report shares with the Linux build.
constexpr int kSigIll = 4;
constexpr int kSigTrap = 5;
constexpr int kSigFpe = 8;
constexpr int kSigSegv = 11;
constexpr int kSigAbrt = 22;

// Owns a process handle opened for reading.
class ProcessHandle {
 public:
  // OpenProcess reports failure with null and not INVALID_HANDLE_VALUE, hence the tests against
  // nullptr.
  explicit ProcessHandle(int pid) : handle_(OpenProcess(PROCESS_VM_READ, FALSE, static_cast<DWORD>(pid))) {}
  ~ProcessHandle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The signal the C runtime raises for an exception code.
int SignalOfException(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
      return kSigSegv;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
      return kSigFpe;
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
      return kSigIll;
    case EXCEPTION_BREAKPOINT:
    case EXCEPTION_SINGLE_STEP:
      return kSigTrap;
    case kExceptionStackBufferOverrun:
    case kExceptionHeapCorruption:
      return kSigAbrt;
    // Codes outside the table map to no signal; the summary still carries the raw exception code.
    default:
      return 0;
  }
}

}  // namespace

bool ReadProcessMemory(int pid, uint64_t address, void* buffer, size_t size) {
  ProcessHandle process(pid);
  if (process.get() == nullptr) {
    SetLastError(::GetLastError());
    return false;
  }
  SIZE_T read = 0;
  // The leading :: picks the Windows function, which this one of the same name hides.
  if (!::ReadProcessMemory(process.get(), reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(address)), buffer, size,
                           &read)) {
    SetLastError(::GetLastError());
    return false;
  }
  // A partial copy counts as a failure, so a true result means the whole buffer is filled.
  if (read != size) {
    SetLastError(kErrorIoDevice);
    return false;
  }
  return true;
}

// These sizes follow the architecture of the build. DecodeFaultRecords reads exactly this many
// bytes from each pointer, so both buffers must be at least that long.
size_t ExceptionRecordSize() { return sizeof(EXCEPTION_RECORD); }
size_t ContextRecordSize() { return sizeof(CONTEXT); }

FaultSummary DecodeFaultRecords(const void* exceptionRecord, const void* contextRecord, int) {
  FaultSummary summary;
  EXCEPTION_RECORD record;
  // Copied and not cast, since the caller's buffer may lack the alignment the structure needs.
  std::memcpy(&record, exceptionRecord, sizeof(record));
  summary.exceptionCode = record.ExceptionCode;
  summary.signal = SignalOfException(record.ExceptionCode);
  summary.faultAddress = reinterpret_cast<uintptr_t>(record.ExceptionAddress);
  // An access violation names the address it touched and whether it read
  // (0), wrote (1) or executed (8) there.
  if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
    // A write to address 0x10 gives signalCode 1 and faultAddress 0x10, replacing the instruction
    // address set above; a division by zero keeps that address.
    summary.signalCode = static_cast<int>(record.ExceptionInformation[0]);
    summary.faultAddress = record.ExceptionInformation[1];
  }
  CONTEXT context;
  std::memcpy(&context, contextRecord, sizeof(context));
#if defined(__x86_64__)
  // The summary lists the registers in this order; EFlags, 32 bits wide, is widened to 64 like the
  // rest.
  const std::pair<const char*, uint64_t> kRegisters[] = {
      {"rip", context.Rip}, {"rsp", context.Rsp}, {"rbp", context.Rbp}, {"rax", context.Rax}, {"rbx", context.Rbx},
      {"rcx", context.Rcx}, {"rdx", context.Rdx}, {"rsi", context.Rsi}, {"rdi", context.Rdi}, {"r8", context.R8},
      {"r9", context.R9},   {"r10", context.R10}, {"r11", context.R11}, {"r12", context.R12}, {"r13", context.R13},
      {"r14", context.R14}, {"r15", context.R15}, {"eflags", context.EFlags}};
  for (const auto& [name, value] : kRegisters) summary.registers.emplace_back(name, value);
#endif
  return summary;
}

std::string SignalName(int signal) {
  switch (signal) {
    case kSigSegv: return "SIGSEGV";
    case kSigFpe: return "SIGFPE";
    case kSigIll: return "SIGILL";
    case kSigTrap: return "SIGTRAP";
    case kSigAbrt: return "SIGABRT";
    // A number without a name keeps its value, so 0 becomes SIG0.
    default: return "SIG" + std::to_string(signal);
  }
}

}  // namespace platform
