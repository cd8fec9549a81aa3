/*
 * Reads memory of another process by its pid and decodes raw signal records into a summary. The
 * two size functions say how many bytes each record buffer must hold; DecodeFaultRecords copies
 * both buffers into local structures and takes out the signal, the fault address and the registers
 * of the processor it was built for.
 */
#include "platform/process_memory.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <sys/uio.h>
#include <ucontext.h>

#include "platform/fault_hooks.h"
#include "platform/last_error.h"

namespace platform {

bool ReadProcessMemory(int pid, uint64_t address, void* buffer, size_t size) {
  iovec local{buffer, size};
  iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), size};
  ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
  if (n < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  // A short count is a failure too, so a true result means the whole buffer was filled.
  if (static_cast<size_t>(n) != size) {
    SetLastError(kErrorIoDevice);
    return false;
  }
  return true;
}

size_t ExceptionRecordSize() { return sizeof(siginfo_t); }
// Stops at the end of the machine registers; whatever ucontext_t holds after them isn't needed for
// decoding.
size_t ContextRecordSize() { return offsetof(ucontext_t, uc_mcontext) + sizeof(mcontext_t); }

FaultSummary DecodeFaultRecords(const void* exceptionRecord, const void* contextRecord, int pid) {
  FaultSummary summary;
  siginfo_t info;
  // Copying means the caller's byte buffer need not be aligned for siginfo_t.
  std::memcpy(&info, exceptionRecord, sizeof(info));
  summary.signal = info.si_signo;
  summary.signalCode = info.si_code;
  // For a signal such as SIGSEGV this is the address that faulted; for one sent by kill the same
  // bytes hold other data.
  summary.faultAddress = reinterpret_cast<uintptr_t>(info.si_addr);
  summary.exceptionCode = ExceptionCodeOfProcess(&info, pid);
  ucontext_t context;
  // The copy below may cover only part of the structure, so the rest gets its value here.
  std::memset(&context, 0, sizeof(context));
  std::memcpy(&context, contextRecord, ContextRecordSize());
#if defined(__x86_64__)
  static const std::pair<const char*, int> kRegisters[] = {
      {"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
      {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
      {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
      {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL}};
  for (const auto& [name, index] : kRegisters) {
    summary.registers.emplace_back(name, static_cast<uint64_t>(context.uc_mcontext.gregs[index]));
  }
#elif defined(__aarch64__)
  for (int i = 0; i < 31; ++i) summary.registers.emplace_back("x" + std::to_string(i), context.uc_mcontext.regs[i]);
  summary.registers.emplace_back("sp", context.uc_mcontext.sp);
  summary.registers.emplace_back("pc", context.uc_mcontext.pc);
#endif
  return summary;
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    case SIGABRT: return "SIGABRT";
    default: return "SIG" + std::to_string(signal);
  }
}

}  // namespace platform
