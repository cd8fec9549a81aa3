#include "platform/signal_stack.h"

#include <csignal>
#include <sys/mman.h>

namespace platform {
namespace {

// Room for the fault hooks' fixed buffers and their calls, with sanitizers.
constexpr size_t kStackSize = 256 * 1024;

// Owns the calling thread's alternate stack; disables and frees it when the
// thread ends.
class ThreadSignalStack {
 public:
  ThreadSignalStack() = default;
  ~ThreadSignalStack() {
    if (memory_ == nullptr) return;
    stack_t disable {};
    disable.ss_flags = SS_DISABLE;
    sigaltstack(&disable, nullptr);
    munmap(memory_, kStackSize);
  }
  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

  bool Install() {
    if (memory_ != nullptr) return true;
    void* p = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return false;
    stack_t stack {};
    stack.ss_sp = p;
    stack.ss_size = kStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
      munmap(p, kStackSize);
      return false;
    }
    memory_ = p;
    return true;
  }

 private:
  void* memory_ = nullptr;
};

}  // namespace

bool InstallAlternateSignalStack() {
  thread_local ThreadSignalStack stack;
  return stack.Install();
}

}  // namespace platform
