// The telemetry session of a test program, open for the whole program as
// in the downloader: closing it shuts the protobuf runtime down for good.
// Register it once per program:
//   testing::AddGlobalTestEnvironment(new TelemetrySessionEnvironment);
#pragma once

#include <gtest/gtest.h>

#include "network/network_session.h"

class TelemetrySessionEnvironment : public testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(Network_OpenSession()); }
  void TearDown() override { Network_CloseSession(); }
};
