#include "transfer/transfer_limits.h"

#include <algorithm>

TransferLimits TransferLimitsFor(std::optional<size_t> spareDescriptors) {
  TransferLimits limits;
  if (!spareDescriptors) return limits;
  const size_t usable = *spareDescriptors > kReservedDescriptors ? *spareDescriptors - kReservedDescriptors : 0;
  // As many waiting files as transfers, as without a limit.
  const size_t each = kDescriptorsPerTransfer + kDescriptorsPerSettlingFile;
  const size_t transfers = std::clamp<size_t>(usable / each, 1, kMaxActiveTransfers);
  limits.transfers = transfers;
  limits.settlingFiles = std::min(transfers, kMaxSettlingFiles);
  return limits;
}
