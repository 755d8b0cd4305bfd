/*
 * Reads findings, decisions, verdicts and waiting reasons out of the markers in item descriptions
 * and comments. qa_verdict_panel joins several of these: it finds the step's candidate, then has
 * finding_decisions go through the release's children with bridge services as the deciders. The
 * other readers stand alone and return nothing when the text lacks the expected form. Those that
 * take a bare text or comment do not look at its author, so that check belongs to the caller.
 */
#include "store/releases/release_panel.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <tuple>

#include "base/text.h"
#include "model/json_extra.h"
#include "model/line_scan.h"
#include "model/markers.h"
#include "store/delivery/markers.h"
#include "store/people/participants.h"
#include "store/reads.h"
#include "store/releases/release_readers.h"
#include "store/items/status.h"

namespace orvane::release_views {

namespace {

constexpr std::string_view kVerdict = "<!-- qor-stavel:verdict ";
constexpr std::array<std::string_view, 5> kWaitingKinds = {"qa-escalation", "escalation", "stagnation", "stuck-pr",
                                                           "blind-pass"};

// The text after the marker that opens it, trimmed.
std::string_view after_marker(std::string_view text) {
  const std::string_view t = line_scan::trim_start(text);
  // A marker that is never closed gives an empty text, so its own words are not taken for a
  // reason.
  const std::size_t end = t.find("-->");
  return trim_white_space(end == std::string_view::npos ? std::string_view() : t.substr(end + 3));
}

// Makes an empty value count as missing, so that "by=" reads the same as no "by" at all.
std::optional<std::string> present(std::optional<std::string> v) {
  if (v && v->empty()) return std::nullopt;
  return v;
}

}  // namespace

json::Value QaVerdictPanel::to_json() const {
  return json::ObjectWriter()
      .put("item", item)
      .put("candidate", candidate)
      .put("request", request ? request->to_json() : json::Value(nullptr))
      .put("findings", findings)
      .done();
}

Result<QaVerdictPanel> qa_verdict_panel(const Store& store, std::string_view item) {
  ORV_ASSIGN(const Item step, store.get_item(item));
  QaVerdictPanel panel;
  panel.item = step.id;
  // The step's own record comes first; the "consolidation" marker is read only when the item has
  // no such record. If neither gives a candidate, the panel has no findings.
  if (step.release_step)
    panel.candidate = step.release_step->candidate;
  else if (auto m = store::releases::marker_fields(step.description, "consolidation"); m && m->count("scope"))
    panel.candidate = m->at("scope");
  std::vector<VerdictRequestRow> requests = release_requests::qa_verdict_requests(store, step.id);
  if (!requests.empty()) panel.request = std::move(requests.front());
  // A step outside a release, or one whose release no longer reads, offers none.
  if (auto release = reads::str_attr(store, step.id, "parent"); release && !panel.candidate.empty())
    if (auto children = release_requests::release_children(store, *release); children.ok())
      panel.findings = finding_decisions(store, *children, panel.candidate,
                                         [&](std::string_view who) { return participants::is_bridge_service(store, who); });
  return panel;
}

bool bridge_wrote_description(const Store& store, std::string_view item) {
  return store::bridge_wrote_description(store, item);
}

std::string qa_state(const Store& store, std::string_view item) {
  return status::status_group(store, item) == StatusGroup::Closed ? "done" : "open";
}

std::pair<std::string, std::uint64_t> finding_rank(std::string_view id) {
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  // "F-QA-12" becomes ("F-QA", 12), so "F-QA-2" sorts before it by number, not by characters.
  const std::size_t dash = id.rfind('-');
  if (dash == std::string_view::npos) return {std::string(id), kLast};
  const std::string_view digits = id.substr(dash + 1);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // from_chars stops at the first character that is no digit, so reaching the end is checked as
  // well: "F-3a" ranks last, not as 3. A number too large for 64 bits ranks last too.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) n = kLast;
  return {std::string(id.substr(0, dash)), n};
}

std::vector<FindingDecision> finding_decisions(const Store& store, const std::vector<Item>& items,
                                               std::string_view candidate,
                                               const std::function<bool(std::string_view)>& decider,
                                               std::optional<std::int64_t> from, std::optional<std::int64_t> until) {
  std::vector<FindingDecision> out;
  for (const Item& it : items) {
    // The row arrives with a decision taken from the item's status; a comment found below replaces
    // it.
    auto row = store::releases::finding_row(it, candidate, status::status_of(store, it.id));
    if (!row || !bridge_wrote_description(store, it.id)) continue;
    FindingDecision d = std::move(*row);
    // The newest decision a decider wrote that applies to this candidate.
    for (auto c = it.comments.rbegin(); c != it.comments.rend(); ++c) {
      if (c->kind != CommentKind::Comment || c->withdrawn || !decider(c->author)) continue;
      const auto mark = store::releases::decision_mark(c->text);
      // A mark that does not apply is passed over and the search goes on, so an older decision for
      // this candidate can still count.
      if (!mark || !store::releases::decision_applies(*mark, candidate, c->timestamp, from, until)) continue;
      // Overrides the status in both directions: an "accepted" comment also wins over a cancelled
      // item.
      d.decision = mark->decision;
      const std::string_view reason = after_marker(c->text);
      if (!reason.empty()) d.reason = std::string(reason);
      d.ticket = mark->ticket;
      break;
    }
    out.push_back(std::move(d));
  }
  std::sort(out.begin(), out.end(), [](const FindingDecision& a, const FindingDecision& b) {
    // false sorts before true, so the negation puts blocking findings first.
    return std::make_tuple(!a.blocking, std::string_view(a.angle), finding_rank(a.id)) <
           std::make_tuple(!b.blocking, std::string_view(b.angle), finding_rank(b.id));
  });
  return out;
}

const Comment* given_verdict(const std::vector<const Comment*>& comments, std::string_view candidate, bool is_last,
                             const std::function<bool(std::string_view)>& giver) {
  // Walks from the end because the newest comes last. The pointer returned is one of the caller's,
  // valid only as long as that comment.
  for (auto it = comments.rbegin(); it != comments.rend(); ++it) {
    const Comment& c = **it;
    if (!is_verdict_marker(c.text) || !giver(c.author)) continue;
    const auto named = qa_verdict::marker_field(c.text, kVerdict, "candidate");
    // A verdict that names another candidate is skipped, even when this candidate is the last.
    if (named ? *named == candidate : is_last) return &c;
  }
  return nullptr;
}

std::optional<std::string> block_verdict(std::string_view body) {
  const std::size_t open = body.find("```json");
  if (open == std::string_view::npos) return std::nullopt;
  // Skips the seven characters of the opening fence. Only the first block is tried: if it does not
  // parse, a later one is not looked at.
  const std::string_view rest = body.substr(open + 7);
  const std::size_t close = rest.find("```");
  if (close == std::string_view::npos) return std::nullopt;
  auto v = json::parse(rest.substr(0, close));
  if (!v.ok() || !v.value().is_object()) return std::nullopt;
  const auto it = v.value().find("verdict");
  if (it == v.value().end() || !it->is_string()) return std::nullopt;
  std::string word = ascii_lower(it->get_ref<const std::string&>());
  if (word != "go" && word != "hold") return std::nullopt;
  return word;
}

std::optional<CandidateFacts> candidate_facts(std::string_view text, std::string_view candidate) {
  // candidate_tag reads the same "candidate" line, so a match here guarantees that the line below
  // has a value. The lambda dereferences it without a check and relies on this order.
  if (store::releases::candidate_tag(text) != std::optional<std::string>(candidate)) return std::nullopt;
  const auto line = store::releases::marker_fields(text, "candidate");
  const auto word = [&](const char* key) -> std::optional<std::string> {
    return line->count(key) ? present(line->at(key)) : std::nullopt;
  };
  CandidateFacts f;
  f.change_class = word("class");
  f.paths = store::releases::csv(word("paths"));
  f.angles_offered = store::releases::csv(word("angles"));
  // The reason stands in a marker of its own within the same text.
  if (auto none = store::releases::marker_fields(text, "no-qa-angle"); none && none->count("reason"))
    f.no_angle_reason = present(none->at("reason"));
  return f;
}

std::optional<WaitingReason> waiting_reason(const Comment& comment) {
  for (std::string_view kind : kWaitingKinds) {
    // The closing space is part of the prefix, so a longer kind that begins with the same letters
    // does not match.
    const std::string prefix = "<!-- qor-stavel:" + std::string(kind) + " ";
    const std::string_view t = line_scan::trim_start(comment.text);
    if (!t.starts_with(prefix)) continue;
    const std::size_t end = t.find("-->");
    if (end == std::string_view::npos) return std::nullopt;
    WaitingReason r;
    r.kind = std::string(kind);
    r.comment = comment.id;
    // The prefix ends in a space and holds no "-->", so the end found cannot lie inside it and the
    // subtraction cannot wrap.
    for (std::string_view w : text_words(t.substr(prefix.size(), end - prefix.size()))) {
      const std::size_t eq = w.find('=');
      // Words without a key are dropped. The split is at the first "=", so "note=a=b" keeps "a=b"
      // as its value.
      if (eq == std::string_view::npos || eq == 0) continue;
      const std::string key(w.substr(0, eq));
      std::string value(w.substr(eq + 1));
      if (key == "candidate")
        r.candidate = present(std::move(value));
      else if (key == "by")
        r.by = present(std::move(value));
      else
        r.fields[key] = std::move(value);
    }
    return r;
  }
  return std::nullopt;
}

}  // namespace orvane::release_views
