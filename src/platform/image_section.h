// Reading a named section of an executable image: the ELF sections of the
// Linux build, the PE sections of the Windows build (names of at most eight
// characters there).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The bytes of section `name` of the executable at `path` (UTF-8): its
// declared size, the part the file does not hold read as zero. Nothing when
// the file cannot be read, is not an image of this platform's 64-bit format,
// or has no such section.
std::optional<std::vector<uint8_t>> ReadImageSection(const std::string& path, const std::string& name);

// The same for the running executable's file.
std::optional<std::vector<uint8_t>> ReadOwnImageSection(const std::string& name);

}  // namespace platform
