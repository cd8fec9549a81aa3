// The host's Protocol Buffers compiler as an independent decoder of wire
// bytes (under Wine too, through support/host_command.h).
#pragma once

#include <string>

// `protoc --decode=<message> -I proto proto/<schemaFile>` over `bytes`;
// the text output, or "<protoc failed: ...>" when it did not run cleanly.
std::string ProtocDecode(const std::string& message, const std::string& schemaFile, const std::string& bytes);

// The bytes as space-separated lower-case hex pairs ("48 00").
std::string Hex(const std::string& bytes);
