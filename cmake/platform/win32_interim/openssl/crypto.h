// Interim: the one OpenSSL call the token and pin checks make, as a
// constant-time compare of our own.
#pragma once

#include <cstddef>

inline int CRYPTO_memcmp(const void* a, const void* b, size_t length) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  unsigned char difference = 0;
  for (size_t i = 0; i < length; ++i) difference |= static_cast<unsigned char>(x[i] ^ y[i]);
  return difference;
}
