// Temporary folders of the Windows test programs: below %TEMP% (or the
// folder VEX_TEST_TMP names, which the test runner sets), made with
// CreateDirectoryW so that two tests never share one. Paths are UTF-8 with
// backslashes, as the program under test writes them.
#include "support/temp_dir.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "log/text.h"

namespace {

std::wstring TestTemporaryBase() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD length = GetEnvironmentVariableW(L"VEX_TEST_TMP", buffer, MAX_PATH + 1);
  // The length is 0 for an unset variable and above MAX_PATH for a value that does not fit; both
  // fall back to the system's folder.
  if (length == 0 || length > MAX_PATH) length = GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) throw std::runtime_error("no temporary folder");
  std::wstring base(buffer, length);
  // GetTempPathW ends its result with a backslash, and the callers add their own.
  if (!base.empty() && base.back() == L'\\') base.pop_back();
  return base;
}

}  // namespace

TempDir::TempDir() {
  const std::wstring base = TestTemporaryBase();
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t name[32];
    // The attempt number is mixed in from bit 20 up, so a retry within the same clock tick still
    // gets another name.
    unsigned value = static_cast<unsigned>(GetTickCount64() * 2654435761u) ^ GetCurrentProcessId() ^
                     (static_cast<unsigned>(attempt) << 20);
    swprintf(name, 32, L"vextest-%08x", value);
    std::wstring candidate = base + L"\\" + name;
    // Creation fails when the directory exists, so success means that this object made it. Only a
    // taken name is worth another try; other errors go straight to the throw.
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = ToUtf8(candidate);
      return;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(ToWide(path_)), ec);
}

std::wstring TempDir::wpath() const { return ToWide(path_); }

// Forward slashes in `name` become backslashes: "a/b.txt" ends as "\a\b.txt" below path_.
std::string TempDir::File(const std::string& name) const {
  std::string tail = name;
  for (char& c : tail) {
    if (c == '/') c = '\\';
  }
  return path_ + "\\" + tail;
}

std::string ReadFileBytes(const std::string& path) {
  // The path goes through wide characters because a narrow one would be read in the system's code
  // page, not as UTF-8.
  std::ifstream in(std::filesystem::path(ToWide(path)), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::path(ToWide(path)), std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(ToWide(path)), ec);
}
