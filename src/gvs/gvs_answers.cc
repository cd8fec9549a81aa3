// The two JSON documents of a game-variables answer: the outer GvsResult and
// the GameVariables claims inside its token.
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "gvs/gvs_requests.h"
#include "log/log.h"

namespace {

// Returns null both for a missing member and for a non-object, so callers need one null check. The
// IsObject test must come first, since RapidJSON's own FindMember may only be called on an object.
const rapidjson::Value* FindMember(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

}  // namespace

// A missing or mistyped field is only logged here; the length comparison at the end decides
// whether the answer is refused. The token is still unverified when this returns.
std::optional<GvsResult> ParseGvsResult(const std::string& body) {
  rapidjson::Document document;
  // The answer arrives before any signature check: nesting must not reach
  // the stack.
  document.Parse<rapidjson::kParseIterativeFlag>(body.data(), body.size());
  if (document.HasParseError()) {
    Log(LOG_ERROR, LOG_JSON, "GvsResult JSON parse error: %s", rapidjson::GetParseError_En(document.GetParseError()));
    return std::nullopt;
  }
  GvsResult result;
  const rapidjson::Value* payload = FindMember(document, "payload");
  if (payload == nullptr || !payload->IsString()) {
    Log(LOG_ERROR, LOG_JSON, "GvsResult missing or invalid 'payload' field");
  } else {
    result.token.assign(payload->GetString(), payload->GetStringLength());
  }
  const rapidjson::Value* size = FindMember(document, "claims_b64_size");
  if (size == nullptr || !size->IsUint64()) {
    Log(LOG_ERROR, LOG_JSON, "GvsResult missing or invalid 'size' field");
  } else {
    result.size = size->GetUint64();
  }
  // The declared size must equal the token's length in characters: a 700-character token announced
  // as 699 is dropped without a log line. With both fields missing, 0 equals 0 and an empty token
  // is returned, which DecodeJwt then refuses.
  if (result.size != result.token.size()) return std::nullopt;
  return result;
}

// Faults in the outer structure fail the whole document, while a bad element is only skipped. An
// empty vector is therefore a success, distinct from nullopt.
std::optional<std::vector<GameVariable>> ParseGameVariables(const std::string& claims) {
  rapidjson::Document document;
  document.Parse<rapidjson::kParseIterativeFlag>(claims.data(), claims.size());
  if (document.HasParseError()) {
    Log(LOG_ERROR, LOG_JSON, "GameVariables JSON parse error: %s",
        rapidjson::GetParseError_En(document.GetParseError()));
    return std::nullopt;
  }
  const rapidjson::Value* payload = FindMember(document, "payload");
  if (payload == nullptr || !payload->IsObject()) {
    Log(LOG_ERROR, LOG_JSON, "GameVariables missing or invalid 'payload' field");
    return std::nullopt;
  }
  const rapidjson::Value* array = FindMember(*payload, "variables");
  if (array == nullptr || !array->IsArray()) {
    Log(LOG_ERROR, LOG_JSON, "GameVariables missing or invalid 'variables' array");
    return std::nullopt;
  }
  std::vector<GameVariable> variables;
  // Counts skipped elements too, so a logged index is the position in the JSON array. If the
  // second of three elements is bad, index 1 is logged and two variables are returned.
  unsigned index = 0;
  for (const rapidjson::Value& element : array->GetArray()) {
    const rapidjson::Value* key = FindMember(element, "key");
    const rapidjson::Value* value = FindMember(element, "value");
    if (!element.IsObject()) {
      Log(LOG_WARNING, LOG_JSON, "Skipping invalid variable at index %u - not an object", index);
    } else if (key == nullptr || !key->IsString()) {
      Log(LOG_WARNING, LOG_JSON, "Skipping variable at index %u - missing or invalid 'key' field", index);
    } else if (value == nullptr || !value->IsString()) {
      Log(LOG_WARNING, LOG_JSON, "Skipping variable at index %u - missing or invalid 'value' field", index);
    } else {
      // Copying with explicit lengths keeps any NUL inside a key or value.
      variables.push_back({std::string(key->GetString(), key->GetStringLength()),
                           std::string(value->GetString(), value->GetStringLength())});
    }
    ++index;
  }
  return variables;
}
