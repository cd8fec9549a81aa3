// VerifyJwsCompact and DecodeJwt on arbitrary tokens, every algorithm
// allowed, with the production key text and with an HMAC secret.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gvs/crypto_provider.h"
#include "gvs/jws.h"
#include "gvs/jwt.h"
#include "gvs_key_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A function-local static, so the provider is initialized on the first input only.
  static const bool initialized = InitCryptoProvider();
  (void)initialized;
  static const int32_t kAllowed[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  const char* token = reinterpret_cast<const char*>(data);
  char header[kJwsHeaderBufferSize];
  std::vector<uint8_t> payload(size + 1);
  size_t capacity = payload.size();
  VerifyJwsCompact(token, size, header, payload.data(), &capacity, kAllowed, 14,
                   reinterpret_cast<const uint8_t*>(kGvsProdKey), 0);
  static const uint8_t kSecret[] = "secret";
  // Set afresh because the first call may have changed it. Half the input size lets a payload
  // exceed the stated capacity, while the buffer really holds size + 1 bytes.
  capacity = size / 2;
  // The - 1 drops the terminating NUL: 7 - 1 = 6 bytes.
  VerifyJwsCompact(token, size, header, payload.data(), &capacity, kAllowed, 14, kSecret, sizeof kSecret - 1);
  DecodeJwt(std::string(token, size), kGvsProdKey);
  return 0;
}
