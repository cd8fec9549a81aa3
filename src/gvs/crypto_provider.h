// Start-up of the crypto provider: LibTomCrypt registrations and the hash
// providers. Safe to run more than once.
#pragma once

// True when every LibTomCrypt registration succeeded.
bool InitCryptoProvider();
