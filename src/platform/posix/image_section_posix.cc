/*
 * Finds a named section in a 64-bit ELF file and returns its bytes, or nothing when the file can't
 * be opened, isn't ELF64, is cut short or lacks the name. The path runs from the ELF header to the
 * section header table, then to the string table that holds the section names, and last to the
 * matching section.
 */
#include "platform/image_section.h"

#include <elf.h>

#include <cstring>
#include <fstream>

namespace platform {
namespace {

bool ReadAt(std::ifstream& in, uint64_t offset, void* out, size_t size) {
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
  return static_cast<size_t>(in.gcount()) == size;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadImageSection(const std::string& path, const std::string& name) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Elf64_Ehdr header;
  if (!ReadAt(in, 0, &header, sizeof header)) return std::nullopt;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
    return std::nullopt;
  }
  if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum) return std::nullopt;

  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!ReadAt(in, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return std::nullopt;

  const Elf64_Shdr& names = sections[header.e_shstrndx];
  // The extra zero ends a name that runs to the table's last byte, so the comparison below can't
  // read past the buffer.
  std::vector<char> nameTable(names.sh_size + 1, '\0');
  if (!ReadAt(in, names.sh_offset, nameTable.data(), names.sh_size)) return std::nullopt;

  for (const Elf64_Shdr& s : sections) {
    if (s.sh_name >= names.sh_size) continue;
    if (name != &nameTable[s.sh_name]) continue;
    // A NOBITS section takes no room in the file, so its contents are zeros.
    if (s.sh_type == SHT_NOBITS) return std::vector<uint8_t>(s.sh_size, 0);
    std::vector<uint8_t> bytes(s.sh_size);
    if (!bytes.empty() && !ReadAt(in, s.sh_offset, bytes.data(), bytes.size())) return std::nullopt;
    return bytes;
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> ReadOwnImageSection(const std::string& name) {
  return ReadImageSection("/proc/self/exe", name);
}

}  // namespace platform
