/*
 * Places each block in a larger heap allocation, behind a pointer slot and a header, and keeps the
 * live ones in a locked list with running totals. AllocateBlock only reserves and positions
 * memory; its callers then take the lock and call WriteHeader before LinkNewest, because linking
 * adds the recorded size to the totals. Freeing checks the magic, reads the slot, unlinks, and
 * releases the heap memory last, since header and slot live inside it.
 */
#include "network/allocation_tracker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "crash/crash_reporting.h"

namespace {

constexpr size_t kPlainOverhead = 72;         // pointer slot, header, alignment slack
constexpr size_t kAlignedOverhead = 56;       // plus the alignment itself
constexpr size_t kPlainAlignmentShift = 4;    // 16 bytes
// With an allocation at 0x1000, 0x1000 + 47 = 0x102F rounds down to 0x1020, which puts the header
// at 0x1008 and the slot at 0x1000.
constexpr size_t kPlainOffset = 47;           // rounded down to 16: at least 32 in
// Rounding alignment + 31 down loses at most alignment - 1, so 32 bytes remain in front. For
// alignment 64 and an allocation at 0x1010, adding 95 gives 0x106F, rounded down to 0x1040.
constexpr size_t kAlignedOffsetExtra = 31;

// The lock also guards the links inside the headers of listed blocks.
struct Tracker {
  std::mutex lock;
  TrackedBlockHeader* newest = nullptr;
  uint64_t bytes = 0;
  uint32_t blocks = 0;
};

Tracker& GetTracker() {
  static Tracker tracker;
  return tracker;
}

// Blocks are released with std::free whatever this points to, so a replacement must return memory
// std::free accepts.
void* (*g_heapAllocate)(size_t) = nullptr;

void* HeapAllocate(size_t size) { return g_heapAllocate != nullptr ? g_heapAllocate(size) : std::malloc(size); }

TrackedBlockHeader* HeaderOf(void* block) {
  return reinterpret_cast<TrackedBlockHeader*>(static_cast<uint8_t*>(block) - sizeof(TrackedBlockHeader));
}

void** AllocationSlotOf(TrackedBlockHeader* header) {
  return reinterpret_cast<void**>(reinterpret_cast<uint8_t*>(header) - sizeof(void*));
}

bool IsPowerOfTwo(size_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Rounds up for other values, so callers check IsPowerOfTwo first: 64 gives 6, 1 gives 0.
uint8_t Log2(size_t value) {
  uint8_t shift = 0;
  while ((size_t{1} << shift) < value) ++shift;
  return shift;
}

// Places a block inside `allocation` and remembers the allocation address.
void* PlaceBlock(void* allocation, size_t offset, size_t alignment) {
  uintptr_t start = reinterpret_cast<uintptr_t>(allocation) + offset;
  start &= ~(static_cast<uintptr_t>(alignment) - 1);
  void* block = reinterpret_cast<void*>(start);
  *AllocationSlotOf(HeaderOf(block)) = allocation;
  return block;
}

// REQUIRES: the tracker lock.
void LinkNewest(Tracker& t, TrackedBlockHeader* header) {
  header->newer = nullptr;
  header->older = t.newest;
  if (t.newest != nullptr) t.newest->newer = header;
  t.newest = header;
  t.bytes += header->size;
  t.blocks += 1;
}

// REQUIRES: the tracker lock.
void Unlink(Tracker& t, TrackedBlockHeader* header) {
  if (header->newer != nullptr) header->newer->older = header->older;
  if (header->older != nullptr) header->older->newer = header->newer;
  // Without this the list head would keep pointing at a block that is about to be freed.
  if (t.newest == header) t.newest = header->older;
  t.bytes -= header->size;
  t.blocks -= 1;
}

void WriteHeader(TrackedBlockHeader* header, uint8_t aligned, uint8_t shift, size_t size) {
  header->magic = kTrackedBlockMagic;
  header->aligned = aligned;
  header->alignmentShift = shift;
  header->size = static_cast<uint32_t>(size);
}

TrackedBlockHeader* CheckedHeader(void* block) {
  TrackedBlockHeader* header = HeaderOf(block);
  if (header->magic != kTrackedBlockMagic) RaiseHeapCorruption();
  return header;
}

// The first test keeps the size exact in the header's 32-bit field: 0xFFFFFFFF passes, 0x100000000
// does not. The second stops size + overhead from wrapping round to a small allocation.
bool TooLarge(size_t size, size_t overhead) {
  return size > std::numeric_limits<uint32_t>::max() || size > std::numeric_limits<size_t>::max() - overhead;
}

void* AllocateBlock(size_t size, size_t alignment, bool aligned) {
  size_t overhead = aligned ? alignment + kAlignedOverhead : kPlainOverhead;
  if (TooLarge(size, overhead)) return nullptr;
  void* allocation = HeapAllocate(size + overhead);
  if (allocation == nullptr) return nullptr;
  size_t offset = aligned ? alignment + kAlignedOffsetExtra : kPlainOffset;
  return PlaceBlock(allocation, offset, aligned ? alignment : size_t{1} << kPlainAlignmentShift);
}

// The new block's kind and alignment come from the arguments, not from the old header.
void* Reallocate(void* block, size_t size, size_t alignment, bool aligned) {
  TrackedBlockHeader* oldHeader = CheckedHeader(block);
  // Allocating before Unlink means that a failure leaves the old block valid, tracked and still
  // owned by the caller.
  void* newBlock = AllocateBlock(size, alignment, aligned);
  if (newBlock == nullptr) return nullptr;
  Tracker& t = GetTracker();
  {
    std::lock_guard<std::mutex> guard(t.lock);
    Unlink(t, oldHeader);
  }
  size_t oldSize = oldHeader->size;
  void* oldAllocation = *AllocationSlotOf(oldHeader);
  TrackedBlockHeader* newHeader = HeaderOf(newBlock);
  // The copy starts at the header, hence the extra 24 bytes: growing 40 to 100 copies 64. The slot
  // in front is left out, so the new block keeps its own allocation address.
  size_t copy = (size < oldSize ? size : oldSize) + sizeof(TrackedBlockHeader);
  std::memcpy(newHeader, oldHeader, copy);
  std::free(oldAllocation);
  std::lock_guard<std::mutex> guard(t.lock);
  // Overwrites the copied size and alignment; LinkNewest then overwrites the copied links.
  WriteHeader(newHeader, aligned ? 1 : 0, aligned ? Log2(alignment) : kPlainAlignmentShift, size);
  LinkNewest(t, newHeader);
  return newBlock;
}

}  // namespace

// A size of 0 still yields a real block, counted as one block with 0 bytes.
void* TrackedAllocate(size_t size, uint32_t, uint32_t) {
  void* block = AllocateBlock(size, 0, false);
  if (block == nullptr) return nullptr;
  Tracker& t = GetTracker();
  std::lock_guard<std::mutex> guard(t.lock);
  WriteHeader(HeaderOf(block), 0, kPlainAlignmentShift, size);
  LinkNewest(t, HeaderOf(block));
  return block;
}

void* TrackedAllocateAligned(size_t size, size_t alignment) {
  if (!IsPowerOfTwo(alignment)) return nullptr;
  void* block = AllocateBlock(size, alignment, true);
  if (block == nullptr) return nullptr;
  Tracker& t = GetTracker();
  std::lock_guard<std::mutex> guard(t.lock);
  WriteHeader(HeaderOf(block), 1, Log2(alignment), size);
  LinkNewest(t, HeaderOf(block));
  return block;
}

void TrackedFree(void* block) {
  if (block == nullptr) return;
  TrackedBlockHeader* header = CheckedHeader(block);
  void* allocation = *AllocationSlotOf(header);
  {
    Tracker& t = GetTracker();
    std::lock_guard<std::mutex> guard(t.lock);
    Unlink(t, header);
  }
  std::free(allocation);
}

void* TrackedReallocate(void* block, size_t size, uint32_t category, uint32_t tag) {
  if (block == nullptr) return TrackedAllocate(size, category, tag);
  return Reallocate(block, size, 0, false);
}

void* TrackedReallocateAligned(void* block, size_t size, size_t alignment) {
  if (!IsPowerOfTwo(alignment)) return nullptr;
  if (block == nullptr) return TrackedAllocateAligned(size, alignment);
  return Reallocate(block, size, alignment, true);
}

TrackerTotals GetTrackerTotals() {
  Tracker& t = GetTracker();
  std::lock_guard<std::mutex> guard(t.lock);
  return {t.bytes, t.blocks};
}

// The lock covers only reading the pointer; the header stays valid only until its block is freed
// or reallocated.
const TrackedBlockHeader* NewestTrackedHeader() {
  Tracker& t = GetTracker();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.newest;
}

bool Memory_ReportLeaks() {
  TrackerTotals first = GetTrackerTotals();
  // Live blocks of size 0 alone count as nothing to report.
  if (first.blocks == 0 || first.bytes == 0) return true;
  char countLine[100];
  {
    Tracker& t = GetTracker();
    std::lock_guard<std::mutex> guard(t.lock);
    std::snprintf(countLine, sizeof countLine, "[%zu] Bytes leaked in [%u] allocation(s)\n",
                  static_cast<size_t>(t.bytes), t.blocks);
  }
  static const char kStars[] = "********************************************\n";
  char report[8192];
  std::memset(report, 0, sizeof report);
  const char* parts[] = {kStars, "*      HALCYONE MEMORY LEAKS DETECTED      *\n", kStars, countLine, kStars};
  size_t used = 0;
  for (const char* part : parts) {
    size_t n = std::strlen(part);
    // The limit leaves the last zero byte of the buffer in place as the terminator.
    if (n > sizeof report - 1 - used) n = sizeof report - 1 - used;
    std::memcpy(report + used, part, n);
    used += n;
  }
  // No debugger channel on this platform: standard error alone.
  std::fputs(report, stderr);
  std::fputs("\n", stderr);
  std::fflush(stderr);
  return false;
}

void SetTrackerHeapForTesting(void* (*allocate)(size_t)) { g_heapAllocate = allocate; }
