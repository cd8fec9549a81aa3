/*
 * Fills the two headers of an event from build information, the clock, the session id and the
 * event sequence. Build texts are cached after the first fill, while the time and sequence number
 * are taken anew on each call.
 */
#include "network/telemetry_headers.h"

#include <string>

#include "buildinfo/build_info.h"
#include "network/event_sequence.h"
#include "network/telemetry_clock.h"
#include "network/truly_random.h"

namespace {

// Copied from the build information on the first fill, reused afterwards.
struct BuildTexts {
  bool copied = false;
  std::string branch;
  std::string depot;
};

const BuildTexts& GetBuildTexts() {
  // Static storage keeps the returned reference valid for later calls; the flag rather than an
  // empty text marks the copy as done, so empty build texts are not fetched again.
  static BuildTexts texts;
  if (!texts.copied) {
    texts.branch = BuildInfo_GetBranch();
    texts.depot = BuildInfo_GetDepot();
    texts.copied = true;
  }
  return texts;
}

}  // namespace

void FillTelemetryHeader(mote::telemetry_header* header, MoteEventKind kind) {
  const BuildTexts& texts = GetBuildTexts();
  header->set_utc_timestamp_recorded_s(TelemetryNowSeconds());
  header->set_action_type(MoteEventMessageName(kind));
  header->set_p4_branch(texts.branch);
  header->set_p4_depot(texts.depot);
  header->set_code_changelist_number(BuildInfo_GetChangelist());
  header->set_title_id(kMoteTitleId);
  header->set_sample_type(mote::sample_type::SEND_ALL);
  header->set_sample_rate(1.0f);
}

void FillClientHeader(mote::client_header* header) {
  header->set_user_session_id(Mote_GetSessionId());
  header->set_program_type(mote::mote_program_type::pc);
  header->set_device_type(mote::mote_device_type::pc);
  header->set_account_type(mote::mote_account_type::unknown);
  header->set_is_bot(false);
  header->set_is_headless(false);
  // Filling has a side effect: each call uses up a sequence number, so call this once per event.
  header->set_client_event_sequence_num(static_cast<int64_t>(TakeEventSequenceNumber()));
}
