// The flag service's requests and answers, without input or output: the
// host sends the request built here and hands the answer back to be read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "base/json.h"
#include "base/result.h"
#include "model/flags.h"

namespace orvane {

// One flag as the service describes it.
struct PostHogFlag {
  std::string id;
  std::string key;
  std::vector<json::Value> groups;  // filters.groups
  bool active = false;
  bool operator==(const PostHogFlag&) const = default;
};

// An authenticated JSON request: `base` without its trailing slashes, then
// `path`; Authorization, Accept, and Content-Type only with a body.
HttpRequest posthog_request(std::string_view method, std::string_view base, std::string_view key,
                            std::string_view path, const std::optional<json::Value>& body);
// The sync error of a failed answer: its code from the status, the context,
// the status and the service's "detail" (at most 200 characters).
Error posthog_error(const HttpResponse& answer, std::string_view context);
Result<json::Value> posthog_answer_json(std::string_view body, std::string_view context);
// A number's decimal text or a non-empty string; none for anything else.
std::optional<std::string> json_value_to_text(const json::Value& value);
// None for what is not a flag, a deleted one included.
std::optional<PostHogFlag> posthog_flag_from_json(const json::Value& value);
Result<PostHogFlag> posthog_created_flag(const HttpResponse& answer);
// One cohort of a listing: (id text, name); none without a usable id or a
// text name.
std::optional<std::pair<std::string, std::string>> posthog_cohort_from_json(const json::Value& value);
// The flag as the store keeps it: one audience per release-condition group
// (cohorts named through `cohorts`, the id itself when unknown) and the
// flag's page at the service.
FlagState posthog_flag_state_of(const PostHogFlag& flag, std::string_view base, std::string_view project,
                                const std::map<std::string, std::string>& cohorts);

namespace flags::posthog {

// The project id in a bare number or in the address of a project page
// (the segment after the first "project" or "projects"); 1 to 20 digits.
std::optional<std::string> normalize_project(std::string_view text);

}  // namespace flags::posthog

}  // namespace orvane
