// Text environment of the process.
#pragma once

namespace platform {

// Makes the C library treat multibyte text as UTF-8 (printf's %ls, towlower
// beyond ASCII). Idempotent.
void UseUtf8TextEncoding();

}  // namespace platform
