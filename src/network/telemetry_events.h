// The four telemetry events. A caller fills a record and calls Send(),
// which builds, uploads and releases the event; true only when the ingest
// service answered 200.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DownloadStartRecord {
  std::string project_name;
  std::string project_directory;
  std::string gvs_config_id;
  std::string gvs_group_id;
  uint32_t gvs_request_id = 0;
  std::string base_file;
  std::string vex_restrict;
  int32_t vex_version = 0;
  std::string engine_version;
  uint64_t file_count = 0;
};

struct DownloadStartEventData {
  uint64_t skipped_file_count = 0;
  std::vector<DownloadStartRecord> entries;
  bool Send() const;
};

// One entry of the download-complete event.
struct DownloadCompleteRecord {
  std::string projectName;
  std::string projectDirectory;
  std::string baseFile;
  uint32_t gvsRequestId = 0;
  uint64_t fileCount = 0;
  uint64_t failedFileCount = 0;
  uint64_t skippedFileCount = 0;
  uint64_t downloadBytes = 0;
  uint32_t downloadMs = 0;
};

struct DownloadCompleteEventData {
  uint64_t total_failed_file_count = 0;
  uint64_t total_skipped_file_count = 0;
  uint64_t total_download_bytes = 0;
  uint32_t total_download_ms = 0;
  std::vector<DownloadCompleteRecord> entries;
  bool Send() const;
};

enum class ShutdownErrorSource : int32_t {
  GVS = 0,
  FILE_DOWNLOAD = 1,
};

// One failed request of the shutdown event.
struct ShutdownErrorRecord {
  std::string url;
  std::string filename;
  std::string message;
  uint32_t code = 0;
  ShutdownErrorSource source = ShutdownErrorSource::GVS;
};

struct ShutdownEventData {
  uint32_t total_ms = 0;
  uint32_t total_sleep_ms = 0;
  std::vector<ShutdownErrorRecord> errors;
  bool Send() const;
};

struct ConfigErrorEventData {
  std::string filepath;
  int32_t error_type = 0;  // ConfigErrorKind
  std::string error_message;
  bool Send() const;
};

// Stores the command line's first-party code (0 none, 1 battlenet, 2 steam,
// 3 gdk_desktop, 4 ubi).
void Mote_SetFirstParty(uint8_t code);
