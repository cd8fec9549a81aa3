/*
 * Routes the core's allocations through one process-wide table of function pointers, g_hooks,
 * which other code fills through the reference from GetMemoryHooks. Each function reads its slot
 * at call time, so a change to the table takes effect on the next call.
 */
#include "network/memory_hooks.h"

#include <cstdlib>

namespace {

MemoryHooks g_hooks;

// Seen by the crash-reporting client as an abort, like an unhandled fault.
[[noreturn]] void FatalAllocationFailure() { std::abort(); }

}  // namespace

MemoryHooks& GetMemoryHooks() { return g_hooks; }

void* Memory_Alloc(size_t size, uint32_t category, uint32_t tag) {
  if (g_hooks.allocate == nullptr) return nullptr;
  void* block = g_hooks.allocate(size, category, tag);
  // Reached even for a size of 0, so a hook must return a non-null block for that too.
  if (block == nullptr) FatalAllocationFailure();
  return block;
}

void* Memory_Realloc(void* block, size_t size, uint32_t category, uint32_t tag) {
  void* result = nullptr;
  // A null block is a first allocation and needs the allocate slot; the reallocate hook sees only
  // existing blocks.
  if (block != nullptr) {
    if (g_hooks.reallocate == nullptr) return nullptr;
    result = g_hooks.reallocate(block, size, category, tag);
  } else {
    if (g_hooks.allocate == nullptr) return nullptr;
    result = g_hooks.allocate(size, category, tag);
  }
  if (result == nullptr) FatalAllocationFailure();
  return result;
}

void Memory_Free(void* block) {
  if (g_hooks.free != nullptr) g_hooks.free(block);
}
