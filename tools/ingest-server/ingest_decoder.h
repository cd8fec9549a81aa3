// Decoding of one uploaded body into the JSON line the server records.
#pragma once

#include <optional>
#include <string>

// The body must be a messageEnvelope whose envelope names one of the four
// events and carries its bytes. Returns the line (without line end), or
// nothing with `error` set.
std::optional<std::string> DecodeUploadToJson(const std::string& body, std::string* error);
