/*
 * Splits a command line into arguments in one pass. The first token is the program name, where
 * backslashes are plain characters and quotes only enclose it; later tokens follow the fuller
 * quote and backslash rules. Empty text gives no arguments.
 */
#include "platform/command_line.h"

namespace platform {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

std::vector<std::wstring> SplitCommandLine(const std::wstring& text) {
  std::vector<std::wstring> args;
  if (text.empty()) return args;

  size_t i = 0;
  const size_t n = text.size();
  std::wstring current;

  // Program-name rules for the first token.
  if (text[0] == L'"') {
    ++i;
    while (i < n && text[i] != L'"') current.push_back(text[i++]);
    if (i < n) ++i;  // closing quote
  } else {
    while (i < n && !IsBlank(text[i])) current.push_back(text[i++]);
  }
  args.push_back(current);
  current.clear();

  while (i < n && IsBlank(text[i])) ++i;
  if (i >= n) return args;

  bool inToken = true;
  int quoteCount = 0;  // 0 outside quotes, 1 inside
  size_t backslashes = 0;
  while (i < n) {
    wchar_t c = text[i];
    if (IsBlank(c) && quoteCount == 0) {
      args.push_back(current);
      current.clear();
      inToken = false;
      backslashes = 0;
      while (i < n && IsBlank(text[i])) ++i;
      if (i < n) inToken = true;
      continue;
    }
    if (c == L'\\') {
      current.push_back(c);
      ++backslashes;
      ++i;
      continue;
    }
    if (c == L'"') {
      // The backslashes before a quote are already in the buffer, so half of them are cut off.
      // After an even number the quote opens or closes; after an odd one it is literal, so three
      // backslashes and a quote become one backslash and a quote.
      if (backslashes % 2 == 0) {
        current.resize(current.size() - backslashes / 2);
        ++quoteCount;
      } else {
        current.resize(current.size() - backslashes / 2 - 1);
        current.push_back(L'"');
      }
      ++i;
      backslashes = 0;
      // A run of quotes: every third one is a literal quote.
      while (i < n && text[i] == L'"') {
        if (++quoteCount == 3) {
          current.push_back(L'"');
          quoteCount = 0;
        }
        ++i;
      }
      if (quoteCount == 2) quoteCount = 0;
      continue;
    }
    current.push_back(c);
    backslashes = 0;
    ++i;
  }
  // Trailing blanks add no argument, while "" adds an empty one and an unclosed quote runs to the
  // end.
  if (inToken) args.push_back(current);
  return args;
}

}  // namespace platform
