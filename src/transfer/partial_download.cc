#include "transfer/partial_download.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <vector>

#include "log/log.h"
#include "platform/atomic_file.h"
#include "platform/file_system.h"

namespace {

constexpr std::wstring_view kPartSuffix = L".part";
constexpr std::wstring_view kSidecarSuffix = L".part.json";

// A sidecar is a few hundred bytes; anything far beyond is not one.
constexpr uint32_t kMaxSidecarBytes = 16u << 10;

std::optional<std::string> ReadSmallFile(const std::wstring& path) {
  auto file = platform::Files().Open(path, platform::FileAccess::kRead, platform::FileShare::kRead,
                                     platform::FileDisposition::kOpenExisting);
  if (!file) return std::nullopt;
  auto size = file->Size();
  if (!size || *size > kMaxSidecarBytes) return std::nullopt;
  std::string text(static_cast<size_t>(*size), '\0');
  size_t filled = 0;
  while (filled < text.size()) {
    uint32_t got = 0;
    if (!file->Read(text.data() + filled, static_cast<uint32_t>(text.size() - filled), &got) || got == 0) {
      return std::nullopt;
    }
    filled += got;
  }
  return text;
}

}  // namespace

std::wstring PartPathOf(const std::wstring& destination) { return std::wstring(destination).append(kPartSuffix); }
std::wstring SidecarPathOf(const std::wstring& destination) { return std::wstring(destination).append(kSidecarSuffix); }

std::wstring_view WithoutPartSuffix(std::wstring_view name) {
  for (std::wstring_view suffix : {kPartSuffix, kSidecarSuffix}) {
    if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
      return name.substr(0, name.size() - suffix.size());
    }
  }
  return name;
}

std::string SidecarText(const PartialDownload& part) {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  writer.StartObject();
  writer.Key("url");
  writer.String(part.url.c_str(), static_cast<rapidjson::SizeType>(part.url.size()));
  writer.Key("validator");
  writer.String(part.validator.c_str(), static_cast<rapidjson::SizeType>(part.validator.size()));
  writer.Key("totalBytes");
  writer.Uint64(part.totalBytes);
  writer.Key("bytes");
  writer.Uint64(part.bytes);
  writer.Key("savedAt");
  writer.Int64(part.savedAt);
  writer.EndObject();
  return std::string(text.GetString(), text.GetSize());
}

std::optional<PartialDownload> ParseSidecar(std::string_view text) {
  rapidjson::Document document;
  document.Parse(text.data(), text.size());
  if (document.HasParseError() || !document.IsObject()) return std::nullopt;
  auto member = [&](const char* name) -> const rapidjson::Value* {
    auto found = document.FindMember(name);
    return found == document.MemberEnd() ? nullptr : &found->value;
  };
  const rapidjson::Value* url = member("url");
  const rapidjson::Value* validator = member("validator");
  const rapidjson::Value* total = member("totalBytes");
  const rapidjson::Value* bytes = member("bytes");
  const rapidjson::Value* savedAt = member("savedAt");
  if (!url || !url->IsString() || !validator || !validator->IsString() || !total || !total->IsUint64() ||
      !bytes || !bytes->IsUint64() || !savedAt || !savedAt->IsInt64()) {
    return std::nullopt;
  }
  PartialDownload part;
  part.url.assign(url->GetString(), url->GetStringLength());
  part.validator.assign(validator->GetString(), validator->GetStringLength());
  part.totalBytes = total->GetUint64();
  part.bytes = bytes->GetUint64();
  part.savedAt = savedAt->GetInt64();
  return part;
}

bool WorthKeeping(uint64_t bytes, std::optional<uint64_t> totalBytes, const std::string& validator) {
  return bytes >= kMinKeptPartBytes && totalBytes && bytes < *totalBytes && !validator.empty();
}

bool KeepPartialDownload(const std::wstring& temporaryPath, const std::wstring& destination,
                         const PartialDownload& part) {
  platform::FileSystem& files = platform::Files();
  const std::wstring partPath = PartPathOf(destination);
  if (!files.Move(temporaryPath, partPath)) {
    files.Delete(temporaryPath);
    files.Delete(partPath);
    DeleteSidecar(destination);
    return false;
  }
  if (platform::ReplaceFileContents(SidecarPathOf(destination), SidecarText(part)) != platform::ReplaceResult::kOk) {
    DeletePartialDownload(destination);
    return false;
  }
  return true;
}

std::optional<PartialDownload> TakePartialDownload(const std::wstring& destination, const std::wstring& temporaryPath,
                                                   const std::string& url, int64_t nowSeconds) {
  platform::FileSystem& files = platform::Files();
  const std::wstring partPath = PartPathOf(destination);
  auto attributes = files.Attributes(partPath);
  if (!attributes) return std::nullopt;
  std::optional<PartialDownload> part;
  if (auto text = ReadSmallFile(SidecarPathOf(destination))) part = ParseSidecar(*text);
  const bool usable = part && !attributes->isDirectory && part->url == url && !part->validator.empty() &&
                      part->bytes == attributes->size && part->bytes >= kMinKeptPartBytes &&
                      part->bytes < part->totalBytes && part->savedAt <= nowSeconds &&
                      nowSeconds - part->savedAt <= kMaxPartAgeSeconds;
  if (!usable) {
    Log(LOG_INFO, LOG_CURL, L"Deleting the partial download %ls: it does not continue this download",
        partPath.c_str());
    DeletePartialDownload(destination);
    return std::nullopt;
  }
  if (!files.Move(partPath, temporaryPath)) {
    DeletePartialDownload(destination);
    return std::nullopt;
  }
  return part;
}

void DeleteSidecar(const std::wstring& destination) { platform::Files().Delete(SidecarPathOf(destination)); }

void DeletePartialDownload(const std::wstring& destination) {
  platform::Files().Delete(PartPathOf(destination));
  DeleteSidecar(destination);
}
