#include "platform/host_ca_bundle.h"

namespace platform {

// A Linux program checks certificates against the system store itself.
std::optional<HostCaBundle> WineHostCaBundle() { return std::nullopt; }

}  // namespace platform
