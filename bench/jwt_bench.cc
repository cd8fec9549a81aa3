// DecodeJwt on an RS256 token with 2 KiB of claims. The key pair is made
// at start-up, so the figure covers key import, signature check and
// payload decoding, as in one GVS answer.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gvs/base64.h"
#include "gvs/crypto_provider.h"
#include "gvs/jwt.h"

namespace {

// Moves standard Base64 into the URL alphabet that JWT segments use: trailing '=' goes, '+'
// becomes '-' and '/' becomes '_'.
std::string Base64Url(const std::string& bytes) {
  std::string text = Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

std::string Claims2KiB() {
  std::string claims = R"({"payload":{"variables":[)";
  // The first ten entries bring the text from 25 to 414 bytes and each later one adds 41, so the
  // loop ends at 2013 after entry 48; the closing brackets make it 2016.
  for (int i = 0; claims.size() < 2048 - 48; ++i) {
    if (i != 0) claims += ",";
    claims += R"({"key":"variable_)" + std::to_string(i) + R"(","value":"value_)" + std::to_string(i) + R"("})";
  }
  return claims + "]}}";
}

struct SignedToken {
  std::string token;
  std::string keyText;
};

SignedToken MakeToken() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (key == nullptr) std::abort();
  // With a null pointer, i2d_PUBKEY allocates the DER buffer itself, so it has to be released with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  int derLength = i2d_PUBKEY(key, &der);
  SignedToken out;
  out.keyText = Base64Encode(der, static_cast<size_t>(derLength));
  OPENSSL_free(der);
  std::string input = Base64Url(R"({"alg":"RS256","typ":"JWT"})") + "." + Base64Url(Claims2KiB());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t length = 0;
  EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
  // The first call only asks for the largest signature size; the second signs and sets the length
  // really used, to which the signature is cut below.
  EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  std::string signature(length, '\0');
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(input.data()), input.size());
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  out.token = input + "." + Base64Url(signature.substr(0, length));
  return out;
}

void BM_DecodeJwt2KiBClaims(benchmark::State& state) {
  InitCryptoProvider();
  SignedToken signedToken = MakeToken();
  // Decodes once before timing, so that a rejected token ends the benchmark instead of timing the
  // failure path.
  if (!DecodeJwt(signedToken.token, signedToken.keyText)) {
    state.SkipWithError("token does not verify");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeJwt(signedToken.token, signedToken.keyText));
  }
  // Counts the whole token, signature and Base64 growth included, so the byte rate is not per
  // claim byte.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * signedToken.token.size()));
}
BENCHMARK(BM_DecodeJwt2KiBClaims);

}  // namespace
