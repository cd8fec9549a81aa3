/*
 * Checks how the crash handler's command line splits into valued options, bare flags and unknown
 * names. Each test hands Parse an argument list and reads the resulting containers. Numbers are
 * converted only on lookup, so a bad number leaves the parse itself successful.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crash/handler/handler_options.h"

namespace {

std::optional<HandlerOptions> Parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"hlrCrashHandler"};
  // The pointers borrow from args, so args must outlive the parse call.
  for (const std::string& a : args) argv.push_back(a.c_str());
  return ParseHandlerOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(HandlerOptions, ValuedFlagsAndUnknownNames) {
  auto options = Parse({"--project", "vexdownloader", "--opt-perfbot", "--folder_temp", "/t/a b", "--nope",
                        "--first_party_project", "", "--engine_pid", "77"});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->values["--project"], "vexdownloader");
  EXPECT_EQ(options->values["--folder_temp"], "/t/a b");
  // Checked by count because operator[] would insert a missing key and hide the difference between
  // empty and absent.
  EXPECT_EQ(options->values.count("--first_party_project"), 1u);
  EXPECT_EQ(options->flags, (std::set<std::string>{"--opt-perfbot"}));
  EXPECT_EQ(options->unknown, (std::set<std::string>{"--nope"}));
  EXPECT_EQ(HandlerOptionNumber(*options, "--engine_pid"), 77ull);
}

TEST(HandlerOptions, ValueThatLooksLikeAnOptionIsStillTheValue) {
  auto options = Parse({"--project", "--opt-perfbot"});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->values["--project"], "--opt-perfbot");
  EXPECT_TRUE(options->flags.empty());
}

TEST(HandlerOptions, BrokenLines) {
  // A valued option with nothing after it fails the whole parse, unlike a bad value.
  EXPECT_FALSE(Parse({"--engine_pid"}));
  auto options = Parse({"--engine_pid", "12x", "--exception_info_addr", "", "--titleid_dev", "99999999999999999999999"});
  ASSERT_TRUE(options);
  EXPECT_FALSE(HandlerOptionNumber(*options, "--engine_pid"));
  EXPECT_FALSE(HandlerOptionNumber(*options, "--exception_info_addr"));
  EXPECT_FALSE(HandlerOptionNumber(*options, "--titleid_dev"));
  EXPECT_FALSE(HandlerOptionNumber(*options, "--time_code"));
}

}  // namespace
