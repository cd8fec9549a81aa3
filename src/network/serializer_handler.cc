#include "network/serializer_handler.h"

#include <google/protobuf/message_lite.h>
#include <google/protobuf/stubs/common.h>

#include <cstdlib>

#include "network/generated/message_envelope.pb.h"
#include "network/truly_random.h"
#include "platform/clock.h"

bool Serializer_Init() {
  // The version the schema classes were generated with (their headers
  // refuse a different protoc), checked against the linked runtime.
  google::protobuf::internal::VerifyVersion(GOOGLE_PROTOBUF_VERSION, GOOGLE_PROTOBUF_VERSION,
                                            "src\\network\\serializer_handler");
  std::srand(static_cast<unsigned>(platform::CalendarSeconds()));
  if (!Mote_IsTrulyRandomInitialized()) Mote_InitTrulyRandom();
  return Mote_IsTrulyRandomInitialized();
}

void Serializer_Shutdown() {
  google::protobuf::ShutdownProtobufLibrary();
  Mote_ShutdownTrulyRandom();
}
