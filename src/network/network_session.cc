#include "network/network_session.h"

// Placeholder until the upload lands.
bool Network_OpenSession() { return false; }
void Network_CloseSession() {}
