#include "platform/open_file_limit.h"

namespace platform {

// Windows sets no per-process limit on kernel handles or sockets that a
// start-up call could raise; the C library's descriptor table is not used
// for the program's files.
bool RaiseOpenFileLimit() { return true; }

// Nor one that a batch of transfers could run into.
std::optional<size_t> SpareOpenFiles() { return std::nullopt; }

}  // namespace platform
