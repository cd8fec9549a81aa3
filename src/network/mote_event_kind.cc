/*
 * Maps an event kind to its message name and schema guid by using the enum value as an index into
 * one constant table.
 */
#include "network/mote_event_kind.h"

namespace {

struct KindConstants {
  const char* messageName;
  const char* schemaGuid;
};

// Rows must stay in enum order: Shutdown is 2 and so reads the third row.
constexpr KindConstants kKinds[] = {
    {"mote_event_vex_downloader_download_start", "a52631a13f8896db"},
    {"mote_event_vex_downloader_download_complete", "53988ab147ab58f8"},
    {"mote_event_vex_downloader_shutdown", "0f6fa3976682fc0a"},
    {"mote_event_vex_downloader_config_error", "fe5b399648e89f4c"},
};

}  // namespace

const char* MoteEventMessageName(MoteEventKind kind) { return kKinds[static_cast<int>(kind)].messageName; }
const char* MoteEventSchemaGuid(MoteEventKind kind) { return kKinds[static_cast<int>(kind)].schemaGuid; }
