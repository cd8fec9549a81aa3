// ingest-server: the telemetry ingest endpoint on loopback.
//
//   ingest-server --port N --cert cert.pem --key key.pem --out events.jsonl
//                 [--status CODE] [--tls-max 1.1|1.2|1.3] [--endless-body 1]
//
// Accepts only POST /messages with the downloader's exact query, the
// "Content-type: application/octet-stream" header and its user agent, no
// Accept or Expect header, spoken in HTTP/1.1 (a client that offers HTTP/2 is refused in the TLS
// handshake); decodes the messageEnvelope and the event inside, appends one JSON line
// per event to the --out file and answers CODE (200 unless told). --tls-max
// caps the TLS version the server speaks (to try a client's range).
// --endless-body 1 follows the answer's head with a body that never ends,
// as a broken endpoint might (the client must not wait for it). Requests
// that break a rule are answered 400 and reported on standard error.
// The build passes CPPHTTPLIB_OPENSSL_SUPPORT (and the other features the
// system library was built with) so the header matches the library.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "ingest_decoder.h"

namespace {

constexpr const char* kTarget =
    "/messages?client=hlr-vexdownloader&env=prod&format=proto&target=datalake&project=hlrhq";
constexpr const char* kUserAgent = "vexdownloader_crashhandler HTTP/1.1";
constexpr const char* kContentType = "application/octet-stream";

struct Options {
  int port = 0;
  std::string cert;
  std::string key;
  std::string out;
  int status = 200;
  int tlsMax = 0;  // OpenSSL version constant, 0: the library's highest
  bool endlessBody = false;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    std::string value = argv[i + 1];
    if (name == "--port") {
      options->port = std::atoi(value.c_str());
    } else if (name == "--cert") {
      options->cert = value;
    } else if (name == "--key") {
      options->key = value;
    } else if (name == "--out") {
      options->out = value;
    } else if (name == "--status") {
      options->status = std::atoi(value.c_str());
    } else if (name == "--endless-body") {
      options->endlessBody = value == "1";
    } else if (name == "--tls-max") {
      if (value == "1.1") {
        options->tlsMax = TLS1_1_VERSION;
      } else if (value == "1.2") {
        options->tlsMax = TLS1_2_VERSION;
      } else if (value == "1.3") {
        options->tlsMax = TLS1_3_VERSION;
      } else {
        return false;
      }
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && options->port > 0 && !options->cert.empty() && !options->key.empty() &&
         !options->out.empty() && options->status >= 100 && options->status <= 599;
}

// The first rule the request breaks, empty when it keeps all of them.
std::string CheckRequest(const httplib::Request& req) {
  if (req.method != "POST") return "method " + req.method;
  if (req.target != kTarget) return "target " + req.target;
  if (req.get_header_value_count("Content-Type") != 1 || req.get_header_value("Content-Type") != kContentType) {
    return "content type '" + req.get_header_value("Content-Type") + "'";
  }
  if (req.get_header_value("User-Agent") != kUserAgent) {
    return "user agent '" + req.get_header_value("User-Agent") + "'";
  }
  // The request names no accepted types and does not wait for a
  // 100-continue before its body.
  for (const char* name : {"Accept", "Expect"}) {
    if (req.has_header(name)) return std::string(name) + " header '" + req.get_header_value(name) + "'";
  }
  return {};
}

// ALPN: the uploads are HTTP/1.1 requests, so a client that offers "h2"
// breaks a rule. A client without ALPN, or offering only http/1.1, passes.
int SelectHttp11(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
                 unsigned int inLength, void*) {
  const unsigned char* http11 = nullptr;
  for (unsigned int i = 0; i < inLength;) {
    unsigned int n = in[i];
    if (i + 1 + n > inLength) break;
    std::string name(reinterpret_cast<const char*>(in + i + 1), n);
    if (name == "h2") {
      std::fprintf(stderr, "ingest-server: rejected: client offers h2\n");
      return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    if (name == "http/1.1") http11 = in + i;
    i += 1 + n;
  }
  if (http11 == nullptr) return SSL_TLSEXT_ERR_NOACK;
  *out = http11 + 1;
  *outLength = http11[0];
  return SSL_TLSEXT_ERR_OK;
}

httplib::SSLServer* g_server = nullptr;

void StopOnSignal(int) {
  if (g_server != nullptr) g_server->stop();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: ingest-server --port N --cert cert.pem --key key.pem --out events.jsonl [--status CODE] "
                 "[--tls-max 1.1|1.2|1.3] [--endless-body 1]\n");
    return 2;
  }
  httplib::SSLServer server(options.cert.c_str(), options.key.c_str());
  if (!server.is_valid()) {
    std::fprintf(stderr, "ingest-server: cannot use certificate %s with key %s\n", options.cert.c_str(),
                 options.key.c_str());
    return 1;
  }
  if (options.tlsMax != 0) {
    // Old versions need the lowest security level to be offered at all.
    if (options.tlsMax < TLS1_2_VERSION) SSL_CTX_set_security_level(server.ssl_context(), 0);
    SSL_CTX_set_min_proto_version(server.ssl_context(), 0);
    SSL_CTX_set_max_proto_version(server.ssl_context(), options.tlsMax);
  }
  SSL_CTX_set_alpn_select_cb(server.ssl_context(), SelectHttp11, nullptr);
  std::mutex outLock;
  auto handle = [&](const httplib::Request& req, httplib::Response& res) {
    std::string problem = CheckRequest(req);
    std::string line;
    if (problem.empty()) {
      std::optional<std::string> decoded = DecodeUploadToJson(req.body, &problem);
      if (decoded.has_value()) line = *decoded;
    }
    if (!problem.empty()) {
      std::fprintf(stderr, "ingest-server: rejected: %s\n", problem.c_str());
      res.status = 400;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(outLock);
      std::ofstream out(options.out, std::ios::app | std::ios::binary);
      out << line << "\n";
    }
    res.status = options.status;
    if (options.endlessBody) {
      // Until the client hangs up.
      res.set_chunked_content_provider(kContentType, [](size_t, httplib::DataSink& sink) {
        static const std::string block(65536, 'x');
        return sink.write(block.data(), block.size());
      });
    }
  };
  // Every method and path reaches the same checks, so a wrong one is
  // reported instead of silently answered 404.
  server.Post(".*", handle);
  server.Get(".*", handle);
  server.Put(".*", handle);

  g_server = &server;
  std::signal(SIGTERM, StopOnSignal);
  std::signal(SIGINT, StopOnSignal);
  if (!server.listen("127.0.0.1", options.port)) {
    std::fprintf(stderr, "ingest-server: cannot listen on 127.0.0.1:%d\n", options.port);
    return 1;
  }
  return 0;
}
