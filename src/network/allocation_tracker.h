// Allocation tracking: every block handed out carries a 24-byte header
// right before it, and the address of the whole heap allocation sits in
// the 8 bytes before the header. All live blocks form one list, newest
// first, counted with their bytes under one lock.
#pragma once

#include <cstddef>
#include <cstdint>

struct TrackedBlockHeader {
  uint16_t magic;          // 0xBDBD
  uint8_t aligned;         // 1 for blocks from the aligned functions
  uint8_t alignmentShift;  // log2 of the alignment, 4 for plain blocks
  uint32_t size;           // as asked for
  TrackedBlockHeader* newer;
  TrackedBlockHeader* older;
};
static_assert(sizeof(TrackedBlockHeader) == 24, "the header layout is fixed");

inline constexpr uint16_t kTrackedBlockMagic = 0xBDBD;

// The tracking functions the core's table receives. Sizes are recorded in
// 32 bits, so requests of 4 GiB or more are refused (nothing returned)
// rather than accounted wrongly. A free or reallocation of a block whose
// header magic is damaged raises a heap-corruption crash.
void* TrackedAllocate(size_t size, uint32_t category, uint32_t tag);
void* TrackedAllocateAligned(size_t size, size_t alignment);
void TrackedFree(void* block);
void* TrackedReallocate(void* block, size_t size, uint32_t category, uint32_t tag);
void* TrackedReallocateAligned(void* block, size_t size, size_t alignment);

struct TrackerTotals {
  uint64_t bytes = 0;
  uint32_t blocks = 0;
};
TrackerTotals GetTrackerTotals();
// Header of the newest tracked block, nullptr when none.
const TrackedBlockHeader* NewestTrackedHeader();
inline const TrackedBlockHeader* HeaderOfBlock(const void* block) {
  return reinterpret_cast<const TrackedBlockHeader*>(static_cast<const uint8_t*>(block) - sizeof(TrackedBlockHeader));
}

// Prints the five-line report to standard error when tracked blocks are
// alive; true when there was nothing to report.
bool Memory_ReportLeaks();

// Replaces the heap allocator the tracker draws from (nullptr: malloc).
void SetTrackerHeapForTesting(void* (*allocate)(size_t));
