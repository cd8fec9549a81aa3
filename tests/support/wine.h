// Whether the test program runs under Wine, so that a test can name a Wine
// limit it meets (and skip there only).
#pragma once

// Always false on Linux; on Windows true when ntdll is Wine's.
bool RunningUnderWine();
