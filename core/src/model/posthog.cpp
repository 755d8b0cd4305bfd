/*
 * Builds authenticated requests to PostHog, reads its answers into flags and cohorts, and reduces
 * a flag to the FlagState the store keeps. Nothing is sent and no state is held: a response or
 * parsed JSON goes in, and a value, none or a sync error comes out. An answer to a creation passes
 * a status check, the JSON parse and the flag reader, in that order. Flag and cohort ids both go
 * through json_value_to_text, so a cohort id inside a flag's condition can be looked up as text in
 * the map given to posthog_flag_state_of.
 */
#include "model/posthog.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"

namespace orvane {

namespace {

constexpr std::size_t kDetailChars = 200;

// 401 and 403 share one code. A status not listed, such as 500, gets posthog_error, the prefix
// that an unreadable body also gets.
std::string_view code_of(std::uint16_t status) {
  if (status == 401 || status == 403) return "posthog_unauthorized";
  if (status == 404) return "posthog_not_found";
  if (status == 429) return "posthog_rate_limited";
  return "posthog_error";
}

}  // namespace

// No slash is added between the two parts, so `path` must bring its own: a base ending in "//" and
// the path "/x" join with a single slash.
HttpRequest posthog_request(std::string_view method, std::string_view base, std::string_view key,
                            std::string_view path, const std::optional<json::Value>& body) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  HttpRequest r;
  r.method = std::string(method);
  r.url = std::string(base) + std::string(path);
  r.headers.emplace_back("Authorization", "Bearer " + std::string(key));
  r.headers.emplace_back("Accept", "application/json");
  if (body) {
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = json::write(*body);
  }
  return r;
}

Error posthog_error(const HttpResponse& answer, std::string_view context) {
  std::string detail;
  // The detail is optional: a body that is not JSON, not an object or without a text "detail"
  // leaves it empty, and the message ends at the status. A 404 with the detail "Gone" while
  // creating a flag reads "posthog_not_found: creating the flag: PostHog said 404 (Gone)".
  if (auto v = json::parse(answer.body); v.ok() && v->is_object())
    if (auto d = v->find("detail"); d != v->end() && d->is_string())
      detail = " (" + first_chars(d->get_ref<const std::string&>(), kDetailChars) + ")";
  return Error::sync(std::string(code_of(answer.status)) + ": " + std::string(context) + ": PostHog said " +
                     std::to_string(answer.status) + detail);
}

// Sees only the body, so the caller must check the status first; otherwise the JSON of a refusal
// would pass as a good answer.
Result<json::Value> posthog_answer_json(std::string_view body, std::string_view context) {
  auto v = json::parse(body);
  if (!v.ok()) return Error::sync("posthog_error: " + std::string(context) + ": " + v.error().message);
  return std::move(v).value();
}

// The number 12 and the string "12" give the same text, which lets ids be compared whichever way
// they were sent.
std::optional<std::string> json_value_to_text(const json::Value& value) {
  if (value.is_number()) return json::write(value);
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) return value.get<std::string>();
  return std::nullopt;
}

std::optional<PostHogFlag> posthog_flag_from_json(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  // Only a true boolean drops the flag; a missing, null or non-boolean "deleted" keeps it.
  if (auto d = value.find("deleted"); d != value.end() && d->is_boolean() && d->get<bool>()) return std::nullopt;
  auto id = value.find("id");
  if (id == value.end()) return std::nullopt;
  auto id_text = json_value_to_text(*id);
  if (!id_text) return std::nullopt;
  auto key = value.find("key");
  if (key == value.end() || !key->is_string()) return std::nullopt;
  PostHogFlag flag;
  flag.id = std::move(*id_text);
  flag.key = key->get<std::string>();
  // From here on members are optional: without a boolean "active" the flag stays inactive, and
  // without a "groups" array it has no groups.
  if (auto a = value.find("active"); a != value.end() && a->is_boolean()) flag.active = a->get<bool>();
  if (auto f = value.find("filters"); f != value.end() && f->is_object())
    if (auto g = f->find("groups"); g != f->end() && g->is_array())
      flag.groups.assign(g->begin(), g->end());
  return flag;
}

Result<PostHogFlag> posthog_created_flag(const HttpResponse& answer) {
  constexpr std::string_view kContext = "creating the flag";
  // The status comes before the parse so that a refusal keeps its own code and detail, even when
  // its body is not JSON.
  if (answer.status < 200 || answer.status >= 300) return posthog_error(answer, kContext);
  ORV_ASSIGN(const json::Value body, posthog_answer_json(answer.body, kContext));
  // A 2xx answer can still fail here, for example when its object has no usable id or no text key.
  auto flag = posthog_flag_from_json(body);
  if (!flag) return Error::sync("posthog_error: creating the flag: no flag in the answer");
  return std::move(*flag);
}

// The name may be empty, but the id text may not.
std::optional<std::pair<std::string, std::string>> posthog_cohort_from_json(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("id");
  if (id == value.end()) return std::nullopt;
  auto id_text = json_value_to_text(*id);
  auto name = value.find("name");
  if (!id_text || name == value.end() || !name->is_string()) return std::nullopt;
  return std::make_pair(std::move(*id_text), name->get<std::string>());
}

namespace {

// A missing member and one that is not text both give an empty view, so comparisons with a word
// just fail. The view points into `object` and must not outlive it.
std::string_view text_member(const json::Value& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

std::uint8_t rollout_of(const json::Value& group) {
  auto r = group.find("rollout_percentage");
  // The service reads a missing or null percentage as everyone in the group.
  if (r == group.end() || !r->is_number()) return 100;
  const double v = r->get<double>();
  // These two bounds keep the rounded value within 0 to 100, so the cast to eight bits loses
  // nothing. 12.5 becomes 13 and 0.4 becomes 0. The negated test would also turn a NaN into 0.
  if (!(v > 0)) return 0;
  if (v >= 100) return 100;
  return static_cast<std::uint8_t>(std::lround(v));
}

// Tries the most specific description first and falls back to a text rule. Two or more conditions
// go straight to the rule, even if each alone would name a cohort or users.
FlagAudience audience_of(const json::Value& group, const std::map<std::string, std::string>& cohorts) {
  // Stands in when the group is no object or has no "properties" array, so such a group counts as
  // everyone. It is declared here because `props` may point to it until the function returns.
  const json::Value empty = json::Value::array();
  const json::Value* props = &empty;
  if (group.is_object())
    if (auto p = group.find("properties"); p != group.end() && p->is_array()) props = &*p;
  const std::uint8_t rollout = group.is_object() ? rollout_of(group) : 100;
  if (props->empty()) return {FlagAudience::Everyone{rollout}};
  if (props->size() == 1 && (*props)[0].is_object()) {
    const json::Value& p = (*props)[0];
    const std::string_view type = text_member(p, "type");
    auto value = p.find("value");
    // A cohort value that gives no id text, such as a list, falls through to the rule below.
    if (type == "cohort" && value != p.end())
      if (auto id = json_value_to_text(*value)) {
        auto named = cohorts.find(*id);
        return {FlagAudience::Group{*id, named == cohorts.end() ? *id : named->second, rollout}};
      }
    const std::string_view key = text_member(p, "key");
    auto op = p.find("operator");
    // A missing or null operator counts as exact, the same default the rule text uses.
    const bool exact = op == p.end() || op->is_null() || (op->is_string() && op->get_ref<const std::string&>() == "exact");
    if (type == "person" && (key == "email" || key == "distinct_id") && exact && value != p.end()) {
      // A list counts its elements, so two addresses give 2; a lone value counts as 1.
      const std::uint32_t count = value->is_array() ? static_cast<std::uint32_t>(value->size()) : 1;
      return {FlagAudience::Users{std::string(key), count, rollout}};
    }
  }
  // Joins key and operator of each condition and leaves the values out: "email icontains and
  // country exact" for two conditions, the second without an operator.
  std::string description;
  for (const json::Value& p : *props) {
    if (!description.empty()) description += " and ";
    const std::string_view op = p.is_object() ? text_member(p, "operator") : std::string_view{};
    description += std::string(p.is_object() ? text_member(p, "key") : std::string_view{}) + " " +
                   std::string(op.empty() ? std::string_view("exact") : op);
  }
  return {FlagAudience::Rule{std::move(description), rollout}};
}

}  // namespace

FlagState posthog_flag_state_of(const PostHogFlag& flag, std::string_view base, std::string_view project,
                                const std::map<std::string, std::string>& cohorts) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  FlagState st;
  st.provider = "posthog";
  st.key = flag.key;
  st.id = flag.id;
  st.active = flag.active;
  // Audiences keep the order of the groups, and a flag without groups gets none.
  for (const json::Value& g : flag.groups) st.audience.push_back(audience_of(g, cohorts));
  st.url = std::string(base) + "/project/" + std::string(project) + "/feature_flags/" + flag.id;
  return st;
}

// Text without "://" is taken as the bare id; otherwise the id is cut out of the path. Both forms
// meet at the same digit check at the end.
std::optional<std::string> flags::posthog::normalize_project(std::string_view text) {
  std::string_view candidate = trim_white_space(text);
  if (auto scheme = candidate.find("://"); scheme != std::string_view::npos) {
    std::string_view rest = candidate.substr(scheme + 3);
    const std::size_t host_end = rest.find('/');
    if (host_end == std::string_view::npos) return std::nullopt;
    std::string_view path = rest.substr(host_end + 1);
    // The query and fragment go first, so a slash or the word "project" inside them cannot be
    // taken for a path segment.
    path = path.substr(0, path.find_first_of("?#"));
    std::vector<std::string_view> segments;
    // Empty segments are kept: "project/42/flags" gives "project", "42" and "flags", while
    // "project/" gives "project" and an empty segment that the final check refuses.
    for (std::size_t i = 0;;) {
      const std::size_t slash = path.find('/', i);
      segments.push_back(path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i));
      if (slash == std::string_view::npos) break;
      i = slash + 1;
    }
    auto at = std::find_if(segments.begin(), segments.end(),
                           [](std::string_view s) { return s == "project" || s == "projects"; });
    if (at == segments.end() || at + 1 == segments.end()) return std::nullopt;
    candidate = *(at + 1);
  }
  // The id stays text and is never converted, so leading zeros survive and a long one cannot
  // overflow.
  if (candidate.empty() || candidate.size() > 20) return std::nullopt;
  if (!std::all_of(candidate.begin(), candidate.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::string(candidate);
}

}  // namespace orvane
