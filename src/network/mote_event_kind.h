// The four event kinds and their per-kind constants.
#pragma once

#include <cstdint>

enum class MoteEventKind : int32_t {
  DownloadStart = 0,
  DownloadComplete = 1,
  Shutdown = 2,
  ConfigError = 3,
};

// Also the header's action_type and the envelope's message_name.
const char* MoteEventMessageName(MoteEventKind kind);
// The 16-character schema guid text, sent as its 16 ASCII bytes.
const char* MoteEventSchemaGuid(MoteEventKind kind);

inline constexpr uint64_t kMoteTitleId = 7502;
