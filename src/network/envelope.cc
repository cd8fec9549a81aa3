/*
 * Assembles the upload wrapper from sub-messages on the stack, which are lent to the Envelope and,
 * through it, to the outer message. SerializeInto must run while all of them are still attached,
 * and the loans are ended before the function returns. Each call asks for a new message id and a
 * new creation time, so wrapping the same event bytes again is a new message.
 */
#include "network/envelope.h"

#include "network/first_party.h"
#include "network/generated/message_envelope.pb.h"
#include "network/message_id.h"
#include "network/telemetry_clock.h"

namespace {

constexpr uint64_t kSerializationFormat = 2;
constexpr uint64_t kCompressionType = 1;

constexpr const char* kDataContext[][2] = {
    {"project", "#m5333cdcgf37613h96"},
    {"game_mode", "#d39c46vx6qe6b9wx11"},
    {"producer", "hlr_pc_vexdownloader"},
    {"game_exe", "unknown"},
};

}  // namespace

void BuildEnvelope(MoteEventKind kind, const SerializedBuffer& eventBytes, SerializedBuffer* out) {
  MessageId id = NextMessageId();

  serialization::ResourceOwner owner;
  owner.set_platform(GetCurrentMotePlatformType());
  owner.set_first_party_account_type(0);

  serialization::SchemaInfo schema;
  // The GUID is passed as 16 raw bytes with an explicit length, so a zero byte inside it does not
  // cut it short.
  schema.set_guid(MoteEventSchemaGuid(kind), 16);
  schema.set_version("1");

  serialization::SamplingInfo sampling;
  sampling.set_type(0);
  sampling.set_rate(1.0f);

  serialization::Envelope envelope;
  envelope.set_message_id(id.data(), id.size());
  envelope.set_create_at_us(TelemetryNowMicroseconds());
  envelope.set_title_id(kMoteTitleId);
  // The set_allocated calls store the address without copying, so the sub-message must stay alive
  // until serialization is done.
  envelope.set_allocated_resource_owner(&owner);
  envelope.set_allocated_schema_info(&schema);
  envelope.set_message_name(MoteEventMessageName(kind));
  envelope.set_serialization_format(kSerializationFormat);
  envelope.set_compression_type(kCompressionType);
  envelope.set_allocated_sampling_info(&sampling);

  envelope.mutable_data_context()->clear();
  for (const auto& pair : kDataContext) (*envelope.mutable_data_context())[pair[0]] = pair[1];
  envelope.set_message(eventBytes.data(), static_cast<size_t>(eventBytes.size()));

  serialization::messageEnvelope outer;
  outer.set_allocated_envelope(&envelope);
  SerializeInto(outer, out);

  // The sub-messages live on this stack frame: take them back before the
  // owners' destructors would delete them.
  (void)outer.release_envelope();
  (void)envelope.release_sampling_info();
  (void)envelope.release_schema_info();
  (void)envelope.release_resource_owner();
}
