#include "gvs/gvs_requests.h"

#include <memory>

#include "app/processing_context.h"

// Placeholder until game-variables requests land: no request is added.
void CreateGvsRequests(ProcessingContext& context) {
  context.gvsRequests = std::make_unique<HttpRequestManager>();
  context.gvsRequestCount = 0;
}
void ProcessGvsResponses(HttpRequestManager&, std::vector<DynamicRuntimeEntry>&) {}
std::optional<std::string> HashGvsIdentifier(const std::string&) { return std::nullopt; }
std::optional<GvsResult> ParseGvsResult(const std::string&) { return std::nullopt; }
std::optional<std::vector<GameVariable>> ParseGameVariables(const std::string&) { return std::nullopt; }
