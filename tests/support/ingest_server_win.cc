/*
 * Starts the Linux ingest server from a Windows test under Wine, with a certificate issued by a CA
 * made for this test process. The trusted CA is created once, placed in the user's Root store and
 * removed when the process ends; a second CA never enters the store. Start and Distrust differ in
 * which CA signs the server certificate, and both end in Launch, which finds a port and waits for
 * the server. Launch uses the settings saved by Start, so Start has to come before Distrust.
 */
#include "support/ingest_server.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace {

bool RunOpenssl(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/openssl");
  ProcessResult r = RunHostCommand(args, dir.path());
  return r.started && r.exitCode == 0;
}

std::vector<BYTE> PemToDer(const std::string& pem) {
  DWORD length = 0;
  // The first call only measures and the second fills the buffer. This format expects the BEGIN
  // and END lines around the base64.
  if (pem.empty() || !CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                           nullptr, &length, nullptr, nullptr)) {
    return {};
  }
  std::vector<BYTE> der(length);
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                            &length, nullptr, nullptr)) {
    return {};
  }
  der.resize(length);
  return der;
}

// Adds (`trust`) or removes the certificate in the user's Root store.
bool SetTrusted(const std::string& certPath, bool trust) {
  std::vector<BYTE> der = PemToDer(ReadFileBytes(certPath));
  if (der.empty()) return false;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (store == nullptr) return false;
  bool ok = false;
  if (trust) {
    // Replacing an existing entry makes adding the same certificate twice succeed.
    ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != FALSE;
  } else {
    // Deletion needs the store's own context, so one built from the file serves only to find the
    // matching entry.
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    PCCERT_CONTEXT found =
        wanted != nullptr ? CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr)
                          : nullptr;
    ok = found != nullptr && CertDeleteCertificateFromStore(found) != FALSE;  // frees `found`
    if (wanted != nullptr) CertFreeCertificateContext(wanted);
  }
  CertCloseStore(store, 0);
  return ok;
}

// A CA of this test process, kept until it ends; a trusted one leaves the
// Root store then.
struct TestCa {
  TestCa() = default;
  ~TestCa() {
    // Runs before the members are destroyed, so the certificate file is still in `dir` for
    // SetTrusted to read.
    if (trusted) SetTrusted(cert, false);
  }
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  TempDir dir;
  std::string cert;
  std::string key;
  bool trusted = false;
};

std::unique_ptr<TestCa> MakeCa(const std::string& name) {
  auto ca = std::make_unique<TestCa>();
  // The files live in the CA's own folder rather than a test's, so they outlast the test that
  // first asked for them.
  ca->cert = ca->dir.File(name + ".pem");
  ca->key = ca->dir.File(name + ".key");
  if (!RunOpenssl(ca->dir, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + name,
                            "-keyout", ca->key, "-out", ca->cert})) {
    return nullptr;
  }
  return ca;
}

// Guards the creation of both CAs.
std::mutex g_caLock;

// The CA the user's Root store trusts; made and trusted on first use.
const TestCa* TrustedCa() {
  std::lock_guard<std::mutex> lock(g_caLock);
  static std::unique_ptr<TestCa> ca;
  static bool tried = false;
  // One attempt per process: after a failure later calls return null at once instead of running
  // openssl again.
  if (!tried) {
    tried = true;
    // Unique, so that no CA of an earlier run shares its name.
    ca = MakeCa("vex-test-ca-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()));
    if (ca != nullptr) ca->trusted = SetTrusted(ca->cert, true);
    // A CA that could not be trusted is dropped, so callers see a failed certificate now and not a
    // puzzling TLS error later.
    if (ca != nullptr && !ca->trusted) ca.reset();
  }
  return ca.get();
}

// A CA nobody trusts.
const TestCa* StrangerCa() {
  std::lock_guard<std::mutex> lock(g_caLock);
  // The static also keeps a failed attempt, as null.
  static std::unique_ptr<TestCa> ca = MakeCa("vex-stranger-ca");
  return ca.get();
}

// A server certificate signed by `ca`.
TestCertificate CertificateFrom(const TestCa* ca, const TempDir& dir, const std::string& name,
                                const std::string& altNames) {
  // Passes a failed CA on as empty paths, the same signal as a failed openssl run.
  if (ca == nullptr) return {};
  TestCertificate c{dir.File(name + ".pem"), dir.File(name + ".key")};
  const std::string request = dir.File(name + ".csr");
  const std::string extensions = dir.File(name + ".ext");
  // The request carries only the subject; names and usage are added at signing from this file. The
  // certificate is marked as a server's and not as a CA.
  WriteFileBytes(extensions, "subjectAltName=" + altNames + "\nbasicConstraints=critical,CA:FALSE\n" +
                                 "extendedKeyUsage=serverAuth\n");
  // The first run makes the key and the request, the second signs that request with the CA's key.
  // The tick count as serial number tells apart certificates issued by the same CA at different
  // times.
  if (!RunOpenssl(dir, {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
                        c.keyPath, "-out", request}) ||
      !RunOpenssl(dir, {"x509", "-req", "-in", request, "-CA", ca->cert, "-CAkey", ca->key, "-set_serial",
                        std::to_string(GetTickCount64()), "-days", "2", "-extfile", extensions, "-out", c.certPath})) {
    return {};
  }
  return c;
}

}  // namespace

// The stand-in servers are Linux programs even when the tests are Windows
// ones: the Linux build's.
std::string IngestServerProgram() {
  const char* dir = std::getenv("VEX_HOST_BIN_DIR");
  // The variable overrides the built-in folder, and an empty value counts as unset.
  std::string bin = dir != nullptr && *dir != '\0' ? dir : VEX_HOST_BIN_DIR_DEFAULT;
  return bin + "/ingest-server";
}

TestCertificate MakeTestCertificate(const TempDir& dir, const std::string& name, const std::string& altNames) {
  return CertificateFrom(TrustedCa(), dir, name, altNames);
}

TestIngestServer::~TestIngestServer() { Stop(); }

bool TestIngestServer::Start(int status, const std::string& altNames, const std::string& tlsMax, bool endlessBody) {
  failure_.clear();
  certificate_ = MakeTestCertificate(dir_, "ingest", altNames);
  if (certificate_.certPath.empty()) {
    return Fail("the host's openssl could not make the test CA or its certificate for " + altNames);
  }
  // TrustedCa() cannot be null here: without it the certificate path would have been empty and
  // Start would have returned above.
  caPath_ = TrustedCa()->cert;
  environmentCa_ = caPath_;
  // Saved in members because Distrust launches the server again with the same settings.
  status_ = status;
  tlsMax_ = tlsMax;
  endlessBody_ = endlessBody;
  return Launch();
}

bool TestIngestServer::Launch() {
  std::string last;
  // Another program may take a free port in the meantime.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Chosen anew for each attempt, and port_ keeps the last choice for Environment.
    port_ = FindFreePort();
    std::error_code ignored;
    std::filesystem::remove(dir_.File("server.log"), ignored);  // Output() is this server's
    std::vector<std::string> argv = {IngestServerProgram(), "--port", std::to_string(port_), "--cert",
                                     certificate_.certPath, "--key", certificate_.keyPath, "--out",
                                     dir_.File("events.jsonl"), "--status", std::to_string(status_)};
    if (!tlsMax_.empty()) {
      argv.push_back("--tls-max");
      argv.push_back(tlsMax_);
    }
    if (endlessBody_) {
      argv.push_back("--endless-body");
      argv.push_back("1");
    }
    // A refused start ends the loop at once, unlike a server that starts but does not listen,
    // which gets another port.
    if (!process_.Start(argv, dir_.path(), dir_.File("server.log"))) {
      return Fail("the host-command service did not start " + IngestServerProgram());
    }
    // Each attempt may wait 10 seconds, so three silent ones take about half a minute before the
    // failure is reported.
    if (WaitForTcpPort(port_, 10000)) return true;
    // Ends the silent server before the next attempt removes its log and starts another.
    process_.Stop();
    last = "nothing accepted connections on port " + std::to_string(port_) + " within 10000 ms";
  }
  return Fail("ingest-server did not start on three ports; last: " + last);
}

void TestIngestServer::Stop() { process_.Stop(); }

bool TestIngestServer::Distrust() {
  // The store cannot forget a CA within the process: the server changes
  // its certificate instead.
  process_.Stop();
  // Calls CertificateFrom directly because MakeTestCertificate would sign with the trusted CA.
  certificate_ = CertificateFrom(StrangerCa(), dir_, "stranger", "DNS:localhost,IP:127.0.0.1");
  if (certificate_.certPath.empty()) return Fail("the host's openssl could not make the stranger's certificate");
  // The new server gets its own port, so an Environment() list taken before Distrust no longer
  // points at it.
  return Launch();
}

EnvList TestIngestServer::Environment() const {
  return {{"VEX_INGEST_HOST", "localhost"}, {"VEX_INGEST_PORT", std::to_string(port_)},
          {"VEX_CA_BUNDLE", environmentCa_}};
}
