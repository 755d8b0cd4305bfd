// The small readers the release view applies to release items, tickets and
// comments: each reads one text (or item) and yields something or nothing.
// A hidden marker is "<!-- qor-stavel:<name> key=value … -->" anywhere in a
// text; a bot line is a line "qor-stavel:<name> key=value …" that follows a
// newline. Plain scans, never a pattern.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/item.h"
#include "model/markers.h"
#include "model/release_view.h"

namespace orvane::store::releases {

// The words of the first hidden marker of the name; none when it is not
// closed by "-->".
std::optional<MarkerFields> hidden_marker(std::string_view text, std::string_view name);

// A comment with the hidden marker of the name and its bot line, whose
// marker names the candidate: the marker's words.
std::optional<MarkerFields> marked_comment(std::string_view text, std::string_view name,
                                           std::string_view candidate);

// The ticket's release-note problem, when its note has one.
std::optional<NoteProblem> ticket_note_problem(const Item& ticket);

// The "tag" of the text's bot line "candidate".
std::optional<std::string> candidate_tag(std::string_view text);

// The item belongs to the scope: its "angle" or "consolidation" bot line
// has scope=<scope>, or it is a release step listed for that candidate.
bool is_step_of(const Item& item, std::string_view scope);

// An angle's agent verdict, as the angle row needs it.
struct AngleVerdict {
  std::string verdict;
  std::uint32_t blocking = 0;
  std::uint32_t non_blocking = 0;
};

// The row of an angle item of the scope: its "angle" bot line; once the
// item is done with findings accepted for the angle, "hold" when one of
// them blocks and "go" otherwise; else the agent verdict's. `state` is the
// item's status word and `done` whether its phase is done.
std::optional<CandidateAngle> angle_row(const Item& item, std::string_view scope, const std::string& state,
                                        bool done, const std::vector<FindingDecision>& decisions,
                                        const std::optional<AngleVerdict>& agent);

// A verdict comment: the hidden marker "verdict" with "orvane:verdict " in
// the text; its "verdict" word ("go" or "no-go") when its "candidate" word
// (the latest candidate when absent) is the candidate.
std::optional<std::string> verdict_comment(std::string_view text, std::string_view candidate,
                                           std::string_view latest);

// A finding decision: the hidden marker "decision" with "accepted" or
// "rejected" (as its "decision" word or a bare word).
struct DecisionMark {
  std::string decision;
  std::optional<std::string> candidate;
  std::optional<std::string> ticket;
};
std::optional<DecisionMark> decision_mark(std::string_view text);
// Whether it applies to the candidate: by the named candidate, else by
// the comment's time within [from, until) of the candidate.
bool decision_applies(const DecisionMark& mark, std::string_view candidate, std::int64_t at,
                      std::optional<std::int64_t> from, std::optional<std::int64_t> until);

// A finding item's row for the candidate: its "finding" bot line's angle,
// id (the item's id when absent) and blocking word, its title, and
// "rejected" for the status "cancel", else "accepted".
std::optional<FindingDecision> finding_row(const Item& item, std::string_view candidate, std::string_view status);

}  // namespace orvane::store::releases
