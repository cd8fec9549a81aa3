/*
 * Builds one HTTP request per configured entry and later turns the finished answers into game
 * variables. CreateGvsRequests stores each request's id in its entry, and that id is the only link
 * ProcessGvsResponse has back to the entry. An answer passes through key selection, the outer
 * JSON, token verification and the claims JSON, in that order. CreateGvsRequests must therefore
 * run before ProcessGvsResponses, on the same entries.
 */
#include "gvs/gvs_requests.h"

#include <memory>
#include <string>

#include "app/processing_context.h"
#include "config/destination_paths.h"
#include "gvs/gvs_keys.h"
#include "gvs/jwt.h"
#include "log/log.h"
#include "transfer/http_request_manager.h"

namespace {

constexpr const char* kGvsIdHeader = "QK-PGVS-ID";

HttpRequestParams MakeGvsRequest(const DownloadSubConfig& config, const std::wstring& groupIdOverride) {
  HttpRequestParams params;
  // Nothing is put between gvsURL and configId, so any separator there has to be part of gvsURL.
  params.url = config.gvsURL + config.configId + "/";
  params.timeoutMs = config.gvsTimeoutMilliseconds;
  params.connectTimeoutMs = config.gvsConnectTimeoutMilliseconds;
  std::string groupId = GetEffectiveGroupId(config, groupIdOverride);
  // Without a group id, or when hashing fails, the request still goes out, just without the
  // header.
  if (!groupId.empty()) {
    std::optional<std::string> hash = HashGvsIdentifier(groupId);
    if (hash) params.headers.emplace_back(kGvsIdHeader, *hash);
  }
  return params;
}

// The returned pointer points into the vector and is invalidated if the vector reallocates.
DynamicRuntimeEntry* FindEntryByRequestId(std::vector<DynamicRuntimeEntry>& entries, int32_t id) {
  for (DynamicRuntimeEntry& entry : entries) {
    if (entry.gvsRequestId && *entry.gvsRequestId == id) return &entry;
  }
  return nullptr;
}

void ProcessGvsResponse(const HttpRequestResult& result, std::vector<DynamicRuntimeEntry>& entries) {
  unsigned id = static_cast<unsigned>(result.id);
  if (result.status != HC_DONE) {
    Log(LOG_ERROR, LOG_GVS, "GVS request failed: %s Error: %s (ID: %u)", result.url.c_str(),
        result.errorText.c_str(), id);
    return;
  }
  if (result.body.empty()) {
    Log(LOG_ERROR, LOG_GVS, "Failed to parse GVS JSON response for request ID %u", id);
    return;
  }
  std::optional<std::string> key = SelectGvsPublicKey(result.url);
  if (!key) {
    Log(LOG_ERROR, LOG_GVS, "Could not find a public key for URL %s", result.url.c_str());
    return;
  }
  std::optional<GvsResult> answer = ParseGvsResult(std::string(result.body.begin(), result.body.end()));
  if (!answer) return;
  std::optional<std::string> claims = DecodeJwt(answer->token, *key);
  if (!claims) {
    Log(LOG_ERROR, LOG_GVS, "Failed to decode JWT token for request ID %u", id);
    return;
  }
  std::optional<std::vector<GameVariable>> variables = ParseGameVariables(*claims);
  DynamicRuntimeEntry* entry = FindEntryByRequestId(entries, result.id);
  if (entry == nullptr) return;
  // A failed claims parse stores an empty optional over any earlier value, whereas the failures
  // above leave the entry untouched.
  entry->gvsVariables = std::move(variables);
  if (!entry->gvsVariables) {
    Log(LOG_ERROR, LOG_GVS, "Failed to parse game variables from JWT payload for request ID %u", id);
  }
}

}  // namespace

void CreateGvsRequests(ProcessingContext& context) {
  context.gvsRequests = std::make_unique<HttpRequestManager>();
  context.gvsRequestCount = 0;
  // Configs and entries are paired by index, so both vectors must keep the same order; surplus
  // elements of the longer one are ignored.
  for (size_t i = 0; i < context.configs.size() && i < context.entries.size(); ++i) {
    const DownloadSubConfig& config = context.configs[i];
    if (config.gvsURL.empty() || config.configId.empty()) continue;
    std::optional<int32_t> id =
        context.gvsRequests->AddRequest(MakeGvsRequest(config, context.gvsGroupIdOverride), OnTransferFinished);
    if (!id) {
      Log(LOG_WARNING, LOG_CORE, "Failed to add GVS request to curl");
      continue;
    }
    context.entries[i].gvsRequestId = *id;
    // Counts only requests that were accepted, so it can be lower than the number of entries.
    ++context.gvsRequestCount;
  }
}

void ProcessGvsResponses(HttpRequestManager& requests, std::vector<DynamicRuntimeEntry>& entries) {
  for (size_t i = 0; i < requests.GetRequestCount(); ++i) {
    std::optional<HttpRequestResult> result = requests.GetResultAt(i);
    if (result) ProcessGvsResponse(*result, entries);
  }
}
