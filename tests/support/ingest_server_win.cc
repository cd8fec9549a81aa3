#include "support/ingest_server.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>
#include <vector>

namespace {

// The folder of the Linux build's programs: the stand-in servers are Linux
// programs even when the tests are Windows ones.
std::string HostBinDir() {
  const char* dir = std::getenv("VEX_HOST_BIN_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return VEX_HOST_BIN_DIR_DEFAULT;
}

std::vector<BYTE> PemToDer(const std::string& pem) {
  DWORD length = 0;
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
    ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != FALSE;
  } else {
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    PCCERT_CONTEXT found =
        wanted != nullptr ? CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr)
                          : nullptr;
    // Deleting frees the found context.
    ok = found != nullptr && CertDeleteCertificateFromStore(found) != FALSE;
    if (wanted != nullptr) CertFreeCertificateContext(wanted);
  }
  CertCloseStore(store, 0);
  return ok;
}

}  // namespace

TestCertificate MakeTestCertificate(const TempDir& dir, const std::string& name, const std::string& altNames) {
  TestCertificate c{dir.File(name + ".pem"), dir.File(name + ".key")};
  ProcessResult r = RunHostCommand({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                    "-subj", "/CN=localhost", "-addext", "subjectAltName=" + altNames, "-keyout",
                                    c.keyPath, "-out", c.certPath},
                                   dir.path());
  if (!r.started || r.exitCode != 0) return {};
  return c;
}

TestIngestServer::~TestIngestServer() { Stop(); }

bool TestIngestServer::Start(int status, const std::string& altNames, const std::string& tlsMax) {
  certificate_ = MakeTestCertificate(dir_, "ingest", altNames);
  if (certificate_.certPath.empty()) return false;
  port_ = FindFreePort();
  std::vector<std::string> argv = {HostBinDir() + "/ingest-server", "--port", std::to_string(port_), "--cert",
                                   certificate_.certPath, "--key", certificate_.keyPath, "--out",
                                   dir_.File("events.jsonl"), "--status", std::to_string(status)};
  if (!tlsMax.empty()) {
    argv.push_back("--tls-max");
    argv.push_back(tlsMax);
  }
  if (!SetTrusted(certificate_.certPath, true)) return false;
  trustedCa_ = certificate_.certPath;
  if (!process_.Start(argv, dir_.path(), dir_.File("server.log"))) return false;
  return WaitForTcpPort(port_, 10000);
}

void TestIngestServer::Stop() {
  process_.Stop();
  if (!trustedCa_.empty()) SetTrusted(trustedCa_, false);
  trustedCa_.clear();
}

bool TestIngestServer::Distrust() {
  if (trustedCa_.empty() || !SetTrusted(trustedCa_, false)) return false;
  trustedCa_.clear();
  return true;
}

EnvList TestIngestServer::Environment() const {
  return {{"VEX_INGEST_HOST", "localhost"}, {"VEX_INGEST_PORT", std::to_string(port_)},
          {"VEX_CA_BUNDLE", certificate_.certPath}};
}
