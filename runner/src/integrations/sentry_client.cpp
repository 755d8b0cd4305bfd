/*
 * Builds authorised requests to Sentry's API, passes them to the sender given at construction and
 * sorts the answers into results. All three client calls start from get_request and URL-encode the
 * organisation, project or issue they put into the path. Listing and status changes report a
 * failure as text, while the oldest event reduces any failure to none. The client keeps no state
 * between calls beyond its address, token and sender.
 */
#include "integrations/sentry_client.h"

#include <utility>

#include "base/text.h"
#include "model/github.h"

namespace orvane::runner::sentry {

namespace {

constexpr std::string_view kDefaultSentry = "https://sentry.io";
// One page of this size is requested and no further page is followed, so issues beyond it are not
// seen in that call.
constexpr int kIssueLimit = 100;

}  // namespace

std::string sentry_base_url(std::optional<std::string_view> configured) {
  return service_url(configured, kDefaultSentry);
}

HttpRequest get_request(std::string_view base, std::string_view token, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  HttpRequest r;
  r.method = "GET";
  r.url = std::string(base) + std::string(path);
  r.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  r.headers.emplace_back("Accept", "application/json");
  return r;
}

// The code comes first in the text, so kinds of refusal can be told apart: 429 gives
// "sentry_rate_limited: the project's issues: Sentry said 429" as the text handed to Error::sync.
// Statuses without a code of their own stay "sentry_error".
Error error_for_status(const HttpResponse& answer, std::string_view what) {
  std::string_view code = "sentry_error";
  if (answer.status == 401 || answer.status == 403) code = "sentry_unauthorized";
  else if (answer.status == 404) code = "sentry_not_found";
  else if (answer.status == 429) code = "sentry_rate_limited";
  return Error::sync(std::string(code) + ": " + std::string(what) + ": Sentry said " + std::to_string(answer.status));
}

std::optional<std::string> tag_value(const json::Value& event, std::string_view key) {
  if (!event.is_object()) return std::nullopt;
  auto tags = event.find("tags");
  if (tags == event.end() || !tags->is_array()) return std::nullopt;
  for (const json::Value& t : *tags) {
    if (!t.is_object()) continue;
    auto k = t.find("key");
    if (k == t.end() || !k->is_string() || k->get_ref<const std::string&>() != key) continue;
    auto v = t.find("value");
    if (v != t.end() && v->is_string()) return v->get<std::string>();
    // The first tag with this key decides: when its value is no text, a later duplicate is not
    // tried.
    return std::nullopt;
  }
  return std::nullopt;
}

Result<std::vector<SentryIssue>, std::string> SentryClient::list_unresolved_issues(std::string_view org,
                                                                                   std::string_view project) {
  const std::string path = "/api/0/projects/" + url_encode(org) + "/" + url_encode(project) +
                           "/issues/?query=is%3Aunresolved&statsPeriod=&sort=date&limit=" + std::to_string(kIssueLimit);
  auto answer = sender_(get_request(base_, token_, path));
  // No answer came at all, so the sender's own text is passed on without a Sentry code.
  if (!answer.ok()) return fail(std::move(answer).error().text);
  if (answer->status != 200) return fail(error_for_status(*answer, "the project's issues").message());
  auto body = json::parse(answer->body);
  if (!body.ok())
    return fail(Error::sync("sentry_error: the project's issues: " + body.error().message).message());
  std::vector<SentryIssue> out;
  // Valid JSON that is no array gives an empty list, not an error, and entries from_json cannot
  // read are left out below.
  if (!body->is_array()) return out;
  for (const json::Value& v : *body)
    if (auto issue = SentryIssue::from_json(v)) out.push_back(std::move(*issue));
  return out;
}

std::optional<json::Value> SentryClient::get_oldest_event(std::string_view org, std::string_view issue) {
  auto answer = sender_(get_request(
      base_, token_, "/api/0/organizations/" + url_encode(org) + "/issues/" + url_encode(issue) + "/events/oldest/"));
  if (!answer.ok() || answer->status != 200) return std::nullopt;
  auto body = json::parse(answer->body);
  if (!body.ok()) return std::nullopt;
  return std::move(body).value();
}

Result<void, std::string> SentryClient::set_issue_status(std::string_view org, std::string_view issue, bool ignored) {
  HttpRequest r =
      get_request(base_, token_, "/api/0/organizations/" + url_encode(org) + "/issues/" + url_encode(issue) + "/");
  // The request was built as a GET; changing the method keeps its address and the authorisation
  // headers.
  r.method = "PUT";
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = json::write(json::Value{{"status", ignored ? "ignored" : "resolvedInNextRelease"}});
  auto answer = sender_(r);
  if (!answer.ok()) return fail(std::move(answer).error().text);
  // 404 is accepted before error_for_status is reached, so "sentry_not_found" does not come from
  // this method. The body of a good answer is not read.
  if (answer->status == 404 || (answer->status >= 200 && answer->status < 300)) return {};
  return fail(error_for_status(*answer, "the issue's status").message());
}

}  // namespace orvane::runner::sentry
