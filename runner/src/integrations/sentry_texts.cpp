/*
 * Turns a Sentry issue, with its oldest event when there is one, into the title, priority, source
 * and Markdown description of a candidate, and words the comment for an issue that came back.
 * Event JSON is walked with member and text, which both accept a null pointer, so a chain of
 * lookups over missing parts ends in none instead of an exception. Nothing here sends requests or
 * keeps state.
 */
#include "integrations/sentry_texts.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "integrations/sentry_client.h"
#include "time/civil.h"

namespace orvane::runner::sentry {

namespace {

constexpr std::size_t kTitleChars = 200;

// The result points into the given JSON, so that value must outlive it. Null in gives null out,
// which lets calls be nested.
const json::Value* member(const json::Value* v, const char* key) {
  if (v == nullptr || !v->is_object()) return nullptr;
  auto it = v->find(key);
  return it == v->end() ? nullptr : &*it;
}

std::optional<std::string> text(const json::Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A code span: one backquote around plain text, a longer fence around text
// that holds backquotes, so the text can never close the span early.
std::string code(std::string_view s) {
  // The fence is one longer than the longest run: text holding two backquotes in a row gets a
  // fence of three. The spaces keep a backquote at either end of the text from merging with the
  // fence.
  std::size_t longest = 0, run = 0;
  for (char c : s) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  if (longest == 0) return "`" + std::string(s) + "`";
  const std::string fence(longest + 1, '`');
  return fence + " " + std::string(s) + " " + fence;
}

bool is_web_address(std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); }

// "[WEB-1](permalink)", or the short id alone when the permalink is no web address.
std::string issue_link(const orvane::sentry::SentryIssue& issue) {
  if (!is_web_address(issue.permalink)) return issue.short_id;
  return "[" + issue.short_id + "](" + issue.permalink + ")";
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// "%Y-%m-%d %H:%M UTC", or "" for a time no calendar shows.
std::string utc_minute(std::int64_t ms) {
  constexpr std::int64_t kDay = 86400000;
  if (ms < -62135596800000 || ms > 253402300799999) return "";  // years 1 to 9999
  std::int64_t days = ms / kDay, rest = ms % kDay;
  // Division rounds towards zero, so times before 1970 need a step back: -1 ms gives day 0 and
  // rest -1, corrected to day -1 and rest 86399999, which is 1969-12-31 23:59.
  if (rest < 0) {
    rest += kDay;
    --days;
  }
  const civil::Date d = civil::civil_from_days(days);
  if (d.year < 0 || d.year > 9999) return "";
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u %02d:%02d UTC", static_cast<int>(d.year), d.month, d.day,
                static_cast<int>(rest / 3600000), static_cast<int>(rest / 60000 % 60));
  return out;
}

}  // namespace

CandidateFields candidate_fields(const orvane::sentry::SentryIssue& issue, const std::optional<json::Value>& event) {
  CandidateFields f;
  const std::string_view trimmed = trim_white_space(issue.title);
  f.title = trimmed.empty() ? issue.short_id : first_chars(trimmed, kTitleChars);
  const std::string level = lower_ascii(issue.level);
  // The level is lower-cased first, so "ERROR" is High too. An unknown or empty level falls to
  // Low.
  f.priority = level == "fatal"     ? Priority::Urgent
               : level == "error"   ? Priority::High
               : level == "warning" ? Priority::Medium
                                    : Priority::Low;
  f.source = std::string(trim_white_space("Sentry " + issue.short_id));
  f.source_url = issue.permalink;

  // An event that is no object is treated like a missing one.
  const json::Value* ev = event && event->is_object() ? &*event : nullptr;
  std::string header;
  std::optional<std::string> location;
  const json::Value* exception = nullptr;
  if (const json::Value* entries = member(ev, "entries"); entries && entries->is_array())
    for (const json::Value& e : *entries) {
      if (text(member(&e, "type")) != "exception") continue;
      const json::Value* values = member(member(&e, "data"), "values");
      if (values && values->is_array() && !values->empty()) exception = &values->back();
      // Only the first exception entry counts. If it has no values, exception stays null and the
      // message branch below is used.
      break;
    }
  if (exception) {
    const std::string type = text(member(exception, "type")).value_or("Error");
    const auto value = text(member(exception, "value"));
    header = value && !value->empty() ? "**" + type + "**: " + *value : "**" + type + "**";
    const json::Value* frames = member(member(exception, "stacktrace"), "frames");
    const json::Value* frame = nullptr;
    if (frames && frames->is_array() && !frames->empty()) {
      // The loop has no break on purpose of order: the last in-app frame wins. Sentry lists frames
      // from the outermost call inwards, so that is the one nearest the error. Without an in-app
      // frame the very last one serves.
      for (const json::Value& fr : *frames)
        if (const json::Value* in_app = member(&fr, "inApp"); in_app && in_app->is_boolean() && in_app->get<bool>())
          frame = &fr;
      if (!frame) frame = &frames->back();
    }
    if (frame) {
      std::optional<std::string> place = text(member(frame, "filename"));
      if (!place) place = text(member(frame, "module"));
      const json::Value* line = member(frame, "lineNo");
      if (place && line && line->is_number() &&
          (line->is_number_unsigned() || (line->is_number_integer() && line->get<std::int64_t>() >= 0)))
        *place += ":" + json::write(*line);
      // With a function the place follows in brackets; without one the place stands alone; with
      // neither, location stays empty and its line is omitted.
      if (auto fn = text(member(frame, "function")))
        location = "at " + code(*fn) + (place ? " (" + code(*place) + ")" : "");
      else if (place)
        location = "at " + code(*place);
    }
  } else {
    // Without a usable exception the header is the event's message, then its title, then the
    // issue's title. The culprit gives the location only in this branch.
    const std::string message(trim_white_space(text(member(ev, "message")).value_or("")));
    const std::string title(trim_white_space(text(member(ev, "title")).value_or("")));
    header = !message.empty() ? message : !title.empty() ? title : issue.title;
    if (issue.culprit) location = "at " + code(*issue.culprit);
  }

  std::vector<std::string> facts;
  std::optional<std::string> seen = text(member(ev, "dateCreated"));
  if (!seen) seen = text(member(ev, "dateReceived"));
  if (seen) facts.push_back("first seen " + *seen);
  // The event's release object comes first; the "release" tag is used only when that has no
  // version text.
  std::optional<std::string> release = text(member(member(ev, "release"), "version"));
  if (!release && ev) release = tag_value(*ev, "release");
  if (release) facts.push_back("release " + code(*release));
  if (ev)
    if (auto env = tag_value(*ev, "environment")) facts.push_back("environment " + code(*env));
  // The level is added unconditionally, so the facts line always has at least one part.
  facts.push_back("level " + issue.level);
  std::string facts_line;
  for (const auto& p : facts) facts_line += (facts_line.empty() ? "" : " \u00b7 ") + p;

  f.description = header + "\n";
  if (location) f.description += *location + "\n";
  // The blank line makes the facts a paragraph of their own in Markdown, apart from the header and
  // location.
  f.description += "\n" + facts_line + "\nSentry: " + issue_link(issue);
  return f;
}

std::string came_back_comment(const orvane::sentry::SentryIssue& issue, bool reopened) {
  return "Sentry: " + issue_link(issue) + " came back after its fix: " + std::to_string(issue.count) +
         " event(s), last seen " + utc_minute(issue.last_seen) + "." + (reopened ? " Reopened." : "");
}

}  // namespace orvane::runner::sentry
