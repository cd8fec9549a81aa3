// The handler's view of its command line: the option table of the client,
// read back from separate argv elements.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

struct HandlerOptions {
  std::map<std::string, std::string> values;  // valued options by name
  std::set<std::string> flags;                // "--opt-" flags given
  std::set<std::string> unknown;              // names not in the table
};

// Reads argv[1..]: a valued option takes the next element as its value.
// Nothing when a valued option has no value.
std::optional<HandlerOptions> ParseHandlerOptions(int argc, const char* const* argv);

// The numeric value of option `name`, when present and a whole number.
std::optional<unsigned long long> HandlerOptionNumber(const HandlerOptions& options, const std::string& name);
