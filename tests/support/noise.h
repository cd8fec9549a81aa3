// Test bytes without a period (xorshift), so that a piece cut, shifted or
// spliced in at a wrong offset always shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline std::string Noise(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u + seed;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}
