/*
 * Turns the decoded JSON of a commit list into CommitSummary records. read_compare_commits walks
 * the array and pulls each field through the tolerant readers above it, so a missing or mistyped
 * member becomes an empty string or nullopt rather than an error. The commit message is read once
 * and yields both the subject and the cherry-pick source.
 */
#include "github/commits.h"

#include "base/text.h"

namespace qor_stavel {

namespace json = orvane::json;

namespace {

// Returns a reference into value or to one shared static null, so value must outlive the result.
// Handing back null for a non-object lets lookups be chained without checks between them.
const json::Value& member_or_null(const json::Value& value, std::string_view member) {
  static const json::Value null;
  if (!value.is_object()) return null;
  auto it = value.find(member);
  return it == value.end() ? null : *it;
}

bool digits_at(std::string_view s, std::size_t from, std::size_t n) {
  if (from + n > s.size()) return false;
  for (std::size_t i = from; i < from + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// RFC 3339's shape: full date, "T", full time with seconds, then "Z" or an
// offset. toml++ reads the values and checks their ranges.
bool rfc3339_shape(std::string_view s) {
  if (s.size() < 20 || !digits_at(s, 0, 4) || s[4] != '-' || !digits_at(s, 5, 2) || s[7] != '-' ||
      !digits_at(s, 8, 2) || (s[10] != 'T' && s[10] != 't') || !digits_at(s, 11, 2) || s[13] != ':' ||
      !digits_at(s, 14, 2) || s[16] != ':' || !digits_at(s, 17, 2))
    return false;
  // The length check above guarantees index 19 exists: "2024-01-02T03:04:05Z" is exactly 20
  // characters.
  std::size_t i = 19;
  if (s[i] == '.') {
    const std::size_t from = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == from) return false;
  }
  if (i + 1 == s.size() && (s[i] == 'Z' || s[i] == 'z')) return true;
  return i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && digits_at(s, i + 1, 2) && s[i + 3] == ':' &&
         digits_at(s, i + 4, 2);
}

}  // namespace

std::string json_text_or_empty(const json::Value& value, std::string_view member) {
  const json::Value& m = member_or_null(value, member);
  return m.is_string() ? m.get<std::string>() : std::string();
}

std::optional<DateTimeOffset> json_date_time_field(const json::Value& value, std::string_view member) {
  const json::Value& m = member_or_null(value, member);
  if (!m.is_string()) return std::nullopt;
  const auto& text = m.get_ref<const std::string&>();
  if (!rfc3339_shape(text)) return std::nullopt;
  // The text is spliced in unquoted, so the shape check has to come first: it keeps out line
  // breaks, comments and other TOML values.
  toml::parse_result parsed = toml::parse("t = " + text);
  if (!parsed) return std::nullopt;
  const auto* dt = parsed.table()["t"].as_date_time();
  if (!dt || !dt->get().offset) return std::nullopt;
  return dt->get();
}

// The first matching line wins. "(cherry picked from commit abc1234)" gives "abc1234"; fewer than
// 7 digits or a non-hex character moves the search to the next line.
std::optional<std::string> cherry_pick_source(std::string_view message) {
  constexpr std::string_view kOpen = "(cherry picked from commit ";
  std::size_t from = 0;
  while (from <= message.size()) {
    std::size_t end = message.find('\n', from);
    if (end == std::string_view::npos) end = message.size();
    std::string_view line = message.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = orvane::trim_white_space(line);
    if (line.size() > kOpen.size() && line.starts_with(kOpen) && line.back() == ')') {
      const std::string_view digits = line.substr(kOpen.size(), line.size() - kOpen.size() - 1);
      bool hex = digits.size() >= 7;
      for (char c : digits) hex = hex && orvane::hex_value(c) >= 0;
      if (hex) return std::string(digits);
    }
    // When no newline is left, end is the message size, so this steps past it and ends the loop.
    from = end + 1;
  }
  return std::nullopt;
}

std::vector<CommitSummary> read_compare_commits(const json::Array& commits) {
  std::vector<CommitSummary> out;
  out.reserve(commits.size());
  for (const json::Value& element : commits) {
    // An element with nothing usable still adds an entry, keeping the output aligned with the
    // input.
    CommitSummary c;
    c.sha = json_text_or_empty(element, "sha");
    const json::Value& commit = member_or_null(element, "commit");
    const std::string message = json_text_or_empty(commit, "message");
    std::string_view subject = std::string_view(message).substr(0, message.find('\n'));
    // A trailing carriage return is dropped only when a newline followed it.
    if (subject.size() < message.size() && !subject.empty() && subject.back() == '\r') subject.remove_suffix(1);
    c.subject = std::string(subject);
    c.committed_at = json_date_time_field(member_or_null(commit, "committer"), "date");
    c.cherry_picked_from = cherry_pick_source(message);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace qor_stavel
