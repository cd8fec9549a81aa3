// Asking the game-variables service for every entry's variables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/download_records.h"
#include "gvs/game_variable.h"

class HttpRequestManager;
struct ProcessingContext;

// A new GVS batch with one request per entry that can be asked.
void CreateGvsRequests(ProcessingContext& context);
// Verifies every answer of the batch and stores the variables in the entries.
void ProcessGvsResponses(HttpRequestManager& requests, std::vector<DynamicRuntimeEntry>& entries);

// SHA-512 of `identifier` as 128 lower-case hexadecimal characters.
std::optional<std::string> HashGvsIdentifier(const std::string& identifier);

struct GvsResult {
  std::string token;
  uint64_t size = 0;
};
std::optional<GvsResult> ParseGvsResult(const std::string& body);
std::optional<std::vector<GameVariable>> ParseGameVariables(const std::string& claims);
