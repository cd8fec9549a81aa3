/*
 * Sorts the command line by the client's option table into values, flags and unknown names, and
 * reads numbers from the values on request. An unknown name does not stop the parsing.
 */
#include "crash/handler/handler_options.h"

#include <cerrno>
#include <cstdlib>

#include "crash/crash_protocol.h"

namespace {

const CrashOptionRow* FindRow(const std::string& name) {
  for (const CrashOptionRow& row : kCrashOptionTable) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

}  // namespace

std::optional<HandlerOptions> ParseHandlerOptions(int argc, const char* const* argv) {
  HandlerOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    const CrashOptionRow* row = FindRow(name);
    if (row == nullptr) {
      options.unknown.insert(name);
      continue;
    }
    if (row->flag) {
      options.flags.insert(name);
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    // The next element is taken whatever it looks like, and a repeated option keeps its last
    // value.
    options.values[name] = argv[++i];
  }
  return options;
}

std::optional<unsigned long long> HandlerOptionNumber(const HandlerOptions& options, const std::string& name) {
  auto it = options.values.find(name);
  if (it == options.values.end() || it->second.empty()) return std::nullopt;
  // strtoull reports overflow through errno but never clears it.
  errno = 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(it->second.c_str(), &end, 10);
  // Trailing text such as "12x" is refused.
  if (errno != 0 || end == nullptr || *end != '\0') return std::nullopt;
  return value;
}
