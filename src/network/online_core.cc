#include "network/online_core.h"

#include "gvs/crypto_provider.h"

// Placeholder until allocation tracking lands: only the crypto provider starts.
void OnlineCore_Init(bool) { InitCryptoProvider(); }
void OnlineCore_Shutdown() {}
