/*
 * Builds three presence records in a row from one SyncHealth and one temporary folder, and checks
 * which checks each record carries. The health object is told of a failure and then of a success
 * between the calls, and the update result file is written and then damaged, so every record
 * depends on the steps before it. The last record is also passed to the evaluator, which must find
 * it healthy.
 */
#include "drive/presence_record.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/build_settings.h"
#include "support/temp_dir.h"

namespace orvane::runner {
namespace {

TEST(PresenceRecord, TheRunnerRecordAndItsSyncHealth) {
  TempDir dir;
  SyncHealth health;
  ProbeResult probe{"timeout", 40, std::string("no answer"), 30};
  Presence first = runner_presence("dev", 100, "mcp", std::string("host"), probe, dir.str(), health);
  EXPECT_EQ(first.version, runner_version());
  ASSERT_TRUE(first.checks.self_probe);
  EXPECT_EQ(first.checks.self_probe->status, ProbeStatus::Down);
  EXPECT_EQ(first.checks.self_probe->since, 30);
  EXPECT_FALSE(first.checks.update);
  ASSERT_TRUE(first.checks.sync);
  // No pass has succeeded yet, so the time of this first record, 100, becomes the start of the
  // wait for one.
  EXPECT_EQ(first.checks.sync->expected_since, 100);
  EXPECT_FALSE(first.checks.sync->last_success_at);

  health.failed("network");
  { std::ofstream(dir.file("update-result.json")) << R"({"status":"failed","version":"2","previous":"1","at":7})"; }
  Presence second = runner_presence("dev", 200, "runner", std::nullopt, probe, dir.str(), health);
  EXPECT_FALSE(second.checks.self_probe);  // a daemon tick has no probe
  ASSERT_TRUE(second.checks.update);
  EXPECT_EQ(second.checks.update->status, orvane::UpdateStatus::Failed);
  EXPECT_EQ(second.checks.sync->expected_since, 100);  // fixed by the first record
  EXPECT_EQ(second.checks.sync->failure, "network");

  health.succeeded(250);  // also what a pass skipped under another's sync lock does
  { std::ofstream(dir.file("update-result.json")) << "{broken"; }
  Presence third = runner_presence("dev", 300, "runner", std::nullopt, std::nullopt, dir.str(), health);
  // A result file that does not parse leaves the update check out of the record.
  EXPECT_FALSE(third.checks.update);
  EXPECT_EQ(third.checks.sync->last_success_at, 250);
  EXPECT_FALSE(third.checks.sync->failure);
  EXPECT_EQ(presence::evaluate(third, 300).status, HealthStatus::Ok);
}

}  // namespace
}  // namespace orvane::runner
