/*
 * Writes an nginx configuration into the fixture's folder, starts nginx on a free loopback port
 * and reads its logs back from that folder. Start hands StartServerOnFreePort a callback that
 * produces both the configuration and the command line for a port. A failure passes through Fail,
 * which stores the reason before the report is built from it and the log files.
 */
#include "support/nginx_fixture.h"

#include <filesystem>
#include <string>

#include "support/fixture_report.h"

namespace {

// The temporary paths are all set because nginx creates these folders at startup, and its default
// places are normally not writable for an ordinary user.
std::string Configuration(const std::string& prefix, const NginxOptions& options, int port) {
  // A limit of 0 adds no directive; 1000 adds "limit_rate 1000;" to the server block.
  std::string limit = options.limitRateBytes == 0 ? "" : "    limit_rate " + std::to_string(options.limitRateBytes) + ";\n";
  if (options.ignoreRanges) limit += "    max_ranges 0;\n";
  // master_process off keeps nginx in one process as the calling user, so it
  // can read the test's private folders even when started by root.
  return "daemon off;\n"
         "master_process off;\n"
         "worker_processes 1;\n"
         "pid " + prefix + "/nginx.pid;\n"
         "error_log " + prefix + "/error.log warn;\n"
         "events { worker_connections 1024; }\n"
         "http {\n"
         "  log_format ranges escape=none '$uri|$status|$http_range|$http_if_range|$body_bytes_sent';\n"
         "  access_log " + prefix + "/access.log ranges;\n"
         "  client_body_temp_path " + prefix + "/client_body;\n"
         "  proxy_temp_path " + prefix + "/proxy;\n"
         "  fastcgi_temp_path " + prefix + "/fastcgi;\n"
         "  uwsgi_temp_path " + prefix + "/uwsgi;\n"
         "  scgi_temp_path " + prefix + "/scgi;\n"
         "  sendfile on;\n"
         "  default_type application/octet-stream;\n"
         "  server {\n"
         "    listen 127.0.0.1:" + std::to_string(port) + ";\n"
         "    root " + options.root + ";\n" +
         limit +
         "  }\n"
         "}\n";
}

}  // namespace

NginxFixture::~NginxFixture() { Stop(); }

bool NginxFixture::Start(const NginxOptions& options) {
  failure_.clear();
  if (!std::filesystem::exists(kNginxBinary)) {
    return Fail(std::string(kNginxBinary) + " is not installed (scripts/install-deps.sh installs nginx-light)");
  }
  const std::string conf = prefix_.File("nginx.conf");
  auto argvFor = [&](int port) {
    // The port stands in the file and not in the arguments, so the file is rewritten for each port
    // tried, before nginx starts.
    WriteFileBytes(conf, Configuration(prefix_.path(), options, port));
    // The -e option sends messages from before the configuration is read to the same error log
    // that Diagnostics shows.
    return std::vector<std::string>{kNginxBinary, "-p", prefix_.path() + "/", "-c", conf, "-e",
                                    prefix_.File("error.log")};
  };
  std::string why;
  if (StartServerOnFreePort(process_, argvFor, prefix_.path(), prefix_.File("stdout.log"), &port_, &why)) {
    return true;
  }
  return Fail("nginx " + why);
}

bool NginxFixture::Fail(const std::string& why) {
  // Must come before the Diagnostics call, which returns nothing while failure_ is empty.
  failure_ = why;
  PrintFixtureFailure(Diagnostics());
  return false;
}

std::string NginxFixture::Diagnostics() const {
  if (failure_.empty()) return {};
  return FixtureReport("nginx", failure_,
                       {{"error.log", prefix_.File("error.log")}, {"output", prefix_.File("stdout.log")}});
}

void NginxFixture::Stop() {
  // The pid is -1 until a process has been started, so Stop does nothing on an unused fixture, and
  // the destructor can call it after an explicit Stop.
  if (process_.pid() > 0 && process_.Running()) process_.Stop();
}

// Ends in a slash, so callers append a path without a leading one. The port is meaningful after a
// successful Start.
std::string NginxFixture::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::string NginxFixture::ErrorLog() const { return ReadFileBytes(prefix_.File("error.log")); }

std::string NginxFixture::AccessLog() const { return ReadFileBytes(prefix_.File("access.log")); }
