#include "transfer/persistent_data.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <limits>
#include <utility>
#include <vector>

#include "log/log.h"
#include "log/text.h"
#include "platform/atomic_file.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "transfer/directory_tree.h"

namespace {

// 64 MiB: some 500,000 recorded paths; a run of 5,000 files writes 1 MiB.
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

// Which folder and why, after a stated line: an installation whose working
// directory the user cannot reach is told apart from a failing disk.
void LogFolderAndReason(const wchar_t* format, const std::wstring& fileName, uint32_t error,
                        const std::wstring& reason) {
  const std::wstring folder = FolderOf(fileName);
  Log(LOG_ERROR, LOG_JSON, format, folder.c_str(), static_cast<unsigned long>(error), reason.c_str());
}

// Collects the strings directly inside a root array as offsets into the
// parsed text; anything else is walked over. Keys reach String too by
// default, so they are taken apart.
class PathCollector : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, PathCollector> {
 public:
  PathCollector(const char* text, std::vector<std::pair<uint32_t, uint32_t>>& spans) : text_(text), spans_(spans) {}

  bool Default() {
    seenRoot_ = true;
    return true;
  }
  bool String(const char* str, rapidjson::SizeType length, bool) {
    if (rootIsArray_ && depth_ == 1) {
      spans_.emplace_back(static_cast<uint32_t>(str - text_), static_cast<uint32_t>(length));
    }
    return Default();
  }
  bool Key(const char*, rapidjson::SizeType, bool) { return true; }
  bool StartArray() { return Open(true); }
  bool StartObject() { return Open(false); }
  bool EndArray(rapidjson::SizeType) { return Close(); }
  bool EndObject(rapidjson::SizeType) { return Close(); }

  bool RootIsArray() const { return rootIsArray_; }

 private:
  bool Open(bool array) {
    if (!seenRoot_) rootIsArray_ = array;
    seenRoot_ = true;
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }

  const char* text_;
  std::vector<std::pair<uint32_t, uint32_t>>& spans_;
  bool seenRoot_ = false;
  bool rootIsArray_ = false;
  size_t depth_ = 0;
};

}  // namespace

size_t PersistentData::Find(std::string_view bytes) const {
  for (size_t i = 0; i < spans_.size(); ++i) {
    if (spans_[i].size == bytes.size() && BytesOf(spans_[i]) == bytes) return i;
  }
  return spans_.size();
}

bool PersistentData::Contains(const std::wstring& path) const { return Find(ToUtf8(path)) != spans_.size(); }

void PersistentData::Add(const std::wstring& path) {
  const std::string bytes = ToUtf8(path);
  if (Find(bytes) != spans_.size()) return;
  // Offsets are 32-bit: a history is read only up to 64 MiB and a run adds
  // a few thousand paths.
  if (text_.size() + bytes.size() > std::numeric_limits<uint32_t>::max()) {
    Log(LOG_ERROR, LOG_JSON, L"Download history full; not recording %ls", path.c_str());
    return;
  }
  spans_.push_back(Span{static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(bytes.size())});
  text_ += bytes;
}

void PersistentData::Remove(const std::wstring& path) {
  const size_t index = Find(ToUtf8(path));
  if (index != spans_.size()) spans_.erase(spans_.begin() + static_cast<std::ptrdiff_t>(index));
}

void PersistentData::RemoveMarked(const std::vector<bool>& marked) {
  size_t kept = 0;
  size_t keptBytes = 0;
  for (size_t i = 0; i < spans_.size(); ++i) {
    if (i < marked.size() && marked[i]) continue;
    keptBytes += spans_[i].size;
    spans_[kept++] = spans_[i];
  }
  spans_.resize(kept);
  spans_.shrink_to_fit();
  // A clean-up that dropped most of a big history gives the memory back
  // for the rest of the run.
  if (keptBytes > text_.size() / 2) return;
  std::string text;
  text.reserve(keptBytes);
  for (Span& span : spans_) {
    const uint32_t offset = static_cast<uint32_t>(text.size());
    text += BytesOf(span);
    span.offset = offset;
  }
  text_ = std::move(text);
}

std::wstring PersistentData::PathAt(size_t index) const { return ToWide(BytesOf(spans_[index])); }

std::vector<std::wstring> PersistentData::Paths() const {
  std::vector<std::wstring> paths;
  paths.reserve(spans_.size());
  for (const Span& span : spans_) paths.push_back(ToWide(BytesOf(span)));
  return paths;
}

bool PersistentData::Load(const std::wstring& fileName) {
  text_ = std::string();
  spans_ = std::vector<Span>();
  keptFile_.clear();
  // A file that is there but cannot be read is kept as it is: saving over
  // it would forget every file it records, for good.
  auto keep = [&](const char* statedLine) {
    const uint32_t error = platform::GetLastError();
    const std::wstring reason = platform::LastErrorReason();
    Log(LOG_ERROR, LOG_JSON, statedLine, fileName.c_str());
    LogFolderAndReason(L"Cannot read the download history in %ls (Error: %lu, %ls); it is kept as it is", fileName,
                       error, reason);
    keptFile_ = fileName;
    return false;
  };

  auto file = platform::Files().Open(fileName, platform::FileAccess::kRead, platform::FileShare::kRead,
                                     platform::FileDisposition::kOpenExisting);
  if (!file) {
    const uint32_t error = platform::GetLastError();
    if (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound) return true;
    return keep("Failed to read file: %ls");
  }
  auto size = file->Size();
  if (!size) return keep("Failed to get file size: %ls");
  // Far beyond any history this program writes: a damaged file is not read
  // into memory, which every later run would have to do again; the run's
  // own history replaces it.
  if (*size >= std::numeric_limits<uint32_t>::max()) {
    Log(LOG_ERROR, LOG_JSON, "Failed to get file size: %ls", fileName.c_str());
    return false;
  }
  const uint32_t length = static_cast<uint32_t>(*size);
  if (length > kMaxHistoryBytes) {
    Log(LOG_ERROR, LOG_JSON, "Failed to read file: %ls", fileName.c_str());
    Log(LOG_ERROR, LOG_JSON,
        L"The download history %ls holds %lu bytes, more than the %lu this program reads: it is left unread and "
        L"this run's history replaces it",
        fileName.c_str(), static_cast<unsigned long>(length), static_cast<unsigned long>(kMaxHistoryBytes));
    return false;
  }
  std::string text(static_cast<size_t>(length) + 1, '\0');
  uint32_t read = 0;
  if (!file->Read(text.data(), length, &read)) return keep("Failed to read file: %ls");
  if (read != length) {
    // It changed while being read: what it holds is not known.
    platform::SetLastError(platform::kErrorIoDevice);
    return keep("Failed to read file: %ls");
  }
  file.reset();
  text_ = std::move(text);
  if (ParseInPlace(fileName)) return true;
  text_ = std::string();
  spans_ = std::vector<Span>();
  return false;
}

bool PersistentData::ParseInPlace(const std::wstring& fileName) {
  // Parsed in place, into offsets of the paths: no document, no copy. The
  // text ends at the first NUL byte. Iterative: any depth of nesting costs
  // heap, never the stack, so a damaged file is a parse error.
  std::vector<std::pair<uint32_t, uint32_t>> found;
  PathCollector collector(text_.data(), found);
  rapidjson::InsituStringStream stream(text_.data());
  rapidjson::Reader reader;
  reader.Parse<rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag>(stream, collector);
  if (reader.HasParseError()) {
    Log(LOG_ERROR, LOG_JSON, "Persistent data JSON parse error: %ls (%s)", fileName.c_str(),
        ParseErrorText(reader.GetParseErrorCode()));
    return false;
  }
  if (!collector.RootIsArray()) {
    Log(LOG_ERROR, LOG_JSON, "Persistent data file does not contain a valid array: %ls", fileName.c_str());
    return false;
  }
  spans_.reserve(found.size());
  for (const auto& [offset, size] : found) spans_.push_back(Span{offset, size});
  return true;
}

bool PersistentData::Save(const std::wstring& fileName) const {
  if (FileKept() && fileName == keptFile_) {
    Log(LOG_WARNING, LOG_JSON,
        L"Not saving the download history over %ls, which could not be read: what this run placed stays unrecorded",
        fileName.c_str());
    return false;
  }
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  writer.StartArray();
  for (const Span& span : spans_) writer.String(text_.data() + span.offset, span.size);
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
  LogFolderAndReason(L"Cannot save the download history in %ls (Error: %lu, %ls)", fileName, error, reason);
  return false;
}
