// Text environment of the process.
#pragma once

namespace platform {

// Makes the C library treat multibyte text as UTF-8 (printf's %ls, towlower
// beyond ASCII) where it can. Idempotent. False when the C library keeps
// another code page (the Windows C runtime without UTF-8 locales): narrow
// formats then must not convert wide arguments themselves.
bool UseUtf8TextEncoding();

}  // namespace platform
