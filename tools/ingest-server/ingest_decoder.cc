/*
 * Turns one uploaded body into a single JSON object by unwrapping it in stages. The outer message
 * is parsed first, then the name in its envelope selects the concrete event type, and the
 * envelope's payload is parsed as that type. The event and the envelope are printed separately and
 * joined with the sequence number and payload size. A failure at any stage sets the error text and
 * returns nothing, so no partial line comes out. No state is kept between calls.
 */
#include "ingest_decoder.h"

#include <google/protobuf/util/json_util.h>

#include <memory>

#include "network/generated/message_envelope.pb.h"
#include "network/generated/mote_event_vex_downloader_config_error.pb.h"
#include "network/generated/mote_event_vex_downloader_download_complete.pb.h"
#include "network/generated/mote_event_vex_downloader_download_start.pb.h"
#include "network/generated/mote_event_vex_downloader_shutdown.pb.h"

namespace {

// The match is exact and case-sensitive. A new event type needs a branch here, or its uploads are
// refused as unknown.
std::unique_ptr<google::protobuf::Message> EventFor(const std::string& name) {
  if (name == "mote_event_vex_downloader_download_start") {
    return std::make_unique<mote_event_vex_downloader_download_start>();
  }
  if (name == "mote_event_vex_downloader_download_complete") {
    return std::make_unique<mote_event_vex_downloader_download_complete>();
  }
  if (name == "mote_event_vex_downloader_shutdown") return std::make_unique<mote_event_vex_downloader_shutdown>();
  if (name == "mote_event_vex_downloader_config_error") {
    return std::make_unique<mote_event_vex_downloader_config_error>();
  }
  return nullptr;
}

std::optional<std::string> ToJson(const google::protobuf::Message& message) {
  google::protobuf::util::JsonPrintOptions options;
  // Without this, field names would be printed in lowerCamelCase instead of as the .proto files
  // spell them.
  options.preserve_proto_field_names = true;
  std::string json;
  if (!google::protobuf::util::MessageToJsonString(message, &json, options).ok()) return std::nullopt;
  return json;
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Reads the sequence number through reflection: every event has the client
// header as field 2.
long long SequenceNumber(const google::protobuf::Message& event) {
  const google::protobuf::FieldDescriptor* clientField = event.GetDescriptor()->FindFieldByNumber(2);
  if (clientField == nullptr || !event.GetReflection()->HasField(event, clientField)) return -1;
  const google::protobuf::Message& client = event.GetReflection()->GetMessage(event, clientField);
  // The cast gives null when field 2 holds another message type, which yields -1 just like a
  // missing header or number.
  const auto* header = dynamic_cast<const mote::client_header*>(&client);
  if (header == nullptr || !header->has_client_event_sequence_num()) return -1;
  return static_cast<long long>(header->client_event_sequence_num());
}

}  // namespace

std::optional<std::string> DecodeUploadToJson(const std::string& body, std::string* error) {
  serialization::messageEnvelope outer;
  if (!outer.ParseFromString(body) || !outer.has_envelope()) {
    *error = "body is not a messageEnvelope";
    return std::nullopt;
  }
  serialization::Envelope envelope = outer.envelope();
  std::unique_ptr<google::protobuf::Message> event = EventFor(envelope.message_name());
  if (event == nullptr) {
    *error = "unknown message name '" + envelope.message_name() + "'";
    return std::nullopt;
  }
  if (!envelope.has_message() || !event->ParseFromString(envelope.message())) {
    *error = "envelope message is not a " + envelope.message_name();
    return std::nullopt;
  }
  // Taken before the payload is cleared, since afterwards it would be 0.
  size_t messageSize = envelope.message().size();
  // Keeps the raw payload out of the envelope's JSON; the event is already parsed from it.
  envelope.clear_message();
  std::optional<std::string> eventJson = ToJson(*event);
  std::optional<std::string> envelopeJson = ToJson(envelope);
  if (!eventJson.has_value() || !envelopeJson.has_value()) {
    *error = "cannot print as JSON";
    return std::nullopt;
  }
  // Only the name needs quoting; the two printed parts are already JSON and go in as nested
  // objects.
  return "{\"message_name\":" + Quoted(envelope.message_name()) +
         ",\"sequence\":" + std::to_string(SequenceNumber(*event)) +
         ",\"message_bytes\":" + std::to_string(messageSize) + ",\"envelope\":" + *envelopeJson +
         ",\"event\":" + *eventJson + "}";
}
