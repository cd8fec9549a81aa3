// How many transfers a batch runs at once, from the descriptors the process
// may still open when the batch starts.
//
// A transfer in flight holds its temporary file and one more descriptor or
// two for its connection: a socket (in use, or idle in libcurl's connection
// cache, which is held to the same number), a pair of libcurl's resolver
// while its host name resolves, the CA file while it loads. A finished
// download waiting for the settler holds its temporary file. A reserve
// stays for what the run opens beside the batch: the history, version and
// log files, the telemetry connection, the progress window's display, the
// settler's folder syncs, the crash hand-over's files. Under a low limit
// fewer transfers run at once and every file still arrives, later; a limit
// that leaves less than the reserve still runs one.
//
// With no limit (Windows, an unlimited soft limit) or room to spare, the
// fixed ceilings below apply.
#pragma once

#include <cstddef>
#include <optional>

// curl's own --parallel-max default: enough to keep a link busy with small
// files, few enough that a run needs no more than a few dozen descriptors
// and reuses its connections (fewer TLS handshakes).
inline constexpr size_t kMaxActiveTransfers = 50;
// Finished downloads waiting to be put in place, each with its file open: a
// transfer's place frees up as soon as its body has arrived, and while the
// disk is slower than the link the settler gets groups to sync.
inline constexpr size_t kMaxSettlingFiles = kMaxActiveTransfers;

// Descriptors kept for the rest of the run.
inline constexpr size_t kReservedDescriptors = 32;
// Descriptors of one transfer in flight at most, and of one waiting file.
inline constexpr size_t kDescriptorsPerTransfer = 3;
inline constexpr size_t kDescriptorsPerSettlingFile = 1;

struct TransferLimits {
  size_t transfers = kMaxActiveTransfers;      // in the multi at once
  size_t settlingFiles = kMaxSettlingFiles;    // waiting for the settler
};

// The limits for a batch that may open `spareDescriptors` more
// descriptors; nothing means no limit.
TransferLimits TransferLimitsFor(std::optional<size_t> spareDescriptors);
