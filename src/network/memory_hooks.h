// The online-services core's allocation table and the memory functions
// that go through it. All slots are empty until OnlineCore_Init installs
// the tracking functions, and empty again after OnlineCore_Shutdown.
#pragma once

#include <cstddef>
#include <cstdint>

struct MemoryHooks {
  void* (*allocate)(size_t size, uint32_t category, uint32_t tag) = nullptr;
  void* (*allocateAligned)(size_t size, size_t alignment) = nullptr;
  void (*free)(void* block) = nullptr;
  void (*freeAligned)(void* block) = nullptr;
  void* (*reallocate)(void* block, size_t size, uint32_t category, uint32_t tag) = nullptr;
  void* (*reallocateAligned)(void* block, size_t size, size_t alignment) = nullptr;
};

// The process-wide table (not locked: filled and emptied on the main
// thread while the core is not in use).
MemoryHooks& GetMemoryHooks();

// Nothing without a hook; a hook that fails ends the process at once
// (allocation failure inside the core is fatal).
void* Memory_Alloc(size_t size, uint32_t category, uint32_t tag);
void* Memory_Realloc(void* block, size_t size, uint32_t category, uint32_t tag);
// Does nothing without a hook: a block freed after shutdown stays.
void Memory_Free(void* block);
