/*
 * Extracts the bytes of one named section from a 64-bit PE image, reading the file on disk and not
 * the loaded copy. The lookup goes through the DOS header, NT signature, file header, optional
 * header magic and section table, each step giving the offset of the next. The first check that
 * fails ends it with an empty optional. The running program's own image takes the same path once
 * its file name is known.
 */
#include "platform/image_section.h"

#include <windows.h>

#include <cstring>

#include "log/text.h"
#include "platform/last_error.h"

namespace platform {
namespace {

// Owns a file opened for reading.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::wstring& path)
      : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~ReadOnlyFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

  // Succeeds only when all size bytes have arrived; after a failure, out may hold a part of them.
  bool ReadAt(uint64_t offset, void* out, size_t size) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(handle_, position, nullptr, FILE_BEGIN)) return false;
    char* p = static_cast<char*>(out);
    while (size > 0) {
      DWORD read = 0;
      DWORD chunk = size > 0x100000u ? 0x100000u : static_cast<DWORD>(size);
      // At the end of the file ReadFile succeeds with zero bytes, so without the second test a
      // truncated image would keep this loop running forever.
      if (!ReadFile(handle_, p, chunk, &read, nullptr) || read == 0) return false;
      p += read;
      size -= read;
    }
    return true;
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::optional<std::vector<uint8_t>> ReadImageSection(const std::string& path, const std::string& name) {
  if (name.empty() || name.size() > IMAGE_SIZEOF_SHORT_NAME) return std::nullopt;
  ReadOnlyFile in(ToWide(path));
  if (!in.valid()) {
    SetLastError(::GetLastError());
    return std::nullopt;
  }
  IMAGE_DOS_HEADER dos;
  // e_lfanew is signed; a negative value would become a huge offset in the cast below.
  if (!in.ReadAt(0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0) return std::nullopt;
  DWORD signature = 0;
  IMAGE_FILE_HEADER file;
  uint64_t headers = static_cast<uint64_t>(dos.e_lfanew);
  if (!in.ReadAt(headers, &signature, sizeof signature) || signature != IMAGE_NT_SIGNATURE) return std::nullopt;
  if (!in.ReadAt(headers + sizeof signature, &file, sizeof file)) return std::nullopt;
  WORD magic = 0;
  uint64_t optional = headers + sizeof signature + sizeof file;
  if (!in.ReadAt(optional, &magic, sizeof magic) || magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) return std::nullopt;

  std::vector<IMAGE_SECTION_HEADER> sections(file.NumberOfSections);
  if (!sections.empty() &&
      !in.ReadAt(optional + file.SizeOfOptionalHeader, sections.data(), sections.size() * sizeof(IMAGE_SECTION_HEADER))) {
    return std::nullopt;
  }
  for (const IMAGE_SECTION_HEADER& s : sections) {
    // A name of exactly eight characters is stored without a terminator; the ninth, zeroed byte
    // supplies it.
    char stored[IMAGE_SIZEOF_SHORT_NAME + 1] = {};
    std::memcpy(stored, s.Name, IMAGE_SIZEOF_SHORT_NAME);
    if (name != stored) continue;
    // The declared size; the raw data is padded to the file alignment, or
    // shorter when the tail is uninitialised.
    size_t size = s.Misc.VirtualSize != 0 ? s.Misc.VirtualSize : s.SizeOfRawData;
    std::vector<uint8_t> bytes(size, 0);
    // With a declared size of 0x3000 and 0x200 raw bytes, 0x200 are read and the rest stay zero;
    // with 0x1234 and 0x1400, the last 0x1CC raw bytes are left out.
    size_t storedBytes = size < s.SizeOfRawData ? size : s.SizeOfRawData;
    if (storedBytes > 0 && !in.ReadAt(s.PointerToRawData, bytes.data(), storedBytes)) return std::nullopt;
    return bytes;
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> ReadOwnImageSection(const std::string& name) {
  std::vector<wchar_t> buffer(32768);
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // A result equal to the buffer size means the path was cut.
  if (n == 0 || n >= buffer.size()) {
    SetLastError(::GetLastError());
    return std::nullopt;
  }
  return ReadImageSection(ToUtf8(std::wstring(buffer.data(), n)), name);
}

}  // namespace platform
