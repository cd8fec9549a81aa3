#include "gvs/crypto_provider.h"

#include <mutex>

#define LTM_DESC
#include <tomcrypt.h>

#include "platform/system_crypto.h"

// The registrations of LibTomCrypt live in process-wide tables, so they run
// once under one lock; later calls return the first outcome and register
// nothing new.
//
// The system's LibTomCrypt and LibTomMath are built with their allocator
// fixed to the C library's (XMALLOC and friends are compile-time macros of
// those builds), so their allocations cannot be routed into the program's
// tracked allocator; they stay outside the leak report.
//
// The system's hash and HMAC providers are opened on every call (a later
// call replaces them), with reusable hash objects where the system has them.

namespace {

std::mutex g_registrationLock;
bool g_registered = false;
bool g_registrationResult = false;

bool RegisterAll() {
  ltc_mp = ltm_desc;
  if (register_cipher(&aes_desc) == -1) return false;
  if (register_cipher(&des3_desc) == -1) return false;
  const ltc_hash_descriptor* hashes[] = {&md5_desc, &sha1_desc, &sha256_desc, &sha384_desc, &sha512_desc,
                                         &tiger_desc};
  for (const ltc_hash_descriptor* hash : hashes) {
    if (register_hash(hash) == -1) return false;
  }
  return register_prng(&yarrow_desc) != -1;
}

}  // namespace

bool InitCryptoProvider() {
  std::lock_guard<std::mutex> lock(g_registrationLock);
  if (!g_registered) {
    g_registrationResult = RegisterAll();
    g_registered = true;
  }
  platform::OpenCryptoProviders(platform::SystemSupportsReusableHashes());
  return g_registrationResult;
}
