/*
 * Reads a person's calendars and events from Google as a state machine that sends nothing itself:
 * next_request builds a request, receive takes its answer, and the two alternate until the step is
 * Done. The pages of the calendar list fill ids_ and the calendars; then calendar_ walks ids_
 * while page_ carries the token of the next page. A token renewal can come before either step and
 * leaves step and page as they were. A calendar answering 404 or 410 is skipped, while any other
 * status but 200 ends the reading with an error.
 */
#include "store/time/google_calendar.h"

#include "base/json.h"
#include "model/names.h"

namespace orvane::google {

namespace {

std::string text_of(const json::Value& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An empty text counts as none, so an empty nextPageToken ends the paging just as a missing one
// does.
std::optional<std::string> optional_text(const json::Value& v, const char* key) {
  std::string t = text_of(v, key);
  return t.empty() ? std::nullopt : std::optional<std::string>(std::move(t));
}

// An event's start or end: a time, or a whole day from UTC midnight.
std::optional<std::int64_t> instant(const json::Value& v, bool& all_day) {
  if (!v.is_object()) return std::nullopt;
  if (std::string t = text_of(v, "dateTime"); !t.empty()) return rfc3339_ms(t);
  if (std::string d = text_of(v, "date"); !d.empty()) {
    // The flag is set here and never cleared, so the caller starts it at false and shares it
    // between start and end.
    all_day = true;
    return rfc3339_ms(d + "T00:00:00Z");
  }
  return std::nullopt;
}

}  // namespace

GoogleSync::GoogleSync(cloud::GoogleSettings settings, cloud::Tokens tokens, std::int64_t start, std::int64_t end,
                       std::int64_t now)
    : token_(std::move(settings), std::move(tokens), now, "Google Calendar"), start_(start), end_(end) {}

// Neither step nor page moves here; only receive advances them. A pending renewal goes out first,
// and the page it held back is asked for on a later call.
Result<std::optional<HttpRequest>> GoogleSync::next_request() {
  if (step_ == Step::Done) return std::optional<HttpRequest>();
  ORV_ASSIGN(std::optional<HttpRequest> renewal, token_.pending());
  if (renewal) return renewal;
  const std::string api(kApi);
  const std::string page = page_ ? "&pageToken=" + cloud::google::encode(*page_) : "";
  switch (step_) {
    case Step::List:
      return std::optional<HttpRequest>(token_.get(api + "/users/me/calendarList?maxResults=250" + page));
    // orderBy=startTime is accepted by Google only together with singleEvents=true, which also
    // turns a recurring event into its single instances.
    case Step::Events:
      return std::optional<HttpRequest>(token_.get(api + "/calendars/" + cloud::google::encode(ids_[calendar_]) +
                                            "/events?singleEvents=true&orderBy=startTime&maxResults=2500&timeMin=" +
                                            cloud::google::encode(utc_text(start_)) +
                                            "&timeMax=" + cloud::google::encode(utc_text(end_)) + page));
    case Step::Done:
      return std::optional<HttpRequest>();
  }
  return std::optional<HttpRequest>();
}

Result<void> GoogleSync::receive(std::uint16_t status, std::string_view body, std::int64_t now) {
  if (step_ == Step::Done) return Error::sync("Google Calendar: the reading has ended");
  auto token = token_.take(status, body, now);
  if (!token.ok()) {
    step_ = Step::Done;
    return std::move(token).error();
  }
  // The answer belonged to a token renewal, so it holds no calendar data and must not reach the
  // parsing below.
  if (token.value()) return {};
  const HttpResponse answer = HttpResponse::text(status, std::string(body));
  if (step_ == Step::Events && (status == 404 || status == 410)) {
    // The page token belongs to the calendar being skipped and would be wrong for the next one.
    // Events taken from its earlier pages stay in the reading.
    page_.reset();
    if (++calendar_ >= ids_.size()) finish();
    return {};
  }
  if (status != 200) {
    step_ = Step::Done;
    return Error::sync("Google Calendar: HTTP " + std::to_string(status));
  }
  auto parsed = cloud::parse_body(answer);
  if (!parsed.ok() || !parsed.value().is_object()) {
    step_ = Step::Done;
    return Error::sync("Google Calendar: an answer that is not a JSON object");
  }
  const json::Value& v = parsed.value();
  if (step_ == Step::List) ORV_TRY(take_list(v));
  else take_events(v);
  page_ = optional_text(v, "nextPageToken");
  if (page_) return {};
  // The increment runs only in the Events step, so the first calendar is read at index 0. With two
  // calendars, the index goes to 1 after the first and to 2 after the second, which finishes.
  if (step_ == Step::List ? ids_.empty() : ++calendar_ >= ids_.size()) finish();
  else step_ = Step::Events;
  return {};
}

// The account is filled in at the end because the primary calendar may come after others in the
// list. Without a primary, the account of the tokens is used.
void GoogleSync::finish() {
  step_ = Step::Done;
  if (reading_.account.empty()) reading_.account = token_.tokens().account.value_or("");
  for (auto& c : reading_.calendars) c.account = reading_.account;
}

// A page without `items` is an empty page, while `items` of another type is an error. Entries
// without an id are skipped.
Result<void> GoogleSync::take_list(const json::Value& body) {
  auto items = body.find("items");
  if (items == body.end()) return {};
  if (!items->is_array()) return Error::sync("Google Calendar: a calendar list without items");
  for (const auto& c : *items) {
    const std::string id = c.is_object() ? text_of(c, "id") : "";
    if (id.empty()) continue;
    if (auto p = c.find("primary"); p != c.end() && p->is_boolean() && p->get<bool>()) reading_.account = id;
    ExternalCalendar cal;
    cal.id = "google:" + id;
    cal.name = text_of(c, "summaryOverride");
    if (cal.name.empty()) cal.name = text_of(c, "summary");
    if (cal.name.empty()) cal.name = id;
    cal.source = "google";
    cal.color = text_of(c, "backgroundColor");
    reading_.calendars.push_back(std::move(cal));
    // ids_ keeps the bare id for request paths, while the calendar carries the "google:" prefix
    // that take_events repeats on its events.
    ids_.push_back(id);
  }
  return {};
}

// Entries that are cancelled or lack an id or a readable start are dropped one by one, without
// failing the page.
void GoogleSync::take_events(const json::Value& body) {
  auto items = body.find("items");
  if (items == body.end() || !items->is_array()) return;
  for (const auto& e : *items) {
    if (!e.is_object() || text_of(e, "status") == "cancelled") continue;
    ExternalEvent ev;
    ev.id = text_of(e, "id");
    if (ev.id.empty()) continue;
    ev.calendar = "google:" + ids_[calendar_];
    ev.title = text_of(e, "summary");
    bool all_day = false;
    auto start = e.find("start"), end = e.find("end");
    if (start == e.end()) continue;
    const std::optional<std::int64_t> s = instant(*start, all_day);
    if (!s) continue;
    const std::int64_t from = *s;
    const std::optional<std::int64_t> t = end != e.end() ? instant(*end, all_day) : std::nullopt;
    ev.start = from;
    // An end that is missing, unreadable or before the start becomes the start: from 100 to 90 is
    // stored as 100 to 100.
    ev.end = t.value_or(from) >= from ? t.value_or(from) : from;
    ev.all_day = all_day;
    ev.location = optional_text(e, "location");
    ev.description = optional_text(e, "description");
    ev.link = optional_text(e, "htmlLink");
    if (auto a = e.find("attendees"); a != e.end() && a->is_array()) {
      for (const auto& p : *a) {
        if (!p.is_object()) continue;
        EventAttendee who;
        who.email = optional_text(p, "email");
        who.name = text_of(p, "displayName");
        if (who.name.empty()) who.name = who.email.value_or("");
        who.response = optional_text(p, "responseStatus");
        ev.attendees.push_back(std::move(who));
      }
    }
    reading_.events.push_back(std::move(ev));
  }
}

}  // namespace orvane::google
