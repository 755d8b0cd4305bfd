// The flag job of one tracker project linked to a PostHog project: deletes
// the flags whose removal ticket is delivered, links or creates every open
// feature's flag, carries out the asked changes and mirrors each flag's
// state on its feature. The service is called with the store unlocked.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "integrations/flag_service.h"
#include "common/job_runs.h"

namespace orvane::runner {

// True while the store still links the project to the PostHog project.
using FlagLinkCheck = std::function<bool(const Store&, const std::string& project, const std::string& posthog)>;

class PostHogJob final : public BridgeJob {
 public:
  PostHogJob(std::string name, std::string project, std::string posthog_project, std::unique_ptr<FlagService> service,
             FlagLinkCheck link_check);
  std::string name() const override { return name_; }
  JobOutcome run(JobStore& store, std::chrono::milliseconds budget) override;

 private:
  std::string name_;
  std::string project_;
  std::string posthog_project_;
  std::unique_ptr<FlagService> service_;
  FlagLinkCheck link_check_;
};

// The store's check: the pair is among projects::posthog_projects.
bool posthog_link_holds(const Store& store, const std::string& project, const std::string& posthog);

}  // namespace orvane::runner
