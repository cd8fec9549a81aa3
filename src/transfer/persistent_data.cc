#include "transfer/persistent_data.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "log/log.h"
#include "log/text.h"
#include "platform/atomic_file.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "transfer/directory_tree.h"

namespace {

// 64 MiB: some 200,000 recorded paths; a run of 5,000 files writes 1 MiB.
constexpr uint32_t kMaxHistoryBytes = 64u << 20;

// RapidJSON's English text; codes it does not know read "Unknown error.".
const char* ParseErrorText(rapidjson::ParseErrorCode code) {
  if (code > rapidjson::kParseErrorUnspecificSyntaxError) return "Unknown error.";
  return rapidjson::GetParseError_En(code);
}

// The folder a history file lies in, as a full path.
std::wstring FolderOf(const std::wstring& fileName) {
  std::wstring parent = RemoveLastPathComponent(fileName);
  if (parent.empty()) return platform::CurrentDirectory();
  if (parent.front() == platform::kPathSeparator) return parent;
  return platform::CurrentDirectory() + platform::kPathSeparator + parent;
}

}  // namespace

bool PersistentData::Contains(const std::wstring& path) const {
  return std::find(paths_.begin(), paths_.end(), path) != paths_.end();
}

void PersistentData::Add(const std::wstring& path) {
  if (!Contains(path)) paths_.push_back(path);
}

void PersistentData::Remove(const std::wstring& path) {
  auto it = std::find(paths_.begin(), paths_.end(), path);
  if (it != paths_.end()) paths_.erase(it);
}

void PersistentData::RemoveAll(const std::set<std::wstring>& paths) {
  if (paths.empty()) return;
  paths_.erase(std::remove_if(paths_.begin(), paths_.end(),
                              [&](const std::wstring& path) { return paths.count(path) != 0; }),
               paths_.end());
}

bool PersistentData::Load(const std::wstring& fileName) {
  paths_.clear();
  auto file = platform::Files().Open(fileName, platform::FileAccess::kRead, platform::FileShare::kRead,
                                     platform::FileDisposition::kOpenExisting);
  if (!file) return true;

  auto size = file->Size();
  if (!size || *size >= std::numeric_limits<uint32_t>::max()) {
    Log(LOG_ERROR, LOG_JSON, "Failed to get file size: %ls", fileName.c_str());
    return false;
  }
  const uint32_t length = static_cast<uint32_t>(*size);
  // Far beyond any history this program writes: a damaged file is not read
  // into memory, which every later run would have to do again.
  if (length > kMaxHistoryBytes) {
    Log(LOG_ERROR, LOG_JSON, "Failed to read file: %ls", fileName.c_str());
    return false;
  }
  std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
  uint32_t read = 0;
  if (!file->Read(buffer.data(), length, &read) || read != length) {
    Log(LOG_ERROR, LOG_JSON, "Failed to read file: %ls", fileName.c_str());
    return false;
  }
  file.reset();

  // The text ends at the first NUL byte. Parsed iteratively: any depth of
  // nesting costs heap, never the stack, so a damaged file is a parse error.
  rapidjson::Document document;
  document.Parse<rapidjson::kParseIterativeFlag>(buffer.data());
  if (document.HasParseError()) {
    Log(LOG_ERROR, LOG_JSON, "Persistent data JSON parse error: %ls (%s)", fileName.c_str(),
        ParseErrorText(document.GetParseError()));
    return false;
  }
  if (!document.IsArray()) {
    Log(LOG_ERROR, LOG_JSON, "Persistent data file does not contain a valid array: %ls", fileName.c_str());
    return false;
  }
  for (const rapidjson::Value& element : document.GetArray()) {
    if (!element.IsString()) continue;
    paths_.push_back(ToWide(std::string_view(element.GetString(), element.GetStringLength())));
  }
  return true;
}

bool PersistentData::Save(const std::wstring& fileName) const {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  writer.StartArray();
  for (const std::wstring& path : paths_) {
    std::string utf8 = ToUtf8(path);
    writer.String(utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()));
  }
  writer.EndArray();

  // Replaced as a whole, so an interrupted save keeps the previous history.
  platform::ReplaceResult result =
      platform::ReplaceFileContents(fileName, std::string_view(text.GetString(), text.GetSize()));
  if (result == platform::ReplaceResult::kOk) return true;
  const uint32_t error = platform::GetLastError();
  const std::wstring reason = platform::LastErrorReason();
  if (result == platform::ReplaceResult::kCreateFailed) {
    Log(LOG_ERROR, LOG_JSON, "Failed to open file for writing: %ls", fileName.c_str());
  } else {
    Log(LOG_ERROR, LOG_JSON, "Failed to write complete data to file: %ls", fileName.c_str());
  }
  // Which folder and why: an installation whose working directory the user
  // cannot write is told apart from a full disk.
  const std::wstring folder = FolderOf(fileName);
  Log(LOG_ERROR, LOG_JSON, L"Cannot save the download history in %ls (Error: %lu, %ls)", folder.c_str(),
      static_cast<unsigned long>(error), reason.c_str());
  return false;
}
