// The commit entries of a GitHub comparison answer, and the small readers
// of GitHub's JSON they use. None of them fails: what is missing or
// malformed gives an empty or unset field.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "base/json.h"

namespace qor_stavel {

// An RFC 3339 date-time with its offset.
using DateTimeOffset = toml::date_time;

struct CommitSummary {
  std::string sha;
  std::string subject;  // the message's first line, not trimmed
  std::optional<DateTimeOffset> committed_at;
  std::optional<std::string> cherry_picked_from;
};

// The member's string; empty when the value is no object, the member is
// missing or not a string.
std::string json_text_or_empty(const orvane::json::Value& value, std::string_view member);
// The member read as an RFC 3339 date-time with an offset; none otherwise.
std::optional<DateTimeOffset> json_date_time_field(const orvane::json::Value& value, std::string_view member);
// The digits of the first line "(cherry picked from commit <7+ hex digits>)"
// of a message, lines trimmed; none when no line has that form.
std::optional<std::string> cherry_pick_source(std::string_view message);

// One entry per element of a comparison's "commits" array, in order.
std::vector<CommitSummary> read_compare_commits(const orvane::json::Array& commits);

}  // namespace qor_stavel
