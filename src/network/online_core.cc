#include "network/online_core.h"

#include "gvs/crypto_provider.h"
#include "network/allocation_tracker.h"
#include "network/exit_callbacks.h"
#include "network/memory_hooks.h"

// Debian's LibTomCrypt and LibTomMath fix their allocators (XMALLOC,
// MP_MALLOC and friends) when the libraries are built, so their blocks
// cannot be routed into this table with the system libraries: they use the
// C library's heap directly and the leak report does not count them. Only
// what the core allocates through Memory_Alloc is tracked.

namespace {

bool g_initialized = false;

}  // namespace

void OnlineCore_Init(bool trackAllocations) {
  if (g_initialized) return;
  if (trackAllocations) {
    MemoryHooks& hooks = GetMemoryHooks();
    hooks.allocate = TrackedAllocate;
    hooks.allocateAligned = TrackedAllocateAligned;
    hooks.free = TrackedFree;
    hooks.freeAligned = TrackedFree;
    hooks.reallocate = TrackedReallocate;
    hooks.reallocateAligned = TrackedReallocateAligned;
  }
  InitCryptoProvider();
  g_initialized = true;
}

void OnlineCore_Shutdown() {
  if (!g_initialized) return;
  RunExitCallbacks();
  Memory_ReportLeaks();
  GetMemoryHooks() = MemoryHooks{};
  g_initialized = false;
}
