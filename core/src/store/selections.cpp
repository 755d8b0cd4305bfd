/*
 * Turns stored facts and plain text into short lists and yes/no answers for larger operations. The
 * triage and focus selections read the store through a const reference and copy what they find
 * into their results. The note, run, check and path functions work on their arguments alone, so
 * they need no store. Nothing here keeps state between calls, and the functions can be called in
 * any order.
 */
#include "store/selections.h"

#include <algorithm>

#include "base/json_read.h"
#include "base/text.h"
#include "store/items/projects.h"
#include "store/reads.h"
#include "store/store.h"
#include "store/entities.h"
#include "store/items/status.h"

namespace orvane::selections {
namespace {

using View = std::string_view;

bool is_trim_char(char32_t c) { return is_white_space(c) || c == '*' || c == '-' || c == '_'; }

// Folds an empty string into no value, so a decision's link or reason is either absent or has text
// in it.
std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// Moves both ends inwards by whole scalars, so a multi-byte white space character is dropped
// entire and no other character is cut in half. Text made up only of trimmed characters gives an
// empty view. The result points into `s` and must not outlive it.
View trim_with(View s, bool (*test)(char32_t)) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t j = b;
    // next_scalar moves j past the scalar it reads; b follows only once the test has passed, so
    // the first character to keep stays in the view.
    if (!test(next_scalar(s, j))) break;
    b = j;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Step back over one scalar: continuation bytes are 10xxxxxx.
    std::size_t k = e - 1;
    while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    std::size_t j = k;
    if (!test(next_scalar(s, j))) break;
    e = k;
  }
  return s.substr(b, e - b);
}

}  // namespace

std::vector<TriageDecision> triage_decisions(const Store& store, std::vector<std::string> ids,
                                             std::optional<std::int64_t> since) {
  // Callers mostly hand them sorted already.
  if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
  std::vector<TriageDecision> out;
  out.reserve(ids.size());
  auto idx = store.index();
  for (const std::string& id : ids) {
    if (!entities::is_item(store, id) || entities::is_deleted(store, id)) continue;
    const ItemType type = entities::type_of(store, id);
    const Fact* deciding = nullptr;
    std::string outcome;
    if (type == ItemType::Triage) {
      // A candidate still of type Triage counts as decided only when rejected; in any other status
      // it is passed over.
      if (status::status_of(store, id) != "rejected") continue;
      outcome = "rejected";
      deciding = store.log().winner(id, "status");
    } else {
      // Any live item of another type is taken as accepted, dated by its winning type fact. The
      // ids must therefore be those of candidates, as an item that never was one would be listed
      // too.
      outcome = "accepted";
      deciding = store.log().winner(id, "type");
    }
    // The bound is inclusive: with `since` 1000, a decision at 1000 stays and one at 999 is
    // dropped.
    if (!deciding || (since && deciding->ts < *since)) continue;
    // The few fields of the record, read as the item's build reads them:
    // building every decided candidate whole is most of a listing's time.
    TriageDecision d;
    d.id = id;
    d.short_id = projects::short_id(store, *idx, id);
    d.title = reads::str_attr(store, id, "title").value_or("");
    d.type = type;
    d.source = reads::str_attr(store, id, "source").value_or("");
    d.source_url = non_empty(reads::str_attr(store, id, "source_url"));
    d.outcome = outcome;
    d.reason = non_empty(reads::str_attr(store, id, "triage_reason"));
    if (auto c = reads::str_view(store, id, "triage_reason_code")) d.reason_code = json::from_word<RejectReason>(*c);
    d.decided_at = deciding->ts;
    d.decided_by = deciding->by;
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<std::tuple<std::int64_t, std::string, std::uint64_t, std::string>> focus_shown(
    const Store& store, std::string_view session) {
  std::vector<std::tuple<std::int64_t, std::string, std::uint64_t, std::string>> out;
  for (const auto& af : store.log().attrs_with_prefix("focus", "shown/")) {
    if (af.attr.substr(0, 6) != "shown/") break;
    if (!af.fact.v.is_string() || af.fact.v.get_ref<const std::string&>() != session) continue;
    // The first 6 characters are the prefix, so "shown/ab" yields the item "ab".
    out.emplace_back(af.fact.ts, af.fact.dev, af.fact.seq, std::string(af.attr.substr(6)));
  }
  return out;
}

std::vector<std::string> internal_note_lines(std::string_view text) {
  std::vector<std::string> out;
  for (View line : text_lines(text)) {
    View t = trim_with(line, is_trim_char);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

std::optional<std::string> first_line(std::string_view text) {
  for (View line : text_lines(text)) {
    View t = trim_white_space(line);
    if (!t.empty()) return std::string(t);
  }
  return std::nullopt;
}

bool publication_run(const RunFields& run, std::string_view tag, const std::optional<std::string>& release_branch,
                     std::string_view commit) {
  if (run.head_branch == tag) return true;
  if (run.event != "workflow_dispatch") return false;
  // A hand-dispatched run from "main" counts at once. One from "release/2.1" still has to match
  // the release branch or the commit.
  if (View(run.head_branch).substr(0, 8) != "release/") return true;
  if (release_branch && *release_branch == run.head_branch) return true;
  // Without the emptiness test, an unknown commit would match a run that has no head_sha.
  return !commit.empty() && commit == run.head_sha;
}

bool run_of_job(const RunFields& run, std::string_view job_file) {
  const auto slash = run.path.rfind('/');
  View file = slash == std::string::npos ? View(run.path) : View(run.path).substr(slash + 1);
  return file == job_file;
}

bool check_of_step(std::string_view check_name, int wanted, const std::function<int(std::string_view)>& step_of) {
  constexpr int kDoctor = 4;
  // For the doctor step the check's name is never looked up, so step_of is not called.
  return wanted == kDoctor || step_of(check_name) == wanted;
}

// Dots, slashes and all bytes of non-ASCII characters count as bad, so "a.b" returns true at the
// dot. An empty segment returns false.
bool bad_ticket_segment(std::string_view segment) {
  for (char ch : segment) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return true;
  }
  return false;
}

}  // namespace orvane::selections
