// The legacy cryptography interface's provider: a verification-only context
// of the full RSA provider type, held between OpenRandomSource and
// CloseRandomSource.
#include "platform/random.h"

#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <climits>
#include <cstdint>

#include "platform/last_error.h"

namespace platform {
namespace {

// Zero means that no provider is held. Open and close both take the old handle out with exchange,
// so a given handle is released by one caller only.
std::atomic<HCRYPTPROV> g_provider{0};

}  // namespace

bool OpenRandomSource() {
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return false;
  // The new provider is in place before the old one is released, so a repeated open never leaves
  // the slot empty between the two.
  HCRYPTPROV previous = g_provider.exchange(provider);
  if (previous != 0) CryptReleaseContext(previous, 0);
  return true;
}

bool CloseRandomSource() {
  HCRYPTPROV provider = g_provider.exchange(0);
  if (provider == 0) return true;
  return CryptReleaseContext(provider, 0) != FALSE;
}

bool FillRandom(void* buffer, size_t length) {
  HCRYPTPROV provider = g_provider.load();
  if (provider == 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  auto* out = static_cast<BYTE*>(buffer);
  while (length > 0) {
    // CryptGenRandom takes a 32-bit length. On 64-bit Windows a request of 5368709120 bytes is
    // filled as 4294967295 and then 1073741825.
    const DWORD chunk = length > ULONG_MAX ? ULONG_MAX : static_cast<DWORD>(length);
    if (!CryptGenRandom(provider, chunk, out)) return false;
    out += chunk;
    length -= chunk;
  }
  return true;
}

}  // namespace platform
