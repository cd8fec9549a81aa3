// Wire bytes of the telemetry schemas and events, checked byte for byte and
// through protoc as a decoder independent of our generated classes.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "network/envelope.h"
#include "network/event_bytes.h"
#include "network/event_sequence.h"
#include "network/first_party.h"
#include "network/generated/message_envelope.pb.h"
#include "network/generated/mote_common.pb.h"
#include "network/generated/mote_event_vex_downloader_download_start.pb.h"
#include "network/generated/mote_event_vex_downloader_shutdown.pb.h"
#include "network/telemetry_clock.h"
#include "support/protoc_decode.h"

namespace {

// Passes the size explicitly, since serialized data may contain zero bytes that would end a C
// string.
std::string Bytes(const SerializedBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(buffer.size()));
}

// The recorded time is the only field that changes between runs: it must
// lie within the test's window and is then replaced by a fixed text.
std::string PinTimestamp(const std::string& text, uint64_t before, uint64_t after) {
  std::smatch m;
  static const std::regex kStamp("utc_timestamp_recorded_s: (\\d+)");
  // Text without a timestamp is returned as it is; it then lacks the line with T and fails the
  // caller's comparison.
  if (!std::regex_search(text, m, kStamp)) return text;
  uint64_t value = std::stoull(m[1].str());
  // Both limits are inclusive because the clock counts whole seconds, and the event may fall into
  // the same second as either reading.
  EXPECT_GE(value, before);
  EXPECT_LE(value, after);
  return std::regex_replace(text, kStamp, "utc_timestamp_recorded_s: T");
}

// The headers as our build fills them: no build information in a test
// program, no random source, so branch, depot, changelist and session id
// are present with their empty values.
std::string Headers(int sequence, const std::string& action) {
  // Only the event name and the sequence number differ between the events tested here. Everything
  // else is spelled out, so that a field that goes missing or changes place shows up as a
  // difference in the text.
  return "telemetry {\n"
         "  utc_timestamp_recorded_s: T\n"
         "  action_type: \"" + action + "\"\n"
         "  p4_branch: \"\"\n"
         "  p4_depot: \"\"\n"
         "  code_changelist_number: 0\n"
         "  title_id: 7502\n"
         "  sample_type: SEND_ALL\n"
         "  sample_rate: 1\n"
         "}\n"
         "client {\n"
         "  user_session_id: 0\n"
         "  program_type: pc\n"
         "  device_type: pc\n"
         "  account_type: unknown\n"
         "  is_bot: false\n"
         "  is_headless: false\n"
         "  client_event_sequence_num: " + std::to_string(sequence) + "\n"
         "}\n";
}

class EventWire : public testing::Test {
 protected:
  // The sequence counter is shared by the process. Resetting it lets each test count from 0,
  // whichever tests ran before.
  void SetUp() override { ResetEventSequenceForTesting(); }

  // Serializes an event between two clock readings, has protoc print it using the named message
  // and schema file, and pins the time so that the text can be compared as a whole.
  template <typename Data>
  std::string Decoded(const Data& data, const char* message, const char* schema) {
    uint64_t before = TelemetryNowSeconds();
    SerializedBuffer buffer;
    BuildEventBytes(data, &buffer);
    uint64_t after = TelemetryNowSeconds();
    EXPECT_FALSE(buffer.empty());
    return PinTimestamp(ProtocDecode(message, schema, Bytes(buffer)), before, after);
  }
};

TEST_F(EventWire, DownloadStartDecodesToTheRecord) {
  DownloadStartEventData data;
  data.skipped_file_count = 3;
  data.entries.push_back({"alpha", "C:/games/alpha", "cfg-a", "grp-a", 17, "base_a", "r1", 42, "9.1", 4});
  // No request id and no resolved version: both still appended as 0.
  data.entries.push_back({"beta", "D:/beta", "cfg-b", "", 0, "base_b", "", 0, "9.2", 2});
  // Entries are not nested messages: each property is a repeated field of its own, so the text
  // lists both names, then both directories, and so on. Entry i is the i-th value of each list.
  // Leaving out beta's empty group or its zero request id would shorten that list and break the
  // match between the lists, which is why the empty values are expected too.
  std::string expected = Headers(0, "mote_event_vex_downloader_download_start") +
                         "skipped_file_count: 3\n"
                         "entry_project_name: \"alpha\"\n"
                         "entry_project_name: \"beta\"\n"
                         "entry_project_directory: \"C:/games/alpha\"\n"
                         "entry_project_directory: \"D:/beta\"\n"
                         "entry_gvs_config_id: \"cfg-a\"\n"
                         "entry_gvs_config_id: \"cfg-b\"\n"
                         "entry_gvs_group_id: \"grp-a\"\n"
                         "entry_gvs_group_id: \"\"\n"
                         "entry_gvs_request_id: 17\n"
                         "entry_gvs_request_id: 0\n"
                         "entry_base_file: \"base_a\"\n"
                         "entry_base_file: \"base_b\"\n"
                         "entry_vex_restrict: \"r1\"\n"
                         "entry_vex_restrict: \"\"\n"
                         "entry_vex_version: 42\n"
                         "entry_vex_version: 0\n"
                         "entry_engine_version: \"9.1\"\n"
                         "entry_engine_version: \"9.2\"\n"
                         "entry_file_count: 4\n"
                         "entry_file_count: 2\n";
  EXPECT_EQ(Decoded(data, "mote_event_vex_downloader_download_start", "mote_event_vex_downloader_download_start.proto"),
            expected);
}

TEST_F(EventWire, DownloadCompleteDecodesToTheRecord) {
  DownloadCompleteEventData data;
  data.total_failed_file_count = 1;
  data.total_skipped_file_count = 2;
  // Above 2^32, so a total cut to 32 bits would show up as 705032704.
  data.total_download_bytes = 5000000000ull;
  data.total_download_ms = 4294967295u;  // widened without sign
  // The largest 32-bit value again, as request id and duration. If it were widened as a signed
  // number it would turn into -1 and no longer print as 4294967295.
  data.entries.push_back({"alpha", "C:/alpha", "base_a", 4294967295u, 3, 1, 2, 5000000000ull, 4294967295u});
  std::string expected = Headers(0, "mote_event_vex_downloader_download_complete") +
                         "total_failed_file_count: 1\n"
                         "total_skipped_file_count: 2\n"
                         "total_download_bytes: 5000000000\n"
                         "total_download_ms: 4294967295\n"
                         "entry_project_name: \"alpha\"\n"
                         "entry_project_directory: \"C:/alpha\"\n"
                         "entry_base_file: \"base_a\"\n"
                         "entry_gvs_request_id: 4294967295\n"
                         "entry_file_count: 3\n"
                         "entry_failed_file_count: 1\n"
                         "entry_skipped_file_count: 2\n"
                         "entry_download_bytes: 5000000000\n"
                         "entry_download_ms: 4294967295\n";
  EXPECT_EQ(Decoded(data, "mote_event_vex_downloader_download_complete",
                    "mote_event_vex_downloader_download_complete.proto"),
            expected);
}

TEST_F(EventWire, ShutdownDecodesToTheRecord) {
  ShutdownEventData data;
  data.total_ms = 1500;
  data.total_sleep_ms = 700;
  // The two errors use different sources and the first has no file name, so both source names are
  // checked, and so is the empty string that keeps the error lists equally long.
  data.errors.push_back({"https://gvs/x", "", "timed out", 28, ShutdownErrorSource::GVS});
  data.errors.push_back({"https://cdn/y", "y.pak", "HTTP 404", 404, ShutdownErrorSource::FILE_DOWNLOAD});
  std::string expected = Headers(0, "mote_event_vex_downloader_shutdown") +
                         "total_ms: 1500\n"
                         "total_sleep_ms: 700\n"
                         "error_url: \"https://gvs/x\"\n"
                         "error_url: \"https://cdn/y\"\n"
                         "error_filename: \"\"\n"
                         "error_filename: \"y.pak\"\n"
                         "error_message: \"timed out\"\n"
                         "error_message: \"HTTP 404\"\n"
                         "error_code: 28\n"
                         "error_code: 404\n"
                         "error_source: GVS\n"
                         "error_source: FILE_DOWNLOAD\n";
  EXPECT_EQ(Decoded(data, "mote_event_vex_downloader_shutdown", "mote_event_vex_downloader_shutdown.proto"),
            expected);
}

// Zero totals are still written because they were set, while empty error lists leave no trace at
// all.
TEST_F(EventWire, ShutdownWithoutErrorsHasOnlyTheTotals) {
  ShutdownEventData data;
  data.total_ms = 0;
  data.total_sleep_ms = 0;
  EXPECT_EQ(Decoded(data, "mote_event_vex_downloader_shutdown", "mote_event_vex_downloader_shutdown.proto"),
            Headers(0, "mote_event_vex_downloader_shutdown") + "total_ms: 0\ntotal_sleep_ms: 0\n");
}

TEST_F(EventWire, ConfigErrorDecodesToTheRecord) {
  struct Case {
    int32_t type;
    const char* name;
  };
  // The event data carries the type as a plain number; protoc prints the name the schema gives it,
  // which ties the two numberings together.
  const Case cases[] = {{0, "IOError"}, {1, "ParseError"}, {2, "ValidateError"}};
  // SetUp resets the counter once per test, not once per case, so the three events carry 0, 1 and
  // 2.
  int sequence = 0;
  for (const Case& c : cases) {
    ConfigErrorEventData data{"vexconfig.json", c.type, "Invalid value."};
    std::string expected = Headers(sequence++, "mote_event_vex_downloader_config_error") +
                           "filepath: \"vexconfig.json\"\n"
                           "error_type: " + std::string(c.name) + "\n"
                           "error_message: \"Invalid value.\"\n";
    EXPECT_EQ(Decoded(data, "mote_event_vex_downloader_config_error", "mote_event_vex_downloader_config_error.proto"),
              expected);
  }
}

// Edge cases of the encoding itself, on the generated classes.
TEST(SchemaEncoding, PresenceAndPackingByteForByte) {
  // The key 48 is field 9 as a varint (9 * 8 + 0 = 72). The value 0 is written because it was set,
  // whereas the untouched header below gives no bytes.
  mote::telemetry_header sendAll;
  sendAll.set_sample_type(mote::sample_type::SEND_ALL);
  EXPECT_EQ(Hex(sendAll.SerializeAsString()), "48 00");
  EXPECT_EQ(Hex(mote::telemetry_header().SerializeAsString()), "");

  // The same for a bool: key 30 is field 6 as a varint, and false is written as 00.
  mote::client_header notBot;
  notBot.set_is_bot(false);
  EXPECT_EQ(Hex(notBot.SerializeAsString()), "30 00");

  // The file counts are added first but come out last, since the output follows field numbers. 42
  // is field 8 with a length (8 * 8 + 2 = 66), followed by three bytes of values. 300 takes two of
  // them: its low seven bits with the continuation bit give ac, and the rest is 02. 68 is field 13
  // as a varint and is repeated for 5 and 6.
  mote_event_vex_downloader_download_start start;
  start.add_entry_file_count(5);
  start.add_entry_file_count(6);
  start.add_entry_gvs_request_id(1);
  start.add_entry_gvs_request_id(300);
  // Field 8 packed (one run: 01, ac 02); field 13 one key per element.
  EXPECT_EQ(Hex(start.SerializeAsString()), "42 03 01 ac 02 68 05 68 06");

  // Only the list with an element appears: 22 is field 4 with a length, then length 1 and 70 for
  // "p".
  mote_event_vex_downloader_download_start emptyLists;
  emptyLists.add_entry_project_name("p");
  EXPECT_EQ(Hex(emptyLists.SerializeAsString()), "22 01 70");

  // Both encodings in one message: the error code is packed under field 8 (42, length 1, 07),
  // while the sources repeat the key of field 9 (48) for the values 0 and 1.
  mote_event_vex_downloader_shutdown shutdown;
  shutdown.add_error_source(vex_downloader_error_source::GVS);
  shutdown.add_error_source(vex_downloader_error_source::FILE_DOWNLOAD);
  shutdown.add_error_code(7);
  EXPECT_EQ(Hex(shutdown.SerializeAsString()), "42 01 07 48 00 48 01");
}

TEST(SchemaEncoding, DataContextEntriesAreFieldSeventeenRecords) {
  // An empty map adds nothing: the two bytes are field 8 as a varint with the value 1.
  serialization::Envelope empty;
  empty.set_title_id(1);
  EXPECT_EQ(Hex(empty.SerializeAsString()), "40 01");

  serialization::Envelope four;
  for (const char* key : {"a", "b", "c", "d"}) (*four.mutable_data_context())[key] = "v";
  std::string bytes = four.SerializeAsString();
  // The loop below cuts the bytes into slices of nine, so any other size has to stop the test
  // here. Nine is two bytes of key, one of length and six of content.
  ASSERT_EQ(bytes.size(), 4u * 9u);
  for (size_t i = 0; i < 4; ++i) {
    // 8a 01, length 6, then key (0a 01 x) and value (12 01 76).
    std::string record = bytes.substr(i * 9, 9);
    // The key is 17 * 8 + 2 = 138, which as a varint is 8a 01. Byte 5 holds the map key's letter
    // and is left out of the comparison, because serialization does not promise an order of map
    // entries.
    EXPECT_EQ(Hex(record.substr(0, 4)), "8a 01 06 0a") << i;
    EXPECT_EQ(Hex(record.substr(6)), "12 01 76") << i;
  }
}

// Builds an event, wraps it, and checks the envelope twice: through the generated classes for
// exact bytes and ranges, then through protoc for the full list of fields.
TEST(EnvelopeWire, WrapsTheEventWithEveryConstant) {
  ResetEventSequenceForTesting();
  // This setting holds for the whole process. It decides the platform number 8 expected in the
  // text below and is set back to 0 once the envelope is built.
  Mote_SetFirstParty(2);  // steam
  ConfigErrorEventData data{"cfg.json", 1, "Missing a comma."};
  SerializedBuffer event;
  BuildEventBytes(data, &event);
  ASSERT_FALSE(event.empty());
  uint64_t before = TelemetryNowMicroseconds();
  SerializedBuffer envelopeBytes;
  BuildEnvelope(MoteEventKind::ConfigError, event, &envelopeBytes);
  uint64_t after = TelemetryNowMicroseconds();
  ASSERT_FALSE(envelopeBytes.empty());
  Mote_SetFirstParty(0);

  serialization::messageEnvelope outer;
  ASSERT_TRUE(outer.ParseFromString(Bytes(envelopeBytes)));
  const serialization::Envelope& e = outer.envelope();
  // The event travels as opaque bytes inside the envelope and must come out exactly as it was
  // built.
  EXPECT_EQ(e.message(), Bytes(event));
  EXPECT_EQ(e.message_id().size(), 16u);
  EXPECT_GE(e.create_at_us(), before);
  EXPECT_LE(e.create_at_us(), after);
  EXPECT_EQ(e.schema_info().guid(), "fe5b399648e89f4c");
  // The guid is carried as text, 16 hex characters, not as the eight bytes they would stand for.
  EXPECT_EQ(e.schema_info().guid().size(), 16u);
  // Together with the four lookups below, a size of four means that there is no further key.
  ASSERT_EQ(e.data_context().size(), 4u);
  EXPECT_EQ(e.data_context().at("project"), "#m5333cdcgf37613h96");
  EXPECT_EQ(e.data_context().at("game_mode"), "#d39c46vx6qe6b9wx11");
  EXPECT_EQ(e.data_context().at("producer"), "hlr_pc_vexdownloader");
  EXPECT_EQ(e.data_context().at("game_exe"), "unknown");

  // protoc sees the same envelope: every field present, map in key order.
  std::string text = ProtocDecode("serialization.messageEnvelope", "message_envelope.proto", Bytes(envelopeBytes));
  // The id, the time and the nested event differ from run to run or are binary, so they become
  // fixed words. The quoted patterns run to the last quote on the line, so an escaped quote inside
  // the binary text doesn't end the match early.
  text = std::regex_replace(text, std::regex("message_id: \"[^\n]*\""), "message_id: ID");
  text = std::regex_replace(text, std::regex("create_at_us: \\d+"), "create_at_us: T");
  // The colon right after the word keeps this pattern away from message_id and message_name.
  text = std::regex_replace(text, std::regex("message: \"[^\n]*\""), "message: EVENT");
  EXPECT_EQ(text,
            "envelope {\n"
            "  message_id: ID\n"
            "  create_at_us: T\n"
            "  title_id: 7502\n"
            "  resource_owner {\n"
            "    platform: 8\n"
            "    first_party_account_type: 0\n"
            "  }\n"
            "  schema_info {\n"
            "    guid: \"fe5b399648e89f4c\"\n"
            "    version: \"1\"\n"
            "  }\n"
            "  message_name: \"mote_event_vex_downloader_config_error\"\n"
            "  serialization_format: 2\n"
            "  compression_type: 1\n"
            "  sampling_info {\n"
            "    type: 0\n"
            "    rate: 1\n"
            "  }\n"
            "  data_context {\n    key: \"game_exe\"\n    value: \"unknown\"\n  }\n"
            "  data_context {\n    key: \"game_mode\"\n    value: \"#d39c46vx6qe6b9wx11\"\n  }\n"
            "  data_context {\n    key: \"producer\"\n    value: \"hlr_pc_vexdownloader\"\n  }\n"
            "  data_context {\n    key: \"project\"\n    value: \"#m5333cdcgf37613h96\"\n  }\n"
            "  message: EVENT\n"
            "}\n");

  // The message field, decoded by protoc as its kind.
  std::string inner =
      ProtocDecode("mote_event_vex_downloader_config_error", "mote_event_vex_downloader_config_error.proto",
                   e.message());
  // Type 1 in the event data has to come back as ParseError after both layers of encoding.
  EXPECT_NE(inner.find("error_type: ParseError\nerror_message: \"Missing a comma.\"\n"), std::string::npos) << inner;
}

TEST(EnvelopeWire, PlatformNumberPerFirstParty) {
  struct Case {
    uint8_t code;
    uint64_t platform;
  };
  // The last case, 5, lies beyond the codes that have a platform of their own and gives 0, the
  // same as code 0.
  const Case cases[] = {{0, 0}, {1, 2}, {2, 8}, {3, 27}, {4, 29}, {5, 0}};
  for (const Case& c : cases) {
    Mote_SetFirstParty(c.code);
    EXPECT_EQ(GetCurrentMotePlatformType(), c.platform) << int(c.code);
  }
  // Set back so that later tests don't inherit the last code of the table.
  Mote_SetFirstParty(0);
}

}  // namespace
