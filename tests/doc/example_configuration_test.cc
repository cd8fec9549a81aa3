// The example configuration the guide explains and the package ships is one
// the program accepts, and its service URL picks a key the program pins.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/download_config.h"
#include "gvs/crypto_provider.h"
#include "gvs/gvs_keys.h"

TEST(ExampleConfiguration, IsValidAndSelectsAPinnedKey) {
  DownloadConfigResult result = ReadDownloadConfiguration(VEX_SOURCE_DIR "/examples/vexconfig.json");
  ASSERT_TRUE(std::holds_alternative<std::vector<DownloadSubConfig>>(result))
      << std::get<ConfigLoadError>(result).message;
  const auto& configs = std::get<std::vector<DownloadSubConfig>>(result);
  ASSERT_EQ(configs.size(), 1u);
  const DownloadSubConfig& entry = configs.front();
  EXPECT_EQ(entry.project, "HollowRidge");
  EXPECT_EQ(entry.projectDirectory, L".");
  EXPECT_EQ(entry.basefilename, "ridge_patch");
  EXPECT_EQ(entry.engineVersion, "4.2");
  EXPECT_EQ(entry.vexRestrict, "retail");
  EXPECT_EQ(entry.gvsTimeoutMilliseconds, 2000u);
  EXPECT_EQ(entry.fileTimeoutMilliseconds, 20000u);
  ASSERT_TRUE(InitCryptoProvider());
  EXPECT_NE(SelectGvsPublicKey(entry.gvsURL), std::nullopt) << entry.gvsURL;
}
