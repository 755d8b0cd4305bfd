// The set-up of the delivery process on a repository: the files it proposes
// in one pull request, made from the answers of the project's set-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "config/names.h"

namespace qor_stavel {

inline constexpr std::string_view kPackageVersion = "2.3.0";

struct SetupReviewAngle {
  std::string key;
  std::vector<std::string> paths;
};

struct SetupAnswers {
  std::string product;
  std::string repository;  // "<owner>/<repo>"
  std::vector<SetupReviewAngle> review_angles;
  std::vector<std::string> release_angles;
  std::string test_command;
  std::string app_slug;
  std::optional<std::string> method_repository;  // the package's own when absent
  TrackerKind tracker = TrackerKind::Orvane;
};

struct SetupFile {
  std::string path, text;
};

struct SetupPlan {
  std::string branch;
  std::string commit_message;
  std::string body;
  std::vector<SetupFile> files;  // nine, in their fixed order
};

struct WorkflowExample {
  std::string_view file;
  std::string_view text;  // name line, blank line, comment block, blank line, workflow
};
const std::vector<WorkflowExample>& workflow_examples();

// ".qor-stavel/config.toml": the method's shape only.
std::string setup_config_file(const SetupAnswers& answers);
// "AGENTS.md" under the given heading line.
std::string setup_agents_guide(std::string_view heading);
// The process page of this package version.
std::string_view process_page();

// The plan, or the message of the first check the answers fail.
orvane::Result<SetupPlan, std::string> setup_plan(const SetupAnswers& answers);

// Every occurrence replaced; a needle the text lacks is an error.
orvane::Result<void, std::string> replace_in_example(std::string& text, std::string_view needle,
                                                     std::string_view replacement);

bool is_github_app_slug(std::string_view text);
std::string default_method_repository();
// Trimmed and split at its first "/": both halves non-empty, no white space,
// neither "." nor "..".
std::optional<std::pair<std::string, std::string>> parse_repository_slug(std::string_view text);

}  // namespace qor_stavel
