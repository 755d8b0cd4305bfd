/*
 * Parses the markers that carry release state in comments and descriptions, and builds angle and
 * finding rows from them. A marker's words are cut into key and value by words_of, and word then
 * treats an empty value like a missing one, so neither can match a candidate or scope.
 * decision_mark reads a decision, and decision_applies settles whether it concerns a given
 * candidate. No state is kept between calls.
 */
#include "store/releases/release_readers.h"

#include "base/text.h"
#include "model/release_notes.h"

namespace orvane::store::releases {

namespace {

constexpr std::string_view kHidden = "<!-- qor-stavel:";

// "verdict=go tag=a=b x" gives verdict "go" and tag "a=b", and drops "x". When a key comes twice
// the last value stays.
MarkerFields words_of(std::string_view words) {
  MarkerFields out;
  for (std::string_view w : text_words(words)) {
    const std::size_t eq = w.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    out[std::string(w.substr(0, eq))] = std::string(w.substr(eq + 1));
  }
  return out;
}

std::optional<std::string> word(const MarkerFields& f, const char* key) {
  const auto it = f.find(key);
  if (it == f.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// The bot line's words; a line marker is never the text's first line.
std::optional<MarkerFields> bot_line(std::string_view text, std::string_view name) {
  return marker_fields(text, name);
}

}  // namespace

std::optional<MarkerFields> hidden_marker(std::string_view text, std::string_view name) {
  const std::string head = std::string(kHidden) + std::string(name);
  // The search goes on after a mismatch, because the name may first turn up as the start of a
  // longer one.
  for (std::size_t at = text.find(head); at != std::string_view::npos; at = text.find(head, at + 1)) {
    std::string_view rest = text.substr(at + head.size());
    // "verdict" is not "verdict-invalid".
    if (!rest.starts_with(" ") && !rest.starts_with("-->")) continue;
    const std::size_t end = rest.find("-->");
    // With no "-->" after this point a later marker could not be closed either, so the search
    // ends.
    if (end == std::string_view::npos) return std::nullopt;
    return words_of(rest.substr(0, end));
  }
  return std::nullopt;
}

std::optional<MarkerFields> marked_comment(std::string_view text, std::string_view name,
                                           std::string_view candidate) {
  auto m = hidden_marker(text, name);
  // The text must carry both the hidden marker and the line of the same name, and it is the hidden
  // marker that must name the candidate.
  if (!m || !bot_line(text, name) || word(*m, "candidate") != std::optional<std::string>(candidate))
    return std::nullopt;
  return m;
}

std::optional<NoteProblem> ticket_note_problem(const Item& ticket) {
  return release::note_problem(release::release_note_of(ticket.description));
}

std::optional<std::string> candidate_tag(std::string_view text) {
  const auto line = bot_line(text, "candidate");
  return line ? word(*line, "tag") : std::nullopt;
}

bool is_step_of(const Item& item, std::string_view scope) {
  // Either tie is enough: a marker in the description with this scope, or the item's own release
  // step.
  if (has_marker(item.description, "angle", "scope", scope) ||
      has_marker(item.description, "consolidation", "scope", scope))
    return true;
  return item.release_step && item.release_step->candidate == scope;
}

std::optional<CandidateAngle> angle_row(const Item& item, std::string_view scope, const std::string& state,
                                        bool done, const std::vector<FindingDecision>& decisions,
                                        const std::optional<AngleVerdict>& agent) {
  const auto line = bot_line(item.description, "angle");
  if (!line || word(*line, "scope") != std::optional<std::string>(scope)) return std::nullopt;
  CandidateAngle row;
  row.angle = word(*line, "angle").value_or("");
  row.item = item.id;
  row.state = state;
  bool accepted = false, blocks = false;
  for (const FindingDecision& d : decisions) {
    // Rejected findings and those of other angles add nothing to the counts or the verdict.
    if (d.angle != row.angle || d.decision != "accepted") continue;
    accepted = true;
    blocks = blocks || d.blocking;
    ++(d.blocking ? row.blocking : row.non_blocking);
  }
  // Accepted findings outrank the agent's verdict. A finished step with one blocking and two other
  // accepted findings is "hold" with counts 1 and 2. Before the step is done the counts show but
  // there is no verdict, and the agent's is not used either.
  if (done && accepted) {
    row.verdict = blocks ? "hold" : "go";
  } else if (!accepted && agent) {
    row.verdict = agent->verdict;
    row.blocking = agent->blocking;
    row.non_blocking = agent->non_blocking;
  }
  // Must follow the choice above, since unread means that neither source gave a verdict.
  row.report_unread = !row.verdict;
  for (const WebLink& l : item.web_links)
    if (l.url.find("/pull/") != std::string::npos) {
      row.pr_url = l.url;
      break;
    }
  return row;
}

std::optional<std::string> verdict_comment(std::string_view text, std::string_view candidate,
                                           std::string_view latest) {
  const auto m = hidden_marker(text, "verdict");
  // The hidden marker alone is not enough: "orvane:verdict " must also stand somewhere in the
  // text.
  if (!m || text.find("orvane:verdict ") == std::string_view::npos) return std::nullopt;
  const auto verdict = word(*m, "verdict");
  if (verdict != std::optional<std::string>("go") && verdict != std::optional<std::string>("no-go"))
    return std::nullopt;
  // A verdict that names no candidate speaks for the latest one, so it gives nothing when an
  // earlier candidate is asked for.
  const std::string named = word(*m, "candidate").value_or(std::string(latest));
  if (named != candidate) return std::nullopt;
  return verdict;
}

std::optional<DecisionMark> decision_mark(std::string_view text) {
  const std::string head = std::string(kHidden) + "decision ";
  const std::size_t at = text.find(head);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(at + head.size());
  const std::size_t end = rest.find("-->");
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view body = rest.substr(0, end);
  const MarkerFields m = words_of(body);
  DecisionMark mark;
  if (auto d = word(m, "decision")) mark.decision = *d;
  // A "decision=" field wins; without one, the first bare "accepted" or "rejected" is taken. A
  // field with another value is not replaced by a bare word and makes the mark unreadable.
  for (std::string_view w : text_words(body))
    if (mark.decision.empty() && (w == "accepted" || w == "rejected")) mark.decision = std::string(w);
  if (mark.decision != "accepted" && mark.decision != "rejected") return std::nullopt;
  mark.candidate = word(m, "candidate");
  mark.ticket = word(m, "ticket");
  return mark;
}

bool decision_applies(const DecisionMark& mark, std::string_view candidate, std::int64_t at,
                      std::optional<std::int64_t> from, std::optional<std::int64_t> until) {
  // A named candidate settles it and the time is ignored. Otherwise, from 100 until 200, a comment
  // at 100 applies and one at 200 does not; a missing bound leaves that side open.
  if (mark.candidate) return *mark.candidate == candidate;
  return (!from || at >= *from) && (!until || at < *until);
}

std::optional<FindingDecision> finding_row(const Item& item, std::string_view candidate, std::string_view status) {
  const auto line = bot_line(item.description, "finding");
  if (!line || word(*line, "candidate") != std::optional<std::string>(candidate)) return std::nullopt;
  FindingDecision d;
  d.angle = word(*line, "angle").value_or("");
  // The item's own id stands in, so that the finding has one to be shown and sorted by.
  d.id = word(*line, "id").value_or(item.id);
  d.summary = item.title;
  // Only the exact word "true" blocks; a missing or different value does not.
  d.blocking = word(*line, "blocking") == std::optional<std::string>("true");
  // A finding counts as accepted unless its item was cancelled, so it needs no comment to weigh on
  // the verdict.
  d.decision = status == "cancel" ? "rejected" : "accepted";
  return d;
}

}  // namespace orvane::store::releases
