/*
 * Checks the tracked heap behind the Memory functions: the header in front of a block, the list
 * that links blocks from newest to oldest, the totals, and the leak report written to stderr. The
 * fixture starts the core with tracking before a test and stops it afterwards, comparing what the
 * shutdown prints with the report the test expects. The block totals outlive a shutdown, so a
 * block left behind by one test fails the SetUp of the next. Tests that stop the core themselves
 * therefore start it again before they end, both to free what is left and to give the fixture a
 * running core to stop.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "network/allocation_tracker.h"
#include "network/exit_callbacks.h"
#include "network/memory_hooks.h"
#include "network/online_core.h"

namespace {

// As wide as the title line of the report, which is also 44 characters.
const std::string kStars(44, '*');

// Builds the complete report around the one line that varies, closing blank line included, so that
// tests can compare for equality and notice extra output.
std::string Report(const std::string& countLine) {
  return kStars + "\n*      HALCYONE MEMORY LEAKS DETECTED      *\n" + kStars + "\n" + countLine + "\n" + kStars +
         "\n\n";
}

// Copies the first four bytes of the header whatever fields it declares there; memcpy avoids
// reading them through a pointer of another type.
uint32_t FirstWord(const void* header) {
  uint32_t word;
  std::memcpy(&word, header, sizeof word);
  return word;
}

// Every test starts with tracking on and ends with the core stopped; the
// shutdown's report is caught so that it shows only in the tests that ask.
class AllocationTracking : public testing::Test {
 protected:
  // The check comes before the init so that it sees what the previous test left. Being an ASSERT,
  // it keeps the test body from running on wrong totals.
  void SetUp() override {
    ASSERT_EQ(GetTrackerTotals().blocks, 0u) << "an earlier test left blocks behind";
    OnlineCore_Init(true);
  }
  // Also called by hand from tests that look at the state after a shutdown; such a test goes
  // through it twice. The heap override is dropped first so that it can't outlast the test that
  // set it.
  void TearDown() override {
    SetTrackerHeapForTesting(nullptr);
    testing::internal::CaptureStderr();
    OnlineCore_Shutdown();
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(report, expectedShutdownReport_);
  }
  // Empty unless a test fills it, which means that the shutdown must print nothing.
  std::string expectedShutdownReport_;
};

TEST_F(AllocationTracking, PlainBlockHeaderLayout) {
  void* block = Memory_Alloc(10, 0, 46);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
  const TrackedBlockHeader* header = HeaderOfBlock(block);
  EXPECT_EQ(FirstWord(header), 0x0400BDBDu);
  EXPECT_EQ(header->size, 10u);
  // The address the heap returned is stored in the eight bytes before the header. The header
  // starts 24 bytes before the block, so at least 32 bytes lie in front of it; rounding up to a
  // multiple of 16 adds at most 15, which gives 47.
  void* allocation = *reinterpret_cast<void* const*>(reinterpret_cast<const uint8_t*>(header) - 8);
  uintptr_t distance = reinterpret_cast<uintptr_t>(block) - reinterpret_cast<uintptr_t>(allocation);
  EXPECT_GE(distance, 32u);
  EXPECT_LE(distance, 47u);
  std::memset(block, 0xAB, 10);  // the whole size is usable
  Memory_Free(block);
}

// Frees the middle block, then the newest, then the last one left, so that unlinking is checked
// with neighbours on both sides, on one side and on none. The bytes go from 600 to 400, then to
// 100 and 0.
TEST_F(AllocationTracking, UnlinkKeepsTheListAndTotals) {
  void* a = Memory_Alloc(100, 0, 0);
  void* b = Memory_Alloc(200, 0, 0);
  void* c = Memory_Alloc(300, 0, 0);
  EXPECT_EQ(GetTrackerTotals().blocks, 3u);
  EXPECT_EQ(GetTrackerTotals().bytes, 600u);

  Memory_Free(b);
  EXPECT_EQ(GetTrackerTotals().blocks, 2u);
  EXPECT_EQ(GetTrackerTotals().bytes, 400u);
  EXPECT_EQ(NewestTrackedHeader(), HeaderOfBlock(c));
  EXPECT_EQ(HeaderOfBlock(c)->older, HeaderOfBlock(a));
  EXPECT_EQ(HeaderOfBlock(a)->newer, HeaderOfBlock(c));

  Memory_Free(c);
  EXPECT_EQ(NewestTrackedHeader(), HeaderOfBlock(a));
  EXPECT_EQ(HeaderOfBlock(a)->newer, nullptr);
  EXPECT_EQ(HeaderOfBlock(a)->older, nullptr);
  Memory_Free(a);
  EXPECT_EQ(NewestTrackedHeader(), nullptr);
  EXPECT_EQ(GetTrackerTotals().bytes, 0u);
}

TEST_F(AllocationTracking, ReallocateKeepsContents) {
  struct Case {
    size_t newSize;
    size_t kept;
  };
  // Shrinking, growing and keeping the size. The contents kept are the smaller of the two sizes,
  // so 400 keeps the original 100 bytes.
  const Case cases[] = {{50, 50}, {400, 100}, {100, 100}};
  for (const Case& c : cases) {
    auto* block = static_cast<uint8_t*>(Memory_Alloc(100, 0, 0));
    // Values 1 to 100, so that no byte of the pattern is zero and zeroed memory can't pass for a
    // copy.
    for (int i = 0; i < 100; ++i) block[i] = static_cast<uint8_t>(i + 1);
    void* other = Memory_Alloc(8, 0, 0);  // the old block is not the newest
    auto* moved = static_cast<uint8_t*>(Memory_Realloc(block, c.newSize, 0, 0));
    ASSERT_NE(moved, nullptr);
    for (size_t i = 0; i < c.kept; ++i) ASSERT_EQ(moved[i], static_cast<uint8_t>(i + 1)) << c.newSize << " " << i;
    EXPECT_EQ(GetTrackerTotals().blocks, 2u) << c.newSize;
    // The old 100 bytes must be gone from the total: growing to 400 leaves 408, not 508.
    EXPECT_EQ(GetTrackerTotals().bytes, 8u + c.newSize) << c.newSize;
    // The result moves to the head of the list even when the size stays at 100, although the other
    // block was allocated later than the original.
    EXPECT_EQ(NewestTrackedHeader(), HeaderOfBlock(moved));
    EXPECT_EQ(FirstWord(HeaderOfBlock(moved)), 0x0400BDBDu);
    EXPECT_EQ(HeaderOfBlock(moved)->size, c.newSize);
    Memory_Free(moved);
    Memory_Free(other);
  }
}

// Takes the place of the tracker's heap to act out running out of memory.
void* FailingHeap(size_t) { return nullptr; }

TEST_F(AllocationTracking, FailingReallocationLeavesTheOldBlock) {
  auto* block = static_cast<uint8_t*>(Memory_Alloc(100, 0, 0));
  std::memset(block, 0x5A, 100);
  SetTrackerHeapForTesting(FailingHeap);
  // Only this call runs on the failing heap. The block must stay valid, linked and counted,
  // because the caller still owns it when null comes back.
  EXPECT_EQ(TrackedReallocate(block, 400, 0, 0), nullptr);
  SetTrackerHeapForTesting(nullptr);
  EXPECT_EQ(GetTrackerTotals().blocks, 1u);
  EXPECT_EQ(GetTrackerTotals().bytes, 100u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(block[i], 0x5A);
  Memory_Free(block);
}

TEST_F(AllocationTracking, AlignedBlocks) {
  MemoryHooks& hooks = GetMemoryHooks();
  void* block = hooks.allocateAligned(100, 64);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
  EXPECT_EQ(HeaderOfBlock(block)->aligned, 1u);
  EXPECT_EQ(HeaderOfBlock(block)->alignmentShift, 6u);
  // 48 is not a power of two and is refused. The shift in the header is the exponent: 6 for 64,
  // and 7 for 128 further down.
  EXPECT_EQ(hooks.allocateAligned(100, 48), nullptr);
  EXPECT_EQ(hooks.reallocateAligned(block, 200, 48), nullptr) << "old block untouched";
  EXPECT_EQ(GetTrackerTotals().bytes, 100u);
  void* moved = hooks.reallocateAligned(block, 200, 128);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(moved) % 128, 0u);
  EXPECT_EQ(HeaderOfBlock(moved)->alignmentShift, 7u);
  EXPECT_EQ(GetTrackerTotals().bytes, 200u);
  hooks.freeAligned(moved);
  EXPECT_EQ(GetTrackerTotals().blocks, 0u);
}

// The first size is the smallest that needs 33 bits. The second would wrap around once the 32 or
// more bytes in front of a block were added: SIZE_MAX - 10 + 32 comes to 21.
TEST_F(AllocationTracking, SizesBeyond32BitsAreRefused) {
  EXPECT_EQ(TrackedAllocate(size_t{1} << 32, 0, 0), nullptr);
  EXPECT_EQ(TrackedAllocate(SIZE_MAX - 10, 0, 0), nullptr);
  EXPECT_EQ(GetTrackerTotals().blocks, 0u);
}

TEST_F(AllocationTracking, LeakReportAtShutdown) {
  void* leaked = Memory_Alloc(16, 0, 0);
  ASSERT_NE(leaked, nullptr);
  expectedShutdownReport_ = Report("[16] Bytes leaked in [1] allocation(s)");
  // After shutdown the block can no longer be returned to the tracker; it
  // is released by hand below so the next test starts clean.
  TearDown();
  // The fixture's own TearDown still follows, and by then the block has been freed, so no report
  // is expected.
  expectedShutdownReport_.clear();
  EXPECT_EQ(Memory_Alloc(8, 0, 0), nullptr) << "no allocation after shutdown";
  Memory_Free(leaked);  // does nothing now
  EXPECT_EQ(GetTrackerTotals().blocks, 1u);
  // Freeing works again only after a new init. The block is still in the totals and would
  // otherwise stop the next test in SetUp.
  OnlineCore_Init(true);
  Memory_Free(leaked);
}

TEST_F(AllocationTracking, ReportTextAndNothingWhenClean) {
  testing::internal::CaptureStderr();
  EXPECT_TRUE(Memory_ReportLeaks());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  void* a = Memory_Alloc(4000, 0, 0);
  void* b = Memory_Alloc(96, 0, 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Memory_ReportLeaks());
  // The sizes are added up over both blocks: 4000 + 96 = 4096.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), Report("[4096] Bytes leaked in [2] allocation(s)"));
  Memory_Free(a);
  Memory_Free(b);
}

TEST_F(AllocationTracking, DoubleInitAndShutdownWithoutInit) {
  void* block = Memory_Alloc(32, 0, 0);
  OnlineCore_Init(true);  // no second installation, nothing reset
  EXPECT_EQ(GetTrackerTotals().blocks, 1u);
  Memory_Free(block);
  TearDown();
  testing::internal::CaptureStderr();
  OnlineCore_Shutdown();  // not initialised: nothing happens
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  OnlineCore_Init(true);
}

// Uses no fixture, because SetUp would turn tracking on.
TEST(OnlineCoreWithoutTracking, MemoryFunctionsHaveNoHooks) {
  OnlineCore_Init(false);
  EXPECT_EQ(Memory_Alloc(8, 0, 0), nullptr);
  EXPECT_EQ(Memory_Realloc(nullptr, 8, 0, 0), nullptr);
  Memory_Free(nullptr);
  EXPECT_FALSE(Memory_AtExit([] {}));
  OnlineCore_Shutdown();
}

// Global because the exit callbacks are plain function pointers and their lambdas can't capture
// anything.
std::vector<int> g_calls;

TEST_F(AllocationTracking, ExitCallbacksRunNewestFirstAndRegistryIsReleased) {
  g_calls.clear();
  // 20 callbacks: more than the registry's 16 inner places.
  static void (*const kCallbacks[])() = {
      [] { g_calls.push_back(0); },  [] { g_calls.push_back(1); },  [] { g_calls.push_back(2); },
      [] { g_calls.push_back(3); },  [] { g_calls.push_back(4); },  [] { g_calls.push_back(5); },
      [] { g_calls.push_back(6); },  [] { g_calls.push_back(7); },  [] { g_calls.push_back(8); },
      [] { g_calls.push_back(9); },  [] { g_calls.push_back(10); }, [] { g_calls.push_back(11); },
      [] { g_calls.push_back(12); }, [] { g_calls.push_back(13); }, [] { g_calls.push_back(14); },
      [] { g_calls.push_back(15); }, [] { g_calls.push_back(16); }, [] { g_calls.push_back(17); },
      [] { g_calls.push_back(18); },
      // Registering while closing is refused (and must not dead-lock).
      [] { g_calls.push_back(Memory_AtExit([] {}) ? -1 : 19); },
  };
  // Callback 19 is registered last and so runs first. It records 19 only if its own attempt to
  // register is refused; a -1 would break the comparison below.
  for (auto callback : kCallbacks) ASSERT_TRUE(Memory_AtExit(callback));
  EXPECT_GE(GetTrackerTotals().blocks, 2u) << "the registry and its grown array are tracked";
  TearDown();  // expects no report: the registry released itself first
  std::vector<int> expected;
  for (int i = 19; i >= 0; --i) expected.push_back(i);
  EXPECT_EQ(g_calls, expected);
  EXPECT_EQ(GetTrackerTotals().blocks, 0u);
  OnlineCore_Init(true);
}

TEST_F(AllocationTracking, DamagedHeaderIsHeapCorruption) {
  // The threadsafe style runs the statement in a freshly started copy of the test program. The
  // damaged block exists only there, so this process has nothing to free or report.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* block = static_cast<uint8_t*>(Memory_Alloc(64, 0, 0));
        block[-24] = 0;  // the magic's low byte
        Memory_Free(block);
      },
      "");
}

}  // namespace
