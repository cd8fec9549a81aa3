// Reading a named section of an ELF executable (the Linux form of the
// Windows version resource and of named PE sections).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The bytes of section `name` of the ELF file at `path` (UTF-8), or nothing
// when the file cannot be read, is not a 64-bit ELF file, or has no such
// section.
std::optional<std::vector<uint8_t>> ReadElfSection(const std::string& path, const std::string& name);

// The same for the running executable.
std::optional<std::vector<uint8_t>> ReadOwnElfSection(const std::string& name);

}  // namespace platform
