/*
 * Checks both forms of ForEachDynamicEntryGroup on a context with two entries, A and B. Each
 * callback leaves a trace of its visits, as text or as ids stored in the groups, and the expected
 * traces fix the order: entries in sequence, the standard group before the dev group.
 */
#include "app/processing_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/download_config.h"

namespace {

void Fill(ProcessingContext& context) {
  context.configs.resize(2);
  context.configs[0].project = "A";
  context.configs[1].project = "B";
  context.entries = BuildRuntimeEntries(context.configs);
}

TEST(ForEachDynamicEntryGroup, VisitsStandardThenDevForEveryEntryInOrder) {
  ProcessingContext context;
  Fill(context);
  std::vector<std::string> visits;
  // Calling through a const reference picks the const form, although context itself can be
  // modified.
  const ProcessingContext& readOnly = context;
  readOnly.ForEachDynamicEntryGroup([&](const DynamicRuntimeEntry& entry, const DownloadGroupInfo& group) {
    visits.push_back(entry.config.project + ":" + GroupName(group.kind));
  });
  EXPECT_EQ(visits, (std::vector<std::string>{"A:Standard", "A:Dev", "B:Standard", "B:Dev"}));
}

TEST(ForEachDynamicEntryGroup, ModifyingFormReachesTheEntriesOwnGroups) {
  ProcessingContext context;
  Fill(context);
  int counter = 0;
  context.ForEachDynamicEntryGroup([&](DynamicRuntimeEntry& entry, DownloadGroupInfo& group) {
    // The ids double as visit numbers: A gets 0 and 1, B gets 2 and 3. Were the callback given
    // copies, the groups in context.entries would stay empty.
    group.requestIds.push_back(counter++);
    if (entry.config.project == "B") group.failed = true;
  });
  EXPECT_EQ(context.entries[0].standardGroup.requestIds, std::vector<int32_t>{0});
  EXPECT_EQ(context.entries[0].devGroup.requestIds, std::vector<int32_t>{1});
  EXPECT_EQ(context.entries[1].standardGroup.requestIds, std::vector<int32_t>{2});
  EXPECT_EQ(context.entries[1].devGroup.requestIds, std::vector<int32_t>{3});
  EXPECT_FALSE(context.entries[0].devGroup.failed);
  EXPECT_TRUE(context.entries[1].standardGroup.failed);
  EXPECT_TRUE(context.entries[1].devGroup.failed);
}

}  // namespace
