/*
 * Runs the two parsers for GVS answers, ParseGvsResult and ParseGameVariables, over tables of JSON
 * texts, and compares HashGvsIdentifier with digests made by openssl. A table row holds an input,
 * the expected result, where nullopt stands for a refusal, and the exact log lines in order. The
 * loops open a new GvsLogCapture for each row before the parser runs, so one row's messages can't
 * count for the next. Very long and deeply nested inputs have rows of their own, because a parser
 * that recursed once per level could run out of stack on them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gvs/crypto_provider.h"
#include "gvs/gvs_requests.h"
#include "support/gvs_log_capture.h"
#include "support/gvs_token_signer.h"

namespace {

const char kBadPayload[] = "ERROR JSON: GvsResult missing or invalid 'payload' field";
const char kBadSize[] = "ERROR JSON: GvsResult missing or invalid 'size' field";

// `depth` objects nested in one another: {"a":{"a":...{}...}}.
std::string Nested(size_t depth) {
  std::string text;
  // Nested(2) gives {"a":{"a":{}}}: each turn opens one wrapper, and the append below closes them
  // all, so the text stays well formed at any depth.
  for (size_t i = 0; i < depth; ++i) text += R"({"a":)";
  text += "{}";
  text.append(depth, '}');
  return text;
}

}  // namespace

TEST(ParseGvsResult, Table) {
  // A bad field is logged but need not refuse the answer. In these rows a bad payload behaves like
  // empty text and a bad size like 0: payload "" with size -1 still gives an empty token, whereas
  // payload "a" with size "1" gives no result, since 0 differs from the length 1.
  struct Row {
    const char* name;
    std::string body;
    // An empty string here is not nullopt: it asks for a result whose token is empty.
    std::optional<std::string> token;
    std::vector<std::string> lines;
  } rows[] = {
      {"token and matching size", R"({"payload":"a.b.c","claims_b64_size":5})", "a.b.c", {}},
      {"other members ignored", R"({"x":[1],"payload":"abc","claims_b64_size":3,"y":null})", "abc", {}},
      {"size differs", R"({"payload":"a.b.c","claims_b64_size":6})", std::nullopt, {}},
      {"size negative", R"({"payload":"","claims_b64_size":-1})", "", {kBadSize}},
      {"size as string", R"({"payload":"a","claims_b64_size":"1"})", std::nullopt, {kBadSize}},
      {"size fractional", R"({"payload":"a","claims_b64_size":1.0})", std::nullopt, {kBadSize}},
      {"size at the unsigned 64-bit limit", R"({"payload":"a","claims_b64_size":18446744073709551615})",
       std::nullopt, {}},
      {"size above 64 bits", R"({"payload":"","claims_b64_size":18446744073709551616})", "", {kBadSize}},
      {"payload missing, size 0", R"({"claims_b64_size":0})", "", {kBadPayload}},
      {"payload not a string", R"({"payload":{"a":1},"claims_b64_size":0})", "", {kBadPayload}},
      {"both missing", R"({})", "", {kBadPayload, kBadSize}},
      {"root an array", R"([1,2])", "", {kBadPayload, kBadSize}},
      {"syntax error", R"({"payload":)", std::nullopt,
       {"ERROR JSON: GvsResult JSON parse error: Invalid value."}},
      {"empty body", "", std::nullopt, {"ERROR JSON: GvsResult JSON parse error: The document is empty."}},
      {"trailing text", R"({"payload":"","claims_b64_size":0} x)", std::nullopt,
       {"ERROR JSON: GvsResult JSON parse error: The document root must not be followed by other values."}},
      {"comments are no JSON", R"({"payload":"" /* c */,"claims_b64_size":0})", std::nullopt,
       {"ERROR JSON: GvsResult JSON parse error: Missing a comma or '}' after an object member."}},
      // Anyone on the path of an http:// service can send these.
      {"a million open brackets", std::string(1000000, '['), std::nullopt,
       {"ERROR JSON: GvsResult JSON parse error: Invalid value."}},
      {"deep but well formed", std::string(400000, '[') + std::string(400000, ']'), "", {kBadPayload, kBadSize}},
      {"deep inside the payload member", R"({"payload":)" + Nested(300000) + R"(,"claims_b64_size":0})", "",
       {kBadPayload}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GvsLogCapture log;
    std::optional<GvsResult> result = ParseGvsResult(row.body);
    // Must stop the test on a mismatch, because *row.token is read below whenever a result came
    // back.
    ASSERT_EQ(result.has_value(), row.token.has_value());
    if (result) {
      EXPECT_EQ(result->token, *row.token);
      // A result exists only when the announced size matched, so it has to equal the token length:
      // 5 for a.b.c.
      EXPECT_EQ(result->size, row.token->size());
    }
    EXPECT_EQ(log.Lines(), row.lines);
  }
}

TEST(ParseGameVariables, Table) {
  using Vars = std::vector<std::pair<std::string, std::string>>;
  // A faulty element costs only itself and leaves a warning with its index in the input array,
  // while a faulty payload or variables member refuses the whole text. The expected list is a
  // vector of pairs, so order and duplicate keys count.
  struct Row {
    const char* name;
    std::string claims;
    // nullopt means the text is refused as a whole; an empty list means it was accepted and held
    // no variables.
    std::optional<Vars> vars;
    std::vector<std::string> lines;
  } rows[] = {
      {"two variables in order", R"({"payload":{"variables":[{"key":"b","value":"2"},{"key":"a","value":"1"}]}})",
       Vars{{"b", "2"}, {"a", "1"}}, {}},
      {"duplicate keys kept", R"({"payload":{"variables":[{"key":"a","value":"1"},{"key":"a","value":"2"}]}})",
       Vars{{"a", "1"}, {"a", "2"}}, {}},
      {"empty array", R"({"payload":{"variables":[]},"other":1})", Vars{}, {}},
      {"escaped and empty texts", R"({"payload":{"variables":[{"key":"k\u00e9","value":""}]}})",
       Vars{{"k\xc3\xa9", ""}}, {}},
      {"bad elements skipped in order",
       R"({"payload":{"variables":[{"key":"a","value":"1"},7,{"key":"b","value":2},{"value":"x"},)"
       R"({"key":"c","value":"3"}]}})",
       Vars{{"a", "1"}, {"c", "3"}},
       {"WARNING JSON: Skipping invalid variable at index 1 - not an object",
        "WARNING JSON: Skipping variable at index 2 - missing or invalid 'value' field",
        "WARNING JSON: Skipping variable at index 3 - missing or invalid 'key' field"}},
      {"payload missing", R"({"variables":[]})", std::nullopt,
       {"ERROR JSON: GameVariables missing or invalid 'payload' field"}},
      {"payload an array", R"({"payload":[]})", std::nullopt,
       {"ERROR JSON: GameVariables missing or invalid 'payload' field"}},
      {"variables an object", R"({"payload":{"variables":{}}})", std::nullopt,
       {"ERROR JSON: GameVariables missing or invalid 'variables' array"}},
      {"root not an object", R"("text")", std::nullopt,
       {"ERROR JSON: GameVariables missing or invalid 'payload' field"}},
      {"syntax error", R"({"payload":{"variables":[}})", std::nullopt,
       {"ERROR JSON: GameVariables JSON parse error: Invalid value."}},
      {"a million open braces", std::string(1000000, '{'), std::nullopt,
       {"ERROR JSON: GameVariables JSON parse error: Missing a name for object member."}},
      {"deep element", R"({"payload":{"variables":[)" + Nested(300000) + R"(,{"key":"a","value":"1"}]}})",
       Vars{{"a", "1"}}, {"WARNING JSON: Skipping variable at index 0 - missing or invalid 'key' field"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GvsLogCapture log;
    std::optional<std::vector<GameVariable>> vars = ParseGameVariables(row.claims);
    ASSERT_EQ(vars.has_value(), row.vars.has_value());
    if (vars) {
      Vars got;
      for (const GameVariable& v : *vars) got.emplace_back(v.key, v.value);
      EXPECT_EQ(got, *row.vars);
    }
    EXPECT_EQ(log.Lines(), row.lines);
  }
}

TEST(HashGvsIdentifier, Sha512AsLowerCaseHex) {
  ASSERT_TRUE(InitCryptoProvider());
  for (const std::string id : {"abc", "group-42", ""}) {
    std::string expected;
    // If openssl fails, value_or gives empty text and the length check below stops the test before
    // an empty expectation is compared.
    for (unsigned char c : OpensslDigest(id, "sha512").value_or("")) {
      static const char kHex[] = "0123456789abcdef";
      // High nibble first; unsigned char keeps the shift free of sign bits, so byte 0xdd gives dd.
      expected += kHex[c >> 4];
      expected += kHex[c & 15];
    }
    // SHA-512 has 64 bytes, two hex digits each.
    ASSERT_EQ(expected.size(), 128u);
    EXPECT_EQ(HashGvsIdentifier(id), expected) << id;
  }
}
