// Splitting a command-line text into arguments.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Splits `text` exactly as CommandLineToArgvW does:
// - the first token follows the program-name rules: when it starts with a
//   quote it runs to the next quote, whatever lies between; otherwise it
//   runs to the first blank or tab. Backslashes mean nothing there.
// - later tokens are separated by blanks and tabs outside quotes; 2n
//   backslashes before a quote give n backslashes and the quote toggles
//   quoting; 2n+1 give n backslashes and a literal quote; backslashes not
//   before a quote are literal; inside quotes, a doubled quote gives one
//   literal quote.
// An empty text gives no arguments (the Windows call would return the
// program's path; callers treat empty text as "nothing to parse").
std::vector<std::wstring> SplitCommandLine(const std::wstring& text);

}  // namespace platform
