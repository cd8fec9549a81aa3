// vexdownloader.exe under Wine with no VEX_CA_BUNDLE: the CDN's certificate
// is checked against the host's CA bundle (VEX_HOST_CA_BUNDLE stands in for
// /etc/ssl/certs/ca-certificates.crt), so a server whose certificate that
// bundle does not vouch for gets nothing installed.
#include "e2e/windows/windows_run_world.h"

namespace winrun {
namespace {

struct Case {
  const char* name;
  const char* cdn;          // a key of servers.txt
  bool testCaInHostBundle;  // else the host's real bundle
  bool installs;
};

class HostCaBundle : public WindowsDownloadRun {};

TEST_F(HostCaBundle, TheHostBundleDecidesWhichServerIsTrusted) {
  const Case cases[] = {
      {"a CA the host bundle holds", "tls_cdn_url", true, true},
      {"an unknown CA", "rogue_tls_cdn_url", true, false},
      {"an unknown CA, the host's real bundle", "rogue_tls_cdn_url", false, false},
  };
  ASSERT_FALSE(servers_["test_ca_bundle"].empty()) << "servers.txt names no test CA";
  Entry e{"alpha", "winfirst", "7"};
  Publish(e);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(std::filesystem::path(ToWide(dir_.File("games"))));
    std::filesystem::remove(std::filesystem::path(ToWide(dir_.File("vex_history.json"))));
    UseCdn(c.cdn);
    Configure({e});
    const std::string bundle = c.testCaInHostBundle ? servers_["test_ca_bundle"] : "";
    const std::string log = Run({{"VEX_CA_BUNDLE", "\x01"}, {"VEX_HOST_CA_BUNDLE", bundle.empty() ? "\x01" : bundle}});

    std::string dosBundle = "Z:" + (bundle.empty() ? std::string("/etc/ssl/certs/ca-certificates.crt") : bundle);
    for (char& ch : dosBundle) {
      if (ch == '/') ch = '\\';
    }
    const std::string said = "[   INFO][       CURL]: Running under Wine ";
    const size_t at = log.find(said);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(said, at + 1), std::string::npos) << "said more than once:\n" << log;
    EXPECT_TRUE(Contains(log, ": server certificates are checked against the host's CA bundle " + dosBundle + "\r\n"))
        << log;
    if (c.installs) {
      ExpectInstalled(e);
    } else {
      for (const std::string& name : NamesOf(e)) EXPECT_FALSE(FileExists(Destination(e, name))) << name;
      EXPECT_FALSE(FileExists(VersionFile(e)));
      EXPECT_TRUE(Contains(log, "transfer failed for URL '" + servers_[c.cdn])) << log;
    }
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace winrun
