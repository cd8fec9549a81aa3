/*
 * Keeps a growable array of shutdown callbacks in memory from the core's allocator and runs it
 * from the end to the start. The first registration reaches GetRegistry, which builds the registry
 * and registers DisposeRegistry through the public Memory_AtExit. RunExitCallbacks sets closing
 * first, so the array can't grow or move while it is being walked.
 */
#include "network/exit_callbacks.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>

#include "network/memory_hooks.h"

namespace {

constexpr uint32_t kRegistryTag = 5;
constexpr size_t kInnerPlaces = 16;

struct ExitCallbackRegistry {
  ExitCallback inner[kInnerPlaces] = {};
  ExitCallback* entries = inner;
  size_t count = 0;
  size_t capacity = kInnerPlaces;
  bool closing = false;
  // Recursive like the critical section it stands for: a callback that
  // runs under the lock may still ask to register (and is refused).
  std::recursive_mutex lock;
};

std::atomic<ExitCallbackRegistry*> g_instance{nullptr};
std::mutex g_creationLock;

// The exchange lets only one caller dispose; a second one finds null and returns. The destructor
// is called by hand because the object was built with placement new.
void DisposeRegistry() {
  ExitCallbackRegistry* registry = g_instance.exchange(nullptr);
  if (registry == nullptr) return;
  if (registry->entries != registry->inner) Memory_Free(registry->entries);
  registry->~ExitCallbackRegistry();
  Memory_Free(registry);
}

// REQUIRES: the registry's lock.
bool Append(ExitCallbackRegistry* registry, ExitCallback callback) {
  if (registry->count == registry->capacity) {
    constexpr size_t kMax = static_cast<size_t>(std::numeric_limits<int64_t>::max()) / sizeof(ExitCallback);
    // Doubles the capacity, 16 to 32 to 64, but stops at kMax so that the byte count can't
    // overflow.
    size_t grown = registry->capacity > kMax / 2 ? kMax : registry->capacity * 2;
    if (grown < registry->capacity + 1) grown = registry->capacity + 1;
    auto* entries = static_cast<ExitCallback*>(Memory_Alloc(grown * sizeof(ExitCallback), 0, kRegistryTag));
    // A failed allocation leaves the old array and its callbacks untouched.
    if (entries == nullptr) return false;
    for (size_t i = 0; i < registry->count; ++i) entries[i] = registry->entries[i];
    if (registry->entries != registry->inner) Memory_Free(registry->entries);
    registry->entries = entries;
    registry->capacity = grown;
  }
  registry->entries[registry->count++] = callback;
  return true;
}

ExitCallbackRegistry* GetRegistry() {
  ExitCallbackRegistry* existing = g_instance.load();
  if (existing != nullptr) return existing;
  std::lock_guard<std::mutex> guard(g_creationLock);
  existing = g_instance.load();
  if (existing != nullptr) return existing;
  void* memory = Memory_Alloc(sizeof(ExitCallbackRegistry), 0, kRegistryTag);
  if (memory == nullptr) return nullptr;  // no allocator installed
  auto* registry = new (memory) ExitCallbackRegistry();
  // Must come before Memory_AtExit, which calls GetRegistry again: it has to find the instance at
  // the first load, as locking g_creationLock a second time would deadlock.
  g_instance.store(registry);
  if (!Memory_AtExit(DisposeRegistry)) {
    DisposeRegistry();
    std::abort();
  }
  return registry;
}

}  // namespace

bool Memory_AtExit(ExitCallback callback) {
  ExitCallbackRegistry* registry = GetRegistry();
  if (registry == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(registry->lock);
  if (registry->closing) return false;
  return Append(registry, callback);
}

void RunExitCallbacks() {
  ExitCallbackRegistry* registry = GetRegistry();
  if (registry == nullptr) return;
  ExitCallback oldest = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(registry->lock);
    registry->closing = true;
    // With three entries this runs entries[2], then entries[1]; entries[0] is left for after the
    // lock.
    for (size_t i = registry->count; i > 1; --i) registry->entries[i - 1]();
    if (registry->count > 0) oldest = registry->entries[0];
  }
  // Disposal destroys the mutex, so the guard must have released it by now.
  if (oldest != nullptr) oldest();
}
