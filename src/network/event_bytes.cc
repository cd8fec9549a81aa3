/*
 * Turns each kind of event record into serialized protobuf bytes. Each BuildEventBytes overload
 * passes its message type and a lambda to BuildWithHeaders, which attaches the two headers, runs
 * the lambda to fill the event's own fields, and serializes before detaching. Lists of records are
 * stored as parallel repeated fields, one per member, and not as nested messages.
 */
#include "network/event_bytes.h"

#include "network/generated/mote_event_vex_downloader_config_error.pb.h"
#include "network/generated/mote_event_vex_downloader_download_complete.pb.h"
#include "network/generated/mote_event_vex_downloader_download_start.pb.h"
#include "network/generated/mote_event_vex_downloader_shutdown.pb.h"
#include "network/telemetry_headers.h"

namespace {

// The four steps shared by every kind: headers attached by reference,
// own fields, serialization, headers detached again.
template <typename Event, typename FillFields>
void BuildWithHeaders(MoteEventKind kind, SerializedBuffer* out, FillFields fillFields) {
  // Both headers are locals declared before the event, so they outlive it; the event only borrows
  // them and must give them back before its destructor runs.
  mote::telemetry_header telemetry;
  mote::client_header client;
  FillTelemetryHeader(&telemetry, kind);
  FillClientHeader(&client);

  Event event;
  event.set_allocated_telemetry(&telemetry);
  event.set_allocated_client(&client);
  // The lambda runs inside this call, which is why it can capture the caller's data by reference.
  fillFields(event);
  SerializeInto(event, out);
  (void)event.release_client();
  (void)event.release_telemetry();
}

}  // namespace

void BuildEventBytes(const DownloadStartEventData& data, SerializedBuffer* out) {
  BuildWithHeaders<mote_event_vex_downloader_download_start>(
      MoteEventKind::DownloadStart, out, [&](mote_event_vex_downloader_download_start& e) {
        e.set_skipped_file_count(data.skipped_file_count);
        // Entry i of every repeated field belongs to record i. Each pass must therefore add
        // exactly one value to each field, since a skipped add would shift the values of later
        // records onto the wrong entry.
        for (const DownloadStartRecord& r : data.entries) {
          e.add_entry_project_name(r.project_name);
          e.add_entry_project_directory(r.project_directory);
          e.add_entry_gvs_config_id(r.gvs_config_id);
          e.add_entry_gvs_group_id(r.gvs_group_id);
          e.add_entry_gvs_request_id(static_cast<uint64_t>(r.gvs_request_id));
          e.add_entry_base_file(r.base_file);
          e.add_entry_vex_restrict(r.vex_restrict);
          e.add_entry_vex_version(r.vex_version);
          e.add_entry_engine_version(r.engine_version);
          e.add_entry_file_count(r.file_count);
        }
      });
}

void BuildEventBytes(const DownloadCompleteEventData& data, SerializedBuffer* out) {
  BuildWithHeaders<mote_event_vex_downloader_download_complete>(
      MoteEventKind::DownloadComplete, out, [&](mote_event_vex_downloader_download_complete& e) {
        // The totals are copied from the record as given; they are not summed from the entries
        // below.
        e.set_total_failed_file_count(data.total_failed_file_count);
        e.set_total_skipped_file_count(data.total_skipped_file_count);
        e.set_total_download_bytes(data.total_download_bytes);
        e.set_total_download_ms(static_cast<uint64_t>(data.total_download_ms));
        for (const DownloadCompleteRecord& r : data.entries) {
          e.add_entry_project_name(r.projectName);
          e.add_entry_project_directory(r.projectDirectory);
          e.add_entry_base_file(r.baseFile);
          e.add_entry_gvs_request_id(static_cast<uint64_t>(r.gvsRequestId));
          e.add_entry_file_count(r.fileCount);
          e.add_entry_failed_file_count(r.failedFileCount);
          e.add_entry_skipped_file_count(r.skippedFileCount);
          e.add_entry_download_bytes(r.downloadBytes);
          e.add_entry_download_ms(static_cast<uint64_t>(r.downloadMs));
        }
      });
}

void BuildEventBytes(const ShutdownEventData& data, SerializedBuffer* out) {
  BuildWithHeaders<mote_event_vex_downloader_shutdown>(
      MoteEventKind::Shutdown, out, [&](mote_event_vex_downloader_shutdown& e) {
        e.set_total_ms(static_cast<uint64_t>(data.total_ms));
        e.set_total_sleep_ms(static_cast<uint64_t>(data.total_sleep_ms));
        // The error fields are parallel in the same way: two errors give two urls, two filenames,
        // two messages, two codes and two sources.
        for (const ShutdownErrorRecord& r : data.errors) {
          e.add_error_url(r.url);
          e.add_error_filename(r.filename);
          e.add_error_message(r.message);
          e.add_error_code(static_cast<uint64_t>(r.code));
          // The generated setters abort on values outside the enum.
          int source = static_cast<int>(r.source);
          // An unknown source is recorded as GVS and not left out, because a missing value would
          // put the sources out of step with the other error fields.
          e.add_error_source(vex_downloader_error_source::vex_downloader_error_source_enum_IsValid(source)
                                 ? static_cast<vex_downloader_error_source::vex_downloader_error_source_enum>(source)
                                 : vex_downloader_error_source::GVS);
        }
      });
}

void BuildEventBytes(const ConfigErrorEventData& data, SerializedBuffer* out) {
  BuildWithHeaders<mote_event_vex_downloader_config_error>(
      MoteEventKind::ConfigError, out, [&](mote_event_vex_downloader_config_error& e) {
        e.set_filepath(data.filepath);
        // This is a single field, so an unknown value can simply be left unset without disturbing
        // anything else; the path and the message are still sent.
        if (vex_downloader_config_error_kind::vex_downloader_config_error_kind_enum_IsValid(data.error_type)) {
          e.set_error_type(static_cast<vex_downloader_config_error_kind::vex_downloader_config_error_kind_enum>(
              data.error_type));
        }
        e.set_error_message(data.error_message);
      });
}
