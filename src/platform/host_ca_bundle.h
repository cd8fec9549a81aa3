// The CA file of the host system, for a Windows program run under Wine.
//
// curl's Schannel backend relies on the system to check a server's
// certificate unless it is given a CA file; Wine's Schannel checks none, so
// without a file any certificate would pass. Under Wine the transfers
// therefore use the host's own bundle, "/etc/ssl/certs/ca-certificates.crt"
// (or the Unix path in $VEX_HOST_CA_BUNDLE, which tests set), reached
// through Wine's drive mapping. Linux and real Windows keep their system
// store and get nothing here.
#pragma once

#include <optional>
#include <string>

namespace platform {

struct HostCaBundle {
  std::string path;         // UTF-8 Windows path, for CURLOPT_CAINFO
  std::string wineVersion;  // what wine_get_version says
};

// Set only under Wine. The file is named whether it exists or not: a host
// without it refuses every server, as a Linux system without it would.
std::optional<HostCaBundle> WineHostCaBundle();

}  // namespace platform
