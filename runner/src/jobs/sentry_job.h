// The issue source job of one project linked to a Sentry project: new
// unresolved issues become triage candidates, issues that come back after a
// fix are reported (and their closed item reopened), and Sentry hears once
// of each merged fix and each rejected candidate. What was told is kept in
// the project's memory file; Sentry is called with the store unlocked.
#pragma once

#include <filesystem>
#include <string>

#include "integrations/sentry_client.h"
#include "common/job_runs.h"

namespace orvane::runner {

class SentryJob final : public BridgeJob {
 public:
  SentryJob(std::string name, std::string project, std::filesystem::path data_dir, sentry::SentryClient client);
  std::string name() const override { return name_; }
  JobOutcome run(JobStore& store, std::chrono::milliseconds budget) override;

 private:
  std::string name_;
  std::string project_;
  std::filesystem::path data_dir_;
  sentry::SentryClient client_;
};

}  // namespace orvane::runner
