// gvs-server: answers GET <prefix>/<configId>/ with a signed GvsResult.
// See README.md for the command line and the variables file.
#include <httplib.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Command-line settings, filled once by ParseOptions and only read afterwards. GvsService keeps a
// reference, so the object must outlive the service. A port of 0 and empty keyPath or
// variablesPath mean "not given" and are refused; an empty requestLog turns request logging off.
struct Options {
  int port = 0;
  std::string bind = "127.0.0.1";
  std::string keyPath;
  std::string variablesPath;
  std::string prefix;
  std::string mode = "ok";
  std::string requestLog;
};

// Packs up to three bytes into 24 bits and emits them as 6-bit indexes, highest first. A short
// last group yields two or three characters, which only the standard alphabet pads with '='. The
// single byte 0x4D gives indexes 19 and 16, so "TQ==" in standard form and "TQ" in URL form. Empty
// input gives an empty string.
std::string Base64(const unsigned char* data, size_t length, bool url) {
  static const char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static const char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const char* chars = url ? kUrl : kStd;
  std::string out;
  for (size_t i = 0; i < length; i += 3) {
    unsigned v = static_cast<unsigned>(data[i]) << 16;
    if (i + 1 < length) v |= static_cast<unsigned>(data[i + 1]) << 8;
    if (i + 2 < length) v |= data[i + 2];
    out += chars[v >> 18];
    out += chars[(v >> 12) & 63];
    if (i + 1 < length) {
      out += chars[(v >> 6) & 63];
    } else if (!url) {
      out += '=';
    }
    if (i + 2 < length) {
      out += chars[v & 63];
    } else if (!url) {
      out += '=';
    }
  }
  return out;
}

std::string Base64Url(const std::string& bytes) {
  return Base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), true);
}

// Writes the value as compact JSON, so whitespace from the variables file does not reach the
// claims.
std::string JsonText(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// The value only points at text's characters, which is enough because it is serialized before text
// can go away. The writer adds the quotes and escapes, so any quote in a path or header stays
// inside its JSON string.
std::string JsonString(const std::string& text) {
  rapidjson::Value value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
  return JsonText(value);
}

// Owns the signing key.
class SigningKey {
 public:
  SigningKey() = default;
  // Freeing a null key is a no-op, so an object whose Load failed is destroyed normally. Copying
  // is disabled because two owners would free the same key.
  ~SigningKey() { EVP_PKEY_free(key_); }
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  bool Load(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    key_ = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    return key_ != nullptr;
  }

  // Needs a successful Load first. Returns the raw signature bytes, or nullopt when any OpenSSL
  // step fails.
  std::optional<std::string> SignRs256(const std::string& input) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t length = 0;
    std::string signature;
    // The null output buffer makes this EVP_DigestSign call report the largest possible signature
    // size without signing.
    bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_) == 1 &&
              EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()),
                             input.size()) == 1;
    if (ok) {
      signature.resize(length);
      ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                          reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
      // The second call stores the actual length, which may be smaller than the reported maximum,
      // so the surplus is cut off.
      signature.resize(length);
    }
    EVP_MD_CTX_free(ctx);
    if (!ok) return std::nullopt;
    return signature;
  }

  // The base64 DER text of the public half, as the downloader carries it.
  std::string PublicKeyText() const {
    // Starting from null makes i2d_PUBKEY allocate the buffer itself, which is why it has to be
    // released with OPENSSL_free.
    unsigned char* der = nullptr;
    int length = i2d_PUBKEY(key_, &der);
    if (length <= 0) return {};
    std::string text = Base64(der, static_cast<size_t>(length), false);
    OPENSSL_free(der);
    return text;
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

// Returns the 32 raw MAC bytes, or an empty string on failure. The two can't be confused, and
// MakeToken relies on that to detect the failure.
std::string HmacSha256(const std::string& key, const std::string& data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t length = 0;
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = hmac != nullptr ? EVP_MAC_CTX_new(hmac) : nullptr;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
  // The chain stops at the first failing step, so mac and length are used only after all of them
  // succeeded. Both free calls below accept null.
  bool ok = ctx != nullptr &&
            EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) == 1 &&
            EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
            EVP_MAC_final(ctx, mac, &length, sizeof mac) == 1;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(hmac);
  return ok ? std::string(reinterpret_cast<char*>(mac), length) : std::string();
}

// Turns one request into one response. The server's worker threads call Answer concurrently on a
// single instance: options, key and variables are only read, and the log file is guarded by
// logLock_. All three are held by reference and must outlive the service.
class GvsService {
 public:
  GvsService(const Options& options, const SigningKey& key, rapidjson::Document& variables)
      : options_(options), key_(key), variables_(variables) {}

  void Answer(const httplib::Request& request, httplib::Response& response) {
    std::string configId = request.matches[1];
    std::optional<std::string> groupHash;
    // A missing header stays nullopt and is logged as null, while an empty one is logged as "" and
    // looked up as a group name.
    if (request.has_header("QK-PGVS-ID")) groupHash = request.get_header_value("QK-PGVS-ID");
    // Recorded before any lookup, so requests that end in 404 or 500 appear in the log too.
    RecordRequest(request.path, groupHash);

    const rapidjson::Value* config = FindConfig(configId);
    if (config == nullptr) {
      response.status = 404;
      response.set_content("unknown configId", "text/plain");
      return;
    }
    // A string "mode" in the config entry overrides the command-line mode for that configId alone.
    // It is not checked against the known modes; an unknown one takes the same path as "ok".
    std::string mode = options_.mode;
    auto modeMember = config->FindMember("mode");
    if (modeMember != config->MemberEnd() && modeMember->value.IsString()) mode = modeMember->value.GetString();

    if (mode == "status500") {
      response.status = 500;
      response.set_content("internal error", "text/plain");
      return;
    }
    if (mode == "no-payload") {
      response.set_content(R"({"claims_b64_size":0})", "application/json");
      return;
    }
    // The variables are spliced in as raw JSON text, so ChooseVariables must return one complete
    // JSON value.
    std::string claims = R"({"payload":{"variables":)" + ChooseVariables(*config, groupHash) + "}}";
    std::optional<std::string> token = MakeToken(claims, mode);
    if (!token) {
      response.status = 500;
      response.set_content("signing failed", "text/plain");
      return;
    }
    // The size covers the whole token, both dots and the signature included. For an 800-character
    // token, "wrong-size" reports 801 and leaves the token itself valid.
    size_t size = token->size() + (mode == "wrong-size" ? 1 : 0);
    response.set_content(R"({"payload":)" + JsonString(*token) + R"(,"claims_b64_size":)" + std::to_string(size) +
                             "}",
                         "application/json");
  }

 private:
  // The result points into the variables document and stays valid only while that document is
  // unchanged. A missing or non-object "configs" or entry gives null, which Answer turns into 404.
  const rapidjson::Value* FindConfig(const std::string& configId) const {
    auto configs = variables_.FindMember("configs");
    if (configs == variables_.MemberEnd() || !configs->value.IsObject()) return nullptr;
    auto config = configs->value.FindMember(configId.c_str());
    if (config == configs->value.MemberEnd() || !config->value.IsObject()) return nullptr;
    return &config->value;
  }

  // Tries the group named by the header, then "default", then an empty array. With groups
  // {"a":[1]} and default [2], header "a" yields [1], while header "b" or no header yields [2].
  static std::string ChooseVariables(const rapidjson::Value& config, const std::optional<std::string>& groupHash) {
    auto groups = config.FindMember("groups");
    if (groupHash && groups != config.MemberEnd() && groups->value.IsObject()) {
      auto group = groups->value.FindMember(groupHash->c_str());
      if (group != groups->value.MemberEnd()) return JsonText(group->value);
    }
    auto fallback = config.FindMember("default");
    if (fallback != config.MemberEnd()) return JsonText(fallback->value);
    return "[]";
  }

  // Builds header.claims.signature, each part in unpadded base64url. The signature covers the
  // encoded first two parts with their dot, so input must reach the result unchanged.
  std::optional<std::string> MakeToken(const std::string& claims, const std::string& mode) const {
    bool hs256 = mode == "hs256";
    std::string header = hs256 ? R"({"alg":"HS256","typ":"JWT"})" : R"({"alg":"RS256","typ":"JWT"})";
    std::string input = Base64Url(header) + "." + Base64Url(claims);
    std::optional<std::string> signature;
    if (hs256) {
      // The HMAC key is the base64 text of the public key, not its DER bytes, so a checker must
      // use the same text to get the same MAC.
      signature = HmacSha256(key_.PublicKeyText(), input);
    } else {
      signature = key_.SignRs256(input);
    }
    if (!signature || signature->empty()) return std::nullopt;
    // Flipping the lowest bit always changes the last byte, for example 0x41 to 0x40, but keeps
    // the length. The reported size therefore still matches and only the signature check can fail.
    // The emptiness test above makes back() valid.
    if (mode == "bad-signature") signature->back() ^= 0x01;
    return input + "." + Base64Url(*signature);
  }

  void RecordRequest(const std::string& path, const std::optional<std::string>& groupHash) {
    if (options_.requestLog.empty()) return;
    // Taken before the stream is opened and released after it is closed, since locals are
    // destroyed in reverse order. Each line is thus flushed whole before another thread appends.
    std::lock_guard<std::mutex> lock(logLock_);
    std::ofstream out(options_.requestLog, std::ios::app);
    out << R"({"path":)" << JsonString(path) << R"(,"gvs_id":)" << (groupHash ? JsonString(*groupHash) : "null")
        << "}\n";
  }

  const Options& options_;
  const SigningKey& key_;
  rapidjson::Document& variables_;
  std::mutex logLock_;
};

// Reads strict name and value pairs; an unknown name or a name without a value fails the parse. A
// repeated option keeps its last value. Trailing slashes are stripped from the prefix, so "/gvs/"
// becomes "/gvs" and "/" becomes empty.
bool ParseOptions(int argc, char** argv, Options* options) {
  std::map<std::string, std::string*> text = {{"--bind", &options->bind},
                                              {"--key", &options->keyPath},
                                              {"--variables", &options->variablesPath},
                                              {"--prefix", &options->prefix},
                                              {"--mode", &options->mode},
                                              {"--request-log", &options->requestLog}};
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (name == "--port") {
      // atoi gives 0 for text that is not a number, which the final port check rejects.
      options->port = std::atoi(value.c_str());
    } else if (text.count(name) != 0) {
      *text[name] = value;
    } else {
      return false;
    }
  }
  static const char* kModes[] = {"ok", "wrong-size", "bad-signature", "hs256", "status500", "no-payload"};
  bool knownMode = false;
  for (const char* mode : kModes) knownMode = knownMode || options->mode == mode;
  while (!options->prefix.empty() && options->prefix.back() == '/') options->prefix.pop_back();
  return options->port > 0 && !options->keyPath.empty() && !options->variablesPath.empty() && knownMode;
}

// Escapes regex characters of the prefix.
std::string RegexEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A prefix such as "/v1.0" becomes "/v1\.0" and matches only a real dot. Escaped parentheses
    // also keep the configId as capture group 1, which Answer reads.
    if (std::strchr(".^$|()[]{}*+?\\", c) != nullptr) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// Exits with 2 for a bad command line and 1 when the key, the variables file or the port can't be
// used.
int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: gvs-server --port N [--bind 127.0.0.1] --key PRIVATE.pem --variables FILE "
                 "[--prefix /path] [--mode ok|wrong-size|bad-signature|hs256|status500|no-payload] "
                 "[--request-log FILE]\n");
    return 2;
  }
  SigningKey key;
  if (!key.Load(options.keyPath)) {
    std::fprintf(stderr, "gvs-server: cannot read private key %s\n", options.keyPath.c_str());
    return 1;
  }
  std::ifstream in(options.variablesPath, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  rapidjson::Document variables;
  variables.Parse(text.c_str(), text.size());
  // The iterators read the stream buffer directly and do not set the end-of-file state, so a
  // failed open still shows in the stream here. An empty file is caught as a parse error.
  if (!in || variables.HasParseError() || !variables.IsObject()) {
    std::fprintf(stderr, "gvs-server: cannot read variables file %s\n", options.variablesPath.c_str());
    return 1;
  }
  GvsService service(options, key, variables);
  httplib::Server server;
  // A batch sends one request per entry at once: enough workers for all of
  // them, and no idle keep-alive connection holding a worker.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.set_keep_alive_max_count(1);
  // The trailing slash is part of the route: with prefix "/gvs", "/gvs/abc/" gives configId "abc",
  // while "/gvs/abc" does not match.
  server.Get(RegexEscape(options.prefix) + "/([^/]+)/",
             [&service](const httplib::Request& request, httplib::Response& response) {
               service.Answer(request, response);
             });
  std::fprintf(stdout, "gvs-server serving on %s:%d%s/\n", options.bind.c_str(), options.port,
               options.prefix.c_str());
  // Stdout is fully buffered when it is a pipe or file, so without the flush a waiting parent
  // process would not see the line. It is printed before the bind and does not prove that the port
  // is open.
  std::fflush(stdout);
  // The library listens with a backlog of 5, which makes a burst of
  // connections wait for SYN retries; capture the socket and widen it.
  int listenSocket = -1;
  // Runs inside bind_to_port, once the socket exists. It replaces the library's default socket
  // options, so address reuse is set here to let a restart bind the port again promptly.
  server.set_socket_options([&listenSocket](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listenSocket = sock;
  });
  // The order matters: bind_to_port creates the socket and fills listenSocket, the second listen
  // call raises its backlog to 256, and listen_after_bind then blocks while serving. If the bind
  // fails, the later steps are skipped.
  if (!server.bind_to_port(options.bind.c_str(), options.port) || ::listen(listenSocket, 256) != 0 ||
      !server.listen_after_bind()) {
    std::fprintf(stderr, "gvs-server: cannot listen on %s:%d\n", options.bind.c_str(), options.port);
    return 1;
  }
  return 0;
}
