// Transfers at once from the descriptors to spare: the ceilings without a
// limit or with room, fewer under a low limit, one at the least.
#include "transfer/transfer_limits.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(TransferLimitsTest, TransfersFollowTheSpareDescriptors) {
  struct Case {
    const char* name;
    std::optional<size_t> spare;
    size_t transfers;  // as many files wait for the settler
  } cases[] = {
      {"no limit", std::nullopt, kMaxActiveTransfers},
      {"a limit of 256 with 24 open", 232, kMaxActiveTransfers},
      {"just room for the ceilings", kReservedDescriptors + 4 * kMaxActiveTransfers, kMaxActiveTransfers},
      {"one transfer less", kReservedDescriptors + 4 * kMaxActiveTransfers - 1, kMaxActiveTransfers - 1},
      {"a limit of 64 with 14 open", 50, 4},
      {"room for one", kReservedDescriptors + 4, 1},
      {"less than the reserve", 10, 1},
      {"nothing to spare", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferLimits limits = TransferLimitsFor(c.spare);
    EXPECT_EQ(limits.transfers, c.transfers);
    EXPECT_EQ(limits.settlingFiles, c.transfers);
    if (c.spare && *c.spare >= kReservedDescriptors + 4) {
      EXPECT_LE(kReservedDescriptors + limits.transfers * kDescriptorsPerTransfer +
                    limits.settlingFiles * kDescriptorsPerSettlingFile,
                *c.spare);
    }
  }
}

}  // namespace
