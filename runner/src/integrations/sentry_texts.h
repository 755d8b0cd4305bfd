// The texts the Sentry job writes: a triage candidate's fields from an
// issue and its oldest event, and the comment of an issue that came back.
// Texts from Sentry go into Markdown: code spans are fenced longer than
// any run of backquotes inside, and only an http(s) permalink is a link.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "model/enums.h"
#include "model/sentry_refs.h"

namespace orvane::runner::sentry {

struct CandidateFields {
  std::string title;
  std::string description;
  Priority priority = Priority::Low;
  std::string source;
  std::string source_url;
};

CandidateFields candidate_fields(const orvane::sentry::SentryIssue& issue, const std::optional<json::Value>& event);
std::string came_back_comment(const orvane::sentry::SentryIssue& issue, bool reopened);

}  // namespace orvane::runner::sentry
