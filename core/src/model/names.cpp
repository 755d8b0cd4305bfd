/*
 * Holds two fixed word tables with the list filters built on them, and the conversions that turn
 * GitHub release data into a GhRelease. rfc3339_ms reads a timestamp strictly from left to right:
 * digits and expect share one index, and a failed step ends the parse. from_github relies on it
 * for the publishing time, while utc_text goes the other way, from milliseconds to text. Nothing
 * here keeps state between calls.
 */
#include "model/names.h"

#include <algorithm>
#include <chrono>

#include <date/date.h>

#include "model/json_extra.h"
#include "base/text.h"

namespace orvane {

namespace {

// The size is spelled out again in the return type of legacy_tool_names, so a change in length has
// to be made there and in the header too. With fewer than 88 names this would still compile and
// leave empty entries at the end.
constexpr std::array<std::string_view, 88> kLegacyTools = {
    "whats_next",           "release",
    "snooze",               "report_run",
    "wake",                 "find_by_web_link",
    "list_events",          "list_calendar_events",
    "wait_for_event",       "stop_waiting_for_event",
    "set_status",           "search",
    "name_session",         "mark_done",
    "find_by_short_id",     "list_activity",
    "add_web_link",         "add_relation",
    "remove_relation",      "comment",
    "request_decision",     "resolve_decision",
    "withdraw_decision",    "suggest_change",
    "withdraw_suggestion",  "accept_suggestion",
    "accept_all_suggestions", "refuse_suggestion",
    "list_suggestions",     "pending_suggestions",
    "suggestion_stats",     "learning_context",
    "list_learning_rules",  "add_learning_rule",
    "update_learning_rule", "delete_learning_rule",
    "list_learning_feedback", "finish_consolidation",
    "finish_pass",          "triage_procedure",
    "list_items",           "replace_assistant_calendar",
    "list_features",        "set_feature",
    "plan_procedure",       "line_to_item",
    "smart_next_procedure", "set_smart_score",
    "list_contexts",        "set_context",
    "delete_context_value", "rename_context_value",
    "focus_status",         "enter_focus",
    "extend_focus",         "exit_focus",
    "create_context_value", "list_lists",
    "create_list",          "reorder",
    "list_views",           "list_queues",
    "queue_protocol",       "queue_items",
    "queue_next",           "list_statuses",
    "create_participant",   "rename_participant",
    "recolor_participant",  "get_item",
    "archive_items",        "restore_item",
    "show_item",            "show_items",
    "set_github_repository", "set_stavel",
    "request_stavel_check", "resolve_time",
    "list_participants",    "create_item",
    "update_item",          "delete_item",
    "decide_triage",        "set_type",
    "list_release_notes",   "list_triage_decisions",
    "code_library",         "run_code_task",
};

constexpr std::array<std::string_view, 5> kShells = {"ios", "macos", "web", "windows", "engine"};

// Compares whole names, case included, by a linear scan; a template so that both the fixed tables
// and vectors fit.
template <class List>
bool holds(const List& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Reads `n` ASCII digits at s[i], advancing i.
std::optional<int> digits(std::string_view s, std::size_t& i, std::size_t n) {
  // The length is checked first, so the loop cannot run past the end. The index moves only when
  // all n characters are digits.
  if (i + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t k = 0; k < n; ++k) {
    char c = s[i + k];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  i += n;
  return v;
}

bool expect(std::string_view s, std::size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

bool is_trimmed_char(char32_t c) { return is_white_space(c) || c == U'*' || c == U'-' || c == U'_'; }

}  // namespace

namespace tools::access {

const std::array<std::string_view, 88>& legacy_tool_names() { return kLegacyTools; }

std::vector<std::string> legacy_catalog(const std::vector<std::string>& catalogue) {
  std::vector<std::string> out;
  for (const auto& name : catalogue)
    if (holds(kLegacyTools, name)) out.push_back(name);
  return out;
}

// Together with keep_not_held this splits list in two: each entry lands in exactly one result, and
// repeated names stay repeated.
std::vector<std::string> keep_held(const std::vector<std::string>& list, const std::vector<std::string>& other) {
  std::vector<std::string> out;
  for (const auto& name : list)
    if (holds(other, name)) out.push_back(name);
  return out;
}

std::vector<std::string> keep_not_held(const std::vector<std::string>& list, const std::vector<std::string>& other) {
  std::vector<std::string> out;
  for (const auto& name : list)
    if (!holds(other, name)) out.push_back(name);
  return out;
}

}  // namespace tools::access

const std::array<std::string_view, 5>& release_shells() { return kShells; }

// Gives nullopt when every name is known, which includes an empty list. "iOS" is unknown, as case
// counts.
std::optional<std::string> first_unknown_shell(const std::vector<std::string>& shells) {
  for (const auto& s : shells)
    if (!holds(kShells, s)) return s;
  return std::nullopt;
}

std::optional<std::int64_t> rfc3339_ms(std::string_view s) {
  std::size_t i = 0;
  auto year = digits(s, i, 4);
  if (!year || !expect(s, i, '-')) return std::nullopt;
  auto month = digits(s, i, 2);
  if (!month || !expect(s, i, '-')) return std::nullopt;
  auto day = digits(s, i, 2);
  if (!day || i >= s.size() || (s[i] != 'T' && s[i] != 't')) return std::nullopt;
  ++i;
  auto hour = digits(s, i, 2);
  if (!hour || !expect(s, i, ':')) return std::nullopt;
  auto minute = digits(s, i, 2);
  if (!minute || !expect(s, i, ':')) return std::nullopt;
  auto second = digits(s, i, 2);
  if (!second) return std::nullopt;
  std::int64_t millis = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    // Digits after the third add nothing, since scale reaches 0 by integer division: ".25" gives
    // 200 + 50 = 250, and ".1239" gives 123, cut and not rounded.
    int scale = 100;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      millis += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  std::int64_t offset_min = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int sign = s[i] == '-' ? -1 : 1;
    ++i;
    auto oh = digits(s, i, 2);
    if (!oh || !expect(s, i, ':')) return std::nullopt;
    auto om = digits(s, i, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset_min = sign * (*oh * 60 + *om);
  } else {
    return std::nullopt;
  }
  // The whole text must be used up, so trailing characters make it invalid.
  if (i != s.size()) return std::nullopt;
  // 60 is a leap second.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                           date::day{static_cast<unsigned>(*day)}};
  // Catches dates that pass the digit checks but do not exist, such as month 13 or 30 February.
  if (!ymd.ok()) return std::nullopt;
  std::int64_t days = date::sys_days(ymd).time_since_epoch().count();
  // The offset is subtracted because the text gives local time: 1970-01-01T01:30:00+01:30 is 5400
  // - 90 * 60 = 0 seconds. Second 60 runs on into the next minute.
  std::int64_t secs = days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_min * 60;
  return secs * 1000 + millis;
}

std::optional<GhRelease> GhRelease::from_github(const json::Value& e) {
  if (!e.is_object()) return std::nullopt;
  // Gives a pointer into e, or nullptr when the member is absent or not a string, so a JSON null
  // counts as missing. The type test has to come before get_ref.
  auto text_of = [&](const char* key) -> const std::string* {
    auto it = e.find(key);
    return it != e.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  auto is_true = [&](const char* key) {
    auto it = e.find(key);
    return it != e.end() && it->is_boolean() && it->get<bool>();
  };
  // A missing or non-boolean draft counts as false, so only an explicit true drops the element.
  if (is_true("draft")) return std::nullopt;
  const std::string* tag = text_of("tag_name");
  if (!tag) return std::nullopt;
  GhRelease r;
  r.tag = *tag;
  if (const auto* n = text_of("name")) r.name = *n;
  if (const auto* u = text_of("html_url")) r.url = *u;
  // An unreadable time ends as 0, the same value as a missing one, and the release is kept.
  if (const auto* p = text_of("published_at")) r.published_at = rfc3339_ms(*p).value_or(0);
  r.prerelease = is_true("prerelease");
  return r;
}

json::JResult<GhRelease> GhRelease::read_json(json::In in) {
  using json::req;
  GhRelease r;
  ORV_TRY(json::read_struct(in, "GhRelease",
                            {req("tag", r.tag), req("name", r.name), req("url", r.url),
                             req("published_at", r.published_at), req("prerelease", r.prerelease)}));
  return r;
}

json::Value GhRelease::to_json() const {
  return json::ObjectWriter()
      .put("tag", tag)
      .put("name", name)
      .put("url", url)
      .put("published_at", published_at)
      .put("prerelease", prerelease)
      .done();
}

std::string_view trim_release_note_line(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t j = start;
    // next_scalar moves j past one character, and start follows only after a trimmed one, so the
    // first kept character is not lost.
    if (!is_trimmed_char(next_scalar(line, j))) break;
    start = j;
  }
  std::size_t end = start;
  for (std::size_t i = start; i < line.size();) {
    // i already stands behind the character just read, so end lands after the last kept one: "-
    // *Fix a-b*" has start 3 and end 10 and gives "Fix a-b", the inner hyphen intact. A line of
    // nothing but marks leaves end at start and gives an empty view.
    if (!is_trimmed_char(next_scalar(line, i))) end = i;
  }
  return line.substr(start, end - start);
}

std::string utc_text(std::int64_t ms) {
  using namespace std::chrono;
  const auto days = date::floor<date::days>(sys_time<milliseconds>(milliseconds(ms)));
  const date::year_month_day ymd(days);
  const int year = static_cast<int>(ymd.year());
  // A year above 9999 would need a fifth digit and break the fixed width.
  if (ms < 0 || year > 9999) return "1970-01-01T00:00:00Z";
  // Time within the day, cut to whole seconds: 5400250 lies in day 0 and leaves 5400, printed as
  // 01:30:00. The LL keeps the product in 64 bits.
  const std::int64_t secs = (ms - days.time_since_epoch().count() * 86400000LL) / 1000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", year, static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60));
  return buf;
}

}  // namespace orvane
