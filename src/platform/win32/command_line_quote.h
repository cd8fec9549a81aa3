// Quoting for Windows command lines.
#pragma once

#include <string>

namespace platform {

// One argument as CommandLineToArgvW reads it back: quoted when it is empty
// or holds a blank, tab or quote; backslashes doubled only before a quote.
std::wstring QuoteArgument(const std::wstring& arg);

}  // namespace platform
