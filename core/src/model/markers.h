// The hidden markers the delivery process leaves in comments, bodies and
// descriptions: a comment "<!-- qor-stavel:<kind> key=value … -->" or a
// line "qor-stavel:<kind> key=value …" (never a text's first line), and
// the readers of their attributes. Plain scans, never a pattern.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// A GitHub comment as the verdict readers need it.
struct GhComment {
  std::string id;
  std::string body;
};

namespace qa_verdict {

// An attribute of the comment marker `prefix` that opens the text (after
// white space); none when unclosed, absent or empty.
std::optional<std::string> marker_field(std::string_view text, std::string_view prefix, std::string_view key);
// The errors of the newest verdict-invalid comment for the candidate.
std::optional<std::vector<std::string>> invalid_errors(const std::vector<GhComment>& comments,
                                                       std::string_view candidate);
// The reason of the newest verdict-ignored comment for the candidate and
// the verdict comment; one without a reason lets an older one speak.
std::optional<std::string> ignored_reason(const std::vector<GhComment>& comments, std::string_view candidate,
                                          std::string_view comment_id);

}  // namespace qa_verdict

// The text opens with a verdict marker ("<!-- qor-stavel:verdict ", the
// space included, so the other verdict kinds are not taken for one).
bool is_verdict_marker(std::string_view text);

namespace store::releases {

using MarkerFields = std::map<std::string, std::string>;
// The attributes of the first marker of the kind in either form, or in
// inline code; a repeated key keeps its last value.
std::optional<MarkerFields> any_marker(std::string_view text, std::string_view kind);
// The attributes of the first line marker of the kind.
std::optional<MarkerFields> marker_fields(std::string_view text, std::string_view kind);
// Some line marker of the kind holds key=value, the value compared whole
// (rc.1 is not rc.10).
bool has_marker(std::string_view text, std::string_view kind, std::string_view key, std::string_view value);
// The comma-separated parts, empty ones dropped, untrimmed.
std::vector<std::string> csv(const std::optional<std::string>& value);

}  // namespace store::releases
}  // namespace orvane
