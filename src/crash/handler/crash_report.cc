/*
 * Builds the report folder for one crashed process. WriteCrashReport creates the folder, streams
 * one JSON object through WriteFault and CopyCrashFiles, and stores that object as report.json at
 * the end. Both helpers add keys to the object that is already open, so they must run between its
 * StartObject and EndObject. Data that cannot be read from the process becomes an "error" entry,
 * and the file copying still goes ahead.
 */
#include "crash/handler/crash_report.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "crash/crash_protocol.h"
#include "platform/directory_owner.h"
#include "platform/last_error.h"
#include "platform/private_files.h"
#include "platform/process_memory.h"

namespace fs = std::filesystem;

namespace {

using JsonOut = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// Paths travel as UTF-8 texts; std::filesystem would read a narrow text in
// the system's code page on Windows.
fs::path Utf8Path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string Utf8Text(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Written as text with a fixed width, so 255 becomes 0x00000000000000ff. Many JSON readers would
// round a number above 2^53.
std::string Hex(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%016" PRIx64, value);
  return text;
}

// A fresh folder of our own (0700): an existing one is never reused.
fs::path NewReportFolder(const std::string& crashReports, const std::string& timeCode, int pid) {
  // For time code T and pid 42 the names tried are T-42, then T-42-1 up to T-42-99.
  std::string base = (timeCode.empty() ? std::string("report") : timeCode) + "-" + std::to_string(pid);
  constexpr int kAttempts = 100;
  for (int n = 0; n < kAttempts; ++n) {
    fs::path folder = Utf8Path(crashReports) / (n == 0 ? base : base + "-" + std::to_string(n));
    if (platform::CreatePrivateDirectory(Utf8Text(folder))) return folder;
    // Only a name that is already taken is worth another attempt. The error must be read straight
    // after the failed call, before another call can replace it.
    if (platform::GetLastError() != platform::kErrorAlreadyExists) return fs::path();
  }
  return fs::path();
}

// A relative name is the client's: try our start-up directory (inherited from
// the client) first, then the client's current one.
fs::path ResolveClientPath(const std::string& path, int pid) {
  fs::path p = Utf8Path(path);
  if (p.is_absolute()) return p;
  std::error_code error;
  if (fs::exists(p, error)) return fs::absolute(p, error);
  // On Linux this link leads to the working directory of that process, and it resolves only while
  // the process still exists.
  return fs::path("/proc/" + std::to_string(pid) + "/cwd") / p;
}

// Turns a listed name into a single path element so that the copy lands directly in the report
// folder: "logs/a.txt" becomes "logs_a.txt", and ".." becomes "unnamed".
std::string SafeName(std::string name) {
  for (char& c : name) {
    if (c == '/' || c == '\\') c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "unnamed";
  return name;
}

// Follows addresses that are valid only in the crashed process: first the information block, then
// the two records it points to. Each is copied over with ReadProcessMemory and must not be
// dereferenced here. Each early return comes after a complete key and value, so the object stays
// well formed.
void WriteFault(JsonOut* out, const CrashReportInput& input) {
  if (input.processGone) {
    out->Key("error");
    out->String("the crashed process ended before its exception information could be read");
    return;
  }
  CrashExceptionInfoBlock block {};
  if (!platform::ReadProcessMemory(input.pid, input.exceptionInfoAddress, &block, sizeof(block))) {
    out->Key("error");
    out->String("the exception information could not be read");
    return;
  }
  out->Key("thread_id");
  out->Uint(block.threadId);
  out->Key("client_pointers");
  out->Uint(block.clientPointers);
  out->Key("exception_info_addr");
  out->String(Hex(input.exceptionInfoAddress).c_str());
  out->Key("exception_pointers_address");
  out->String(Hex(block.exceptionPointersAddress).c_str());
  std::vector<uint8_t> record(platform::ExceptionRecordSize());
  std::vector<uint8_t> context(platform::ContextRecordSize());
  // Both records are needed for decoding. The zero checks come first, so an unset address is never
  // read.
  bool haveRecords =
      block.exceptionRecordAddress != 0 && block.contextRecordAddress != 0 &&
      platform::ReadProcessMemory(input.pid, block.exceptionRecordAddress, record.data(), record.size()) &&
      platform::ReadProcessMemory(input.pid, block.contextRecordAddress, context.data(), context.size());
  // The thread id and the addresses are already written by now, so the report keeps them even
  // without the records.
  if (!haveRecords) {
    out->Key("error");
    out->String("the exception records could not be read");
    return;
  }
  platform::FaultSummary fault = platform::DecodeFaultRecords(record.data(), context.data(), input.pid);
  out->Key("signal");
  out->Int(fault.signal);
  out->Key("signal_name");
  out->String(platform::SignalName(fault.signal).c_str());
  out->Key("signal_code");
  out->Int(fault.signalCode);
  out->Key("exception_code");
  out->Uint(fault.exceptionCode);
  out->Key("fault_address");
  out->String(Hex(fault.faultAddress).c_str());
  out->Key("registers");
  out->StartObject();
  for (const auto& [name, value] : fault.registers) {
    out->Key(name.c_str());
    out->String(Hex(value).c_str());
  }
  out->EndObject();
}

// Copies one listed file into the report folder: only a regular file that
// the last path element names itself (no link), into a new 0600 file.
bool CopyIntoReport(const fs::path& source, const fs::path& target) {
  std::optional<std::string> bytes = platform::ReadRegularFileNoFollow(Utf8Text(source));
  return bytes && platform::WriteNewPrivateFile(Utf8Text(target), *bytes);
}

// Copies the files listed under "crashfiles" and records the outcome of each. The "files" array is
// written even when the data file is absent or does not parse, in which case it is empty.
void CopyCrashFiles(JsonOut* out, const CrashReportInput& input, const fs::path& folder) {
  out->Key("files");
  out->StartArray();
  rapidjson::Document data;
  std::optional<std::string> text = platform::ReadRegularFileNoFollow(input.dataFilePath);
  // The iterative parser keeps its state on the heap, so deeply nested input cannot exhaust the
  // call stack.
  if (text) data.Parse<rapidjson::kParseIterativeFlag>(text->c_str());
  // RapidJSON asserts when a missing member is indexed or a value has the wrong type, so each
  // access is preceded by its check.
  if (text && !data.HasParseError() && data.IsObject() && data.HasMember("crashfiles") &&
      data["crashfiles"].IsArray()) {
    for (const auto& file : data["crashfiles"].GetArray()) {
      if (!file.IsObject() || !file.HasMember("zipname") || !file["zipname"].IsString() ||
          !file.HasMember("fullpath") || !file["fullpath"].IsString()) {
        continue;
      }
      std::string zipname = SafeName(file["zipname"].GetString());
      fs::path source = ResolveClientPath(file["fullpath"].GetString(), input.pid);
      // These two names belong to files written later, which must be new. A copy under either name
      // would make that later write fail.
      bool copied = zipname != "report.json" && zipname != "datafile.json" && CopyIntoReport(source, folder / Utf8Path(zipname));
      out->StartObject();
      out->Key("zipname");
      out->String(zipname.c_str());
      out->Key("source");
      out->String(Utf8Text(source).c_str());
      out->Key("copied");
      out->Bool(copied);
      out->EndObject();
    }
  }
  out->EndArray();
  // The text is kept byte for byte, even when it could not be parsed.
  if (text) platform::WriteNewPrivateFile(Utf8Text(folder / "datafile.json"), *text);
}

}  // namespace

std::string WriteCrashReport(const CrashReportInput& input) {
  fs::path folder = NewReportFolder(input.crashReportsFolder, input.timeCode, input.pid);
  if (folder.empty()) return {};
  rapidjson::StringBuffer buffer;
  JsonOut out(buffer);
  out.StartObject();
  out.Key("handler_version");
  out.String(kExpectedHandlerVersion);
  out.Key("engine_pid");
  out.Int(input.pid);
  out.Key("time_code");
  out.String(input.timeCode.c_str());
  WriteFault(&out, input);
  CopyCrashFiles(&out, input, folder);
  out.EndObject();
  std::string report = std::string(buffer.GetString()) + "\n";
  // This comes last because the report states which copies succeeded.
  if (!platform::WriteNewPrivateFile(Utf8Text(folder / "report.json"), report)) return {};
  return Utf8Text(folder);
}
