// Sentry's web API as the issue source job uses it: a project's unresolved
// issues, an issue's oldest event, an issue's status. Refusals are the
// core's sync errors, named by the status alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "base/result.h"
#include "integrations/flag_service.h"
#include "model/sentry_refs.h"

namespace orvane::runner::sentry {

using orvane::sentry::SentryIssue;

// The address: https as given; http only to localhost, 127.0.0.1 or
// [::1] with a numeric port when one is given; else the public service.
std::string sentry_base_url(std::optional<std::string_view> configured);

HttpRequest get_request(std::string_view base, std::string_view token, std::string_view path);
Error error_for_status(const HttpResponse& answer, std::string_view what);
// The value of the event's first tag of this key, when it is a text.
std::optional<std::string> tag_value(const json::Value& event, std::string_view key);

class SentryClient {
 public:
  SentryClient(std::string base, std::string token, HttpSender sender)
      : base_(std::move(base)), token_(std::move(token)), sender_(std::move(sender)) {}

  // The newest 100 unresolved issues, readable ones in the answer's order.
  Result<std::vector<SentryIssue>, std::string> list_unresolved_issues(std::string_view org, std::string_view project);
  // None on any failure.
  std::optional<json::Value> get_oldest_event(std::string_view org, std::string_view issue);
  // "ignored" or "resolvedInNextRelease"; a 404 (the issue is gone) counts as done.
  Result<void, std::string> set_issue_status(std::string_view org, std::string_view issue, bool ignored);

 private:
  std::string base_;
  std::string token_;
  HttpSender sender_;
};

}  // namespace orvane::runner::sentry
