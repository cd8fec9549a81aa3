// Interim: no window backend; the progress window's thread ends quietly.
#include "platform/window_backend.h"

namespace platform {

std::unique_ptr<WindowBackend> CreateWindowBackend() { return nullptr; }

}  // namespace platform
