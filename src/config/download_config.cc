#include "config/download_config.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "app/command_line_options.h"
#include "app/processing_context.h"
#include "log/log.h"
#include "log/text.h"
#include "network/telemetry_events.h"
#include "platform/file_system.h"
#include "platform/last_error.h"

namespace {

constexpr size_t kIoMessageSize = 128;
constexpr size_t kValidateMessageSize = 256;
constexpr size_t kUtf8CheckPadding = 3;

ConfigLoadError IoError(const std::string& path, const char* call, uint32_t code) {
  char message[kIoMessageSize];
  std::snprintf(message, sizeof message, "%s failed with error %lu", call, static_cast<unsigned long>(code));
  return ConfigLoadError{ConfigErrorKind::IOError, path, message};
}

ConfigLoadError ParseFailure(const std::string& path, const char* message) {
  return ConfigLoadError{ConfigErrorKind::ParseError, path, message};
}

// The whole file plus a terminating NUL, or the IOError.
std::variant<std::vector<char>, ConfigLoadError> ReadWholeFile(const std::string& path) {
  std::unique_ptr<platform::File> file = platform::Files().Open(
      ToWide(path), platform::FileAccess::kRead, platform::FileShare::kRead, platform::FileDisposition::kOpenExisting);
  if (!file) return IoError(path, "CreateFileW", platform::GetLastError());

  std::optional<uint64_t> size = file->Size();
  if (!size) return IoError(path, "GetFileSize", platform::GetLastError());
  // Only the low 32 bits count, as with GetFileSize.
  uint32_t length = static_cast<uint32_t>(*size & 0xFFFFFFFFu);

  std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
  uint32_t bytesRead = 0;
  bool ok = file->Read(text.data(), length, &bytesRead);
  uint32_t readError = platform::GetLastError();
  file.reset();
  if (!ok || bytesRead < length) return IoError(path, "ReadFile", readError);
  text[bytesRead] = '\0';
  return text;
}

void TakeString(const rapidjson::Value& object, const char* key, std::string& field) {
  rapidjson::Value::ConstMemberIterator it = object.FindMember(key);
  // Up to the first NUL, like a C string.
  if (it != object.MemberEnd() && it->value.IsString()) field = it->value.GetString();
}

void TakeWideString(const rapidjson::Value& object, const char* key, std::wstring& field) {
  rapidjson::Value::ConstMemberIterator it = object.FindMember(key);
  if (it != object.MemberEnd() && it->value.IsString()) field = ToWide(it->value.GetString());
}

void TakeUint32(const rapidjson::Value& object, const char* key, uint32_t& field) {
  rapidjson::Value::ConstMemberIterator it = object.FindMember(key);
  if (it != object.MemberEnd() && it->value.IsUint()) field = it->value.GetUint();
}

DownloadSubConfig ReadEntry(const rapidjson::Value& element) {
  DownloadSubConfig config;
  if (!element.IsObject()) return config;
  TakeString(element, "project", config.project);
  TakeWideString(element, "projectDirectory", config.projectDirectory);
  TakeString(element, "gvsURL", config.gvsURL);
  TakeString(element, "configId", config.configId);
  TakeString(element, "gvsGroupID", config.gvsGroupID);
  TakeUint32(element, "gvsTimeoutMilliseconds", config.gvsTimeoutMilliseconds);
  TakeUint32(element, "gvsConnectTimeoutMilliseconds", config.gvsConnectTimeoutMilliseconds);
  TakeWideString(element, "cdnURL", config.cdnURL);
  TakeUint32(element, "fileTimeoutMilliseconds", config.fileTimeoutMilliseconds);
  TakeUint32(element, "fileConnectTimeoutMilliseconds", config.fileConnectTimeoutMilliseconds);
  TakeString(element, "basefilename", config.basefilename);
  TakeString(element, "vexRestrict", config.vexRestrict);
  TakeString(element, "engineVersion", config.engineVersion);
  TakeString(element, "versionVariable", config.versionVariable);
  TakeString(element, "killswitchVariable", config.killswitchVariable);
  TakeString(element, "telemetrySamplingVariable", config.telemetrySamplingVariable);
  TakeString(element, "buildVersionVariable", config.buildVersionVariable);
  TakeString(element, "buildVersionFormat", config.buildVersionFormat);
  return config;
}

// The first required key left empty, in the order they are checked.
const char* FirstMissingRequired(const DownloadSubConfig& config) {
  if (config.project.empty()) return "project";
  if (config.gvsURL.empty()) return "gvsURL";
  if (config.configId.empty()) return "configId";
  if (config.basefilename.empty()) return "basefilename";
  if (config.vexRestrict.empty()) return "vexRestrict";
  if (config.engineVersion.empty()) return "engineVersion";
  if (config.versionVariable.empty()) return "versionVariable";
  if (config.cdnURL.empty()) return "cdnURL";
  return nullptr;
}

std::optional<ConfigLoadError> ValidateEntry(const DownloadSubConfig& config, size_t index, const std::string& path) {
  char message[kValidateMessageSize];
  const char* key = FirstMissingRequired(config);
  if (key != nullptr) {
    std::snprintf(message, sizeof message, "downloadsubconfigs[%zu]: required field '%s' is missing or empty", index,
                  key);
    return ConfigLoadError{ConfigErrorKind::ValidateError, path, message};
  }
  if (!config.buildVersionVariable.empty() && config.buildVersionFormat.empty()) {
    std::snprintf(message, sizeof message, "downloadsubconfigs[%zu]: '%s' is required when '%s' is set", index,
                  "buildVersionFormat", "buildVersionVariable");
    return ConfigLoadError{ConfigErrorKind::ValidateError, path, message};
  }
  return std::nullopt;
}

}  // namespace

DownloadConfigResult ParseDownloadConfiguration(std::string_view text, const std::string& path) {
  // The parser reads up to the first NUL, as it would from the file buffer.
  std::string terminated(text.substr(0, text.find('\0')));
  // RapidJSON's UTF-8 check takes the continuation bytes a lead byte asks
  // for without looking for the end: a text cut inside a character would be
  // read up to three bytes past it. Padding keeps those reads in the buffer,
  // where a NUL fails the check as the encoding error it is.
  terminated.append(kUtf8CheckPadding, '\0');
  rapidjson::Document document;
  // Iterative parsing: a deeply nested file must not exhaust the stack. The
  // file is strict UTF-8: a string with bytes that are not is a parse error.
  document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(terminated.c_str());
  if (document.HasParseError()) return ParseFailure(path, rapidjson::GetParseError_En(document.GetParseError()));

  if (!document.IsObject()) return ParseFailure(path, "Missing or invalid 'downloadsubconfigs' array");
  rapidjson::Value::ConstMemberIterator list = document.FindMember("downloadsubconfigs");
  if (list == document.MemberEnd() || !list->value.IsArray()) {
    return ParseFailure(path, "Missing or invalid 'downloadsubconfigs' array");
  }

  std::vector<DownloadSubConfig> configs;
  size_t index = 0;
  for (const rapidjson::Value& element : list->value.GetArray()) {
    DownloadSubConfig config = ReadEntry(element);
    std::optional<ConfigLoadError> error = ValidateEntry(config, index, path);
    if (error) return *error;
    configs.push_back(std::move(config));
    ++index;
  }
  return configs;
}

DownloadConfigResult ReadDownloadConfiguration(const std::string& path) {
  std::variant<std::vector<char>, ConfigLoadError> contents = ReadWholeFile(path);
  const ConfigLoadError* error = std::get_if<ConfigLoadError>(&contents);
  if (error != nullptr) return *error;
  const std::vector<char>& text = std::get<std::vector<char>>(contents);
  return ParseDownloadConfiguration(std::string_view(text.data(), text.size() - 1), path);
}

std::vector<DynamicRuntimeEntry> BuildRuntimeEntries(const std::vector<DownloadSubConfig>& configs) {
  std::vector<DynamicRuntimeEntry> entries;
  entries.reserve(configs.size());
  for (const DownloadSubConfig& config : configs) entries.emplace_back(config);
  return entries;
}

bool LoadDownloadConfiguration(ProcessingContext& context, const CommandLineOptions& options) {
  std::string path = options.configFile.empty() ? kDefaultConfigFile : options.configFile;
  DownloadConfigResult result = ReadDownloadConfiguration(path);

  // The entries refer to the records: drop them before the records change.
  context.entries.clear();
  context.configs.clear();

  const ConfigLoadError* error = std::get_if<ConfigLoadError>(&result);
  if (error != nullptr) {
    // The path holds the bytes it was given, which need not be UTF-8; the log
    // line and the telemetry string must be.
    const std::string shownPath = ToValidUtf8(std::string_view(error->filePath));
    Log(LOG_ERROR, LOG_JSON, "Failed to load download configuration from '%s': [%s] %s", shownPath.c_str(),
        ConfigErrorKindText(error->kind), error->message.c_str());
    ConfigErrorEventData event;
    event.filepath = shownPath;
    event.error_type = static_cast<int32_t>(error->kind);
    event.error_message = error->message;
    event.Send();
    return false;
  }
  context.configs = std::move(std::get<std::vector<DownloadSubConfig>>(result));
  context.entries = BuildRuntimeEntries(context.configs);
  return true;
}
