/*
 * Finds, creates, changes and deletes the feature flags of one PostHog project over its HTTP API.
 * Requests go through send and the injected sender, and failures come back as text. Flags read
 * from answers become a FlagState in state_of, which needs cohort names only when the flag's
 * groups refer to cohorts. Those names are fetched page by page once, then kept in cohorts_
 * without a lock; change_flag uses the same map to turn a group's name into an id.
 */
#include "integrations/flag_service.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>

#include "base/text.h"
#include "model/github.h"
#include "model/posthog.h"

namespace orvane::runner {

namespace {

constexpr std::string_view kDefaultPostHog = "https://us.posthog.com";
constexpr int kListLimit = 200;
// Pages of cohorts followed through "next": far past any real project.
constexpr int kCohortPages = 50;

bool all_digits(std::string_view s) {
  // Empty text is not a number, which is why "localhost:" with no port after the colon is refused
  // below.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "localhost", "127.0.0.1" or "[::1]", then nothing or ":" and digits.
bool is_loopback_authority(std::string_view authority) {
  std::string_view host = authority, rest;
  // An IPv6 host contains colons itself, so it is cut at the bracket: "[::1]:8080" gives the host
  // "[::1]" and the rest ":8080".
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    rest = authority.substr(close + 1);
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    rest = authority.substr(colon);
  }
  // The whole host must match, not a prefix, and the rest must be a plain port.
  // "localhost.example" fails on the host, and "localhost:80@example" fails on the port.
  if (host != "localhost" && host != "127.0.0.1" && host != "[::1]") return false;
  return rest.empty() || (rest.front() == ':' && all_digits(rest.substr(1)));
}

std::string error_text(const Error& e) { return e.message(); }

// A cohort id in a release condition: a JSON integer when it is one.
json::Value cohort_value(const std::string& id) {
  // "12" and "+12" become the number 12 and "-3" becomes -3. "12a", or digits too large for 64
  // bits, stay a string. The plus sign is stepped over because from_chars does not accept one.
  std::string_view digits = id;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (all_digits(digits)) {
    std::int64_t n = 0;
    const char* begin = id.data() + (id.front() == '+' ? 1 : 0);
    auto [end, ec] = std::from_chars(begin, id.data() + id.size(), n);
    if (ec == std::errc() && end == id.data() + id.size()) return json::Value(n);
  }
  return json::Value(id);
}

// Nobody gives no properties and a rollout of 0. An audience that matches none of the branches
// keeps the empty properties and 100, which means everyone. For a Group, `cohort` must be set,
// since it is dereferenced unchecked; change_flag returns earlier when it finds none.
json::Value group_of(const RequestedAudience& audience, const std::optional<std::string>& cohort) {
  json::Value props = json::Value::array();
  int rollout = 100;
  if (std::holds_alternative<RequestedAudience::Nobody>(audience.v)) {
    rollout = 0;
  } else if (std::holds_alternative<RequestedAudience::Group>(audience.v)) {
    props.push_back(json::Value{{"key", "id"}, {"type", "cohort"}, {"value", cohort_value(*cohort)}, {"operator", "in"}});
  } else if (const auto* users = std::get_if<RequestedAudience::Users>(&audience.v)) {
    json::Value values = json::Value::array();
    for (const std::string& v : users->values) values.push_back(v);
    props.push_back(json::Value{{"key", users->property}, {"type", "person"}, {"value", values}, {"operator", "exact"}});
  }
  return json::Value{{"properties", props}, {"rollout_percentage", rollout}};
}

bool names_cohorts(const PostHogFlag& flag) {
  json::Array groups(flag.groups.begin(), flag.groups.end());
  return !flag_cohorts(groups).empty();
}

}  // namespace

std::string posthog_url(std::optional<std::string_view> configured) { return service_url(configured, kDefaultPostHog); }

std::string service_url(std::optional<std::string_view> configured, std::string_view fallback) {
  if (!configured) return std::string(fallback);
  std::string_view v = trim_white_space(*configured);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  if (v.starts_with("https://")) return std::string(v);
  if (v.starts_with("http://")) {
    std::string_view rest = v.substr(7);
    if (is_loopback_authority(rest.substr(0, rest.find('/')))) return std::string(v);
  }
  return std::string(fallback);
}

PostHogFlagService::PostHogFlagService(std::string key, std::string base, std::string project, HttpSender sender)
    : key_(std::move(key)), base_(std::move(base)), project_(std::move(project)), sender_(std::move(sender)) {}

// Fails only when no answer came. An answer with an error status is a success here, so callers
// check the status themselves.
Result<HttpResponse, std::string> PostHogFlagService::send(std::string_view method, const std::string& path,
                                                           const std::optional<json::Value>& body) {
  auto answer = sender_(posthog_request(method, base_, key_, path, body));
  if (!answer.ok()) return fail(std::move(answer).error().text);
  return std::move(answer).value();
}

Result<std::map<std::string, std::string>, std::string> PostHogFlagService::cohorts() {
  if (cohorts_) return *cohorts_;
  constexpr std::string_view kContext = "the project's cohorts";
  std::map<std::string, std::string> map;
  std::string path = "/api/projects/" + url_encode(project_) + "/cohorts/?limit=" + std::to_string(kListLimit);
  // Without its end slashes the base can be cut from a "next" address and leave a path that starts
  // with a slash.
  std::string base = base_;
  while (!base.empty() && base.back() == '/') base.pop_back();
  for (int page = 0; page < kCohortPages; ++page) {
    auto answer = send("GET", path, std::nullopt);
    if (!answer.ok()) return answer.failure();
    if (answer->status != 200) return fail(error_text(posthog_error(*answer, kContext)));
    auto body = posthog_answer_json(answer->body, kContext);
    if (!body.ok()) return fail(error_text(body.error()));
    // Paging just stops at a body of another shape, and the names read so far are kept.
    if (!body->is_object()) break;
    if (auto results = body->find("results"); results != body->end() && results->is_array())
      for (const json::Value& c : *results) {
        // A deleted cohort is left out, so a requested group cannot match its name.
        if (c.is_object())
          if (auto d = c.find("deleted"); d != c.end() && d->is_boolean() && d->get<bool>()) continue;
        if (auto row = posthog_cohort_from_json(c)) map[row->first] = std::move(row->second);
      }
    // The next page, only at the same service: the key goes nowhere else.
    auto next = body->find("next");
    if (next == body->end() || !next->is_string()) break;
    const std::string& url = next->get_ref<const std::string&>();
    if (!url.starts_with(base + "/")) break;
    path = url.substr(base.size());
  }
  // Stored only after the paging has ended, so a failed fetch leaves nothing behind and the next
  // call starts again.
  cohorts_ = map;
  return map;
}

Result<FlagState, std::string> PostHogFlagService::state_of(const PostHogFlag& flag) {
  std::map<std::string, std::string> names;
  // A flag without cohorts costs no extra request and cannot fail because the cohort list is
  // unavailable.
  if (names_cohorts(flag)) {
    auto map = cohorts();
    if (!map.ok()) return map.failure();
    names = std::move(map).value();
  }
  return posthog_flag_state_of(flag, base_, project_, names);
}

Result<std::optional<FlagState>, std::string> PostHogFlagService::find_flag(std::string_view key) {
  constexpr std::string_view kContext = "the project's flags";
  auto answer = send("GET",
                     "/api/projects/" + url_encode(project_) + "/feature_flags/?search=" + url_encode(key) +
                         "&limit=" + std::to_string(kListLimit),
                     std::nullopt);
  if (!answer.ok()) return answer.failure();
  if (answer->status != 200) return fail(error_text(posthog_error(*answer, kContext)));
  auto body = posthog_answer_json(answer->body, kContext);
  if (!body.ok()) return fail(error_text(body.error()));
  // A body without a list of results counts as "no such flag", not as a failure.
  if (!body->is_object()) return std::optional<FlagState>();
  auto results = body->find("results");
  if (results == body->end() || !results->is_array()) return std::optional<FlagState>();
  for (const json::Value& v : *results) {
    auto flag = posthog_flag_from_json(v);
    // Only the exact key counts: a "beta-2" row does not answer a lookup of "beta". Rows that do
    // not read as a flag are passed over.
    if (!flag || flag->key != key) continue;
    auto st = state_of(*flag);
    if (!st.ok()) return st.failure();
    return std::optional<FlagState>(std::move(st).value());
  }
  return std::optional<FlagState>();
}

Result<FlagState, std::string> PostHogFlagService::create_flag(std::string_view key, std::string_view name) {
  // A new flag is inactive and also has a rollout of 0, so activating it alone still reaches
  // nobody until an audience is set.
  json::Value group{{"properties", json::Value::array()}, {"rollout_percentage", 0}};
  json::Value body{{"key", std::string(key)},
                   {"name", std::string(name)},
                   {"active", false},
                   {"filters", {{"groups", json::Value::array({group})}}}};
  auto answer = send("POST", "/api/projects/" + url_encode(project_) + "/feature_flags/", body);
  if (!answer.ok()) return answer.failure();
  auto flag = posthog_created_flag(*answer);
  if (!flag.ok()) return fail(error_text(flag.error()));
  return state_of(*flag);
}

FlagChange PostHogFlagService::change_flag(const FlagState& current, const FlagRequest& request) {
  std::optional<std::string> cohort;
  if (request.audience)
    if (const auto* group = std::get_if<RequestedAudience::Group>(&request.audience->v)) {
      auto map = cohorts();
      // Failed means the service could not be read; Refused, below, means it was read and has no
      // such group. In both cases no change has been sent yet.
      if (!map.ok()) return FlagChangeFailed{map.error()};
      // Case and outer blanks are ignored on both sides. If two cohorts share a name, the first id
      // in text order wins, so "10" comes before "9".
      const std::string wanted = lower_text(trim_white_space(group->name));
      for (const auto& [id, name] : *map)
        if (lower_text(trim_white_space(name)) == wanted) {
          cohort = id;
          break;
        }
      if (!cohort) return FlagChangeRefused{"PostHog has no group (cohort) named « " + group->name + " »"};
    }
  // Only the requested fields are sent. An audience is sent as a list holding one group.
  json::Value body = json::Value::object();
  if (request.active) body["active"] = *request.active;
  if (request.audience) body["filters"] = json::Value{{"groups", json::Value::array({group_of(*request.audience, cohort)})}};
  auto answer = send("PATCH", "/api/projects/" + url_encode(project_) + "/feature_flags/" + url_encode(current.id) + "/",
                     body);
  if (!answer.ok()) return FlagChangeFailed{answer.error()};
  // The answer reads as a creation's; a failed change says so.
  auto flag = posthog_created_flag(*answer);
  if (!flag.ok()) {
    std::string text = error_text(flag.error());
    // 17 is the length of "creating the flag".
    if (auto at = text.find("creating the flag"); at != std::string::npos)
      text.replace(at, 17, "changing the flag");
    return FlagChangeFailed{std::move(text)};
  }
  auto st = state_of(*flag);
  if (!st.ok()) return FlagChangeFailed{st.error()};
  return FlagChangeApplied{std::move(st).value()};
}

Result<void, std::string> PostHogFlagService::delete_flag(std::string_view id) {
  // Deletion is an update that marks the flag as deleted, not an HTTP DELETE.
  auto answer = send("PATCH", "/api/projects/" + url_encode(project_) + "/feature_flags/" + url_encode(id) + "/",
                     json::Value{{"deleted", true}});
  if (!answer.ok()) return answer.failure();
  // A flag that is already gone (404) counts as deleted, so a repeated call succeeds.
  if (answer->status == 404 || (answer->status >= 200 && answer->status < 300)) return {};
  return fail(error_text(posthog_error(*answer, "deleting the flag")));
}

}  // namespace orvane::runner
