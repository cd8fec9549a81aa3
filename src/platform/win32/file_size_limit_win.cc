#include "platform/file_size_limit.h"

namespace platform {

// Windows sets no per-process limit on the size of a file.
void FailWritesBeyondFileSizeLimit() {}

}  // namespace platform
