#include "gvs/crypto_provider.h"

// Placeholder until the crypto provider lands.
bool InitCryptoProvider() { return true; }
