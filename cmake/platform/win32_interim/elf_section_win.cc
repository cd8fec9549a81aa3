// Interim: no section of an executable can be read.
#include "platform/elf_section.h"

namespace platform {

std::optional<std::vector<uint8_t>> ReadElfSection(const std::string&, const std::string&) { return std::nullopt; }
std::optional<std::vector<uint8_t>> ReadOwnElfSection(const std::string&) { return std::nullopt; }

}  // namespace platform
