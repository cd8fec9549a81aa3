// Adds a PEM certificate to the current user's Root store, so that WinHTTP
// trusts a certificate made for a test run. Meant for a private Wine prefix
// (Windows asks the user before changing that store).
//
//   trust_test_ca CERT.pem
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trust_test_ca CERT.pem\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string pem = text.str();
  DWORD length = 0;
  if (pem.empty() || !CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                           nullptr, &length, nullptr, nullptr)) {
    std::fprintf(stderr, "trust_test_ca: no PEM certificate in the file\n");
    return 1;
  }
  std::vector<BYTE> der(length);
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                            &length, nullptr, nullptr)) {
    std::fprintf(stderr, "trust_test_ca: PEM decoding failed (%lu)\n", GetLastError());
    return 1;
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (store == nullptr) {
    std::fprintf(stderr, "trust_test_ca: cannot open the Root store (%lu)\n", GetLastError());
    return 1;
  }
  BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), length,
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  DWORD error = GetLastError();
  CertCloseStore(store, 0);
  if (!added) {
    std::fprintf(stderr, "trust_test_ca: adding the certificate failed (%lu)\n", error);
    return 1;
  }
  return 0;
}
