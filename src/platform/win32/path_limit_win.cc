#include "platform/path_limit.h"

namespace platform {

namespace {

// The 256-character buffers the directory helper works in.
constexpr size_t kPathBufferLength = 256;

}  // namespace

bool IsPathTooLong(const std::wstring& path) { return path.size() >= kPathBufferLength; }

}  // namespace platform
