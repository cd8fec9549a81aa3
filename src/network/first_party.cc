/*
 * Stores one code and maps it at each query, so a query made before Mote_SetFirstParty sees 0 and
 * takes the warning branch.
 */
#include "network/first_party.h"

#include "log/log.h"

namespace {

uint8_t g_firstParty = 0;

}  // namespace

void Mote_SetFirstParty(uint8_t code) { g_firstParty = code; }

uint64_t GetCurrentMotePlatformType() {
  switch (g_firstParty) {
    case 1:
      return 2;
    case 2:
      return 8;
    case 3:
      return 27;
    case 4:
      return 29;
    default:
      Log(LOG_WARNING, LOG_SERIALIZER, "[%s] Unhandled first party", "GetCurrentMotePlatformType");
      return 0;
  }
}
