/*
 * Carries change suggestions, their grouping by item, their statistics and triage decisions to and
 * from JSON, and computes the statistics. Each reader fills a local record and hands it back only
 * once the whole read has passed; each writer uses the same keys as its reader, so the two must
 * change together. The statistics are built from suggestions already in memory, in a single pass
 * for one field and, if asked, one author.
 */
#include "model/suggestions.h"

#include "model/json_extra.h"

namespace orvane {

using json::opt;
using json::req;

Result<SuggestionState> suggestion_state_parse(std::string_view text) {
  if (auto s = json::from_word<SuggestionState>(text)) return *s;
  // The escaped bytes are UTF-8 curly quotes around the refused text. The accepted words are
  // spelled out by hand, so a new state has to be added to this message too.
  return store::invalid("state", "\xE2\x80\x9C" + std::string(text) +
                                     "\xE2\x80\x9D: pending, accepted, refused, withdrawn or replaced");
}

json::JResult<ChangeSuggestion> ChangeSuggestion::read_json(json::In in) {
  ChangeSuggestion s;
  // The key "auto" goes to auto_withdrawal because `auto` is a C++ keyword and cannot name a
  // field; to_json maps it back the same way.
  ORV_TRY(json::read_struct(
      in, "ChangeSuggestion",
      {req("id", s.id), req("item", s.item), req("short_id", s.short_id), req("title", s.title),
       req("field", s.field), req("value", s.value), req("reason", s.reason), req("author", s.author),
       req("suggested_at", s.suggested_at), req("state", s.state), opt("current", s.current),
       opt("decided_by", s.decided_by), opt("decided_at", s.decided_at), opt("decision_reason", s.decision_reason),
       opt("motive", s.motive), opt("auto", s.auto_withdrawal), opt("replaces", s.replaces),
       opt("replaced_by", s.replaced_by)}));
  return s;
}

json::Value ChangeSuggestion::to_json() const {
  return json::ObjectWriter()
      .put("id", id)
      .put("item", item)
      .put("short_id", short_id)
      .put("title", title)
      .put("field", field)
      .put("value", value)
      .put("reason", reason)
      .put("author", author)
      .put("suggested_at", suggested_at)
      .put("state", state)
      .put("current", current)
      .put("decided_by", decided_by)
      .put("decided_at", decided_at)
      .put("decision_reason", decision_reason)
      .put("motive", motive)
      .put("auto", auto_withdrawal)
      .put("replaces", replaces)
      .put("replaced_by", replaced_by)
      .done();
}

json::JResult<ItemSuggestions> ItemSuggestions::read_json(json::In in) {
  ItemSuggestions s;
  ORV_TRY(json::read_struct(in, "ItemSuggestions",
                            {req("item", s.item), req("short_id", s.short_id), req("title", s.title),
                             req("type", s.type), req("status", s.status), req("suggestions", s.suggestions)}));
  return s;
}

json::Value ItemSuggestions::to_json() const {
  return json::ObjectWriter()
      .put("item", item)
      .put("short_id", short_id)
      .put("title", title)
      .put("type", type)
      .put("status", status)
      .put("suggestions", suggestions)
      .done();
}

json::JResult<SuggestionStats> SuggestionStats::read_json(json::In in) {
  SuggestionStats s;
  // The counts are taken as given: nothing here checks that the five states add up to `total` or
  // that the rate agrees with them.
  ORV_TRY(json::read_struct(in, "SuggestionStats",
                            {req("field", s.field), req("total", s.total), req("pending", s.pending),
                             req("accepted", s.accepted), req("refused", s.refused), req("withdrawn", s.withdrawn),
                             req("replaced", s.replaced), opt("acceptance_rate", s.acceptance_rate),
                             req("motives", s.motives)}));
  return s;
}

json::Value SuggestionStats::to_json() const {
  return json::ObjectWriter()
      .put("field", field)
      .put("total", total)
      .put("pending", pending)
      .put("accepted", accepted)
      .put("refused", refused)
      .put("withdrawn", withdrawn)
      .put("replaced", replaced)
      .put("acceptance_rate", acceptance_rate)
      .put("motives", motives)
      .done();
}

// Counts each matching suggestion once in `total` and once under its state. With 2 accepted, 1
// refused, 1 pending and 1 withdrawn, total is 5 and the rate is 2 / 3, since only decided
// suggestions weigh in it.
std::optional<SuggestionStats> suggestion_stats_for_field(const std::vector<ChangeSuggestion>& suggestions,
                                                          std::string_view field,
                                                          std::optional<std::string_view> author) {
  SuggestionStats st;
  st.field = std::string(field);
  for (const ChangeSuggestion& s : suggestions) {
    // Without an author everyone's suggestions count. An empty author is still a filter and
    // matches only suggestions whose author is empty.
    if (s.field != field || (author && s.author != *author)) continue;
    ++st.total;
    // There is no default branch: a state added without its own case would raise `total` but none
    // of the counters.
    switch (s.state) {
      case SuggestionState::Pending: ++st.pending; break;
      case SuggestionState::Accepted: ++st.accepted; break;
      case SuggestionState::Refused:
        ++st.refused;
        // A refusal without a motive is filed under "none", so the counts in `motives` always add
        // up to `refused`.
        ++st.motives[s.motive ? std::string(json::word(*s.motive)) : std::string("none")];
        break;
      case SuggestionState::Withdrawn: ++st.withdrawn; break;
      case SuggestionState::Replaced: ++st.replaced; break;
    }
  }
  // No match gives no record at all, which sets it apart from a field whose suggestions are all
  // still pending.
  if (st.total == 0) return std::nullopt;
  // The guard avoids 0 / 0, leaving the rate unset while nothing is accepted or refused. The casts
  // keep the fraction: 3 accepted and 1 refused give 0.75.
  if (st.accepted + st.refused > 0)
    st.acceptance_rate = static_cast<double>(st.accepted) / static_cast<double>(st.accepted + st.refused);
  return st;
}

json::JResult<TriageDecision> TriageDecision::read_json(json::In in) {
  TriageDecision d;
  // A decision may come without source_url, reason or reason_code; the other eight keys are bound
  // as required.
  ORV_TRY(json::read_struct(
      in, "TriageDecision",
      {req("id", d.id), req("short_id", d.short_id), req("title", d.title), req("source", d.source),
       opt("source_url", d.source_url), req("outcome", d.outcome), req("type", d.type), opt("reason", d.reason),
       opt("reason_code", d.reason_code), req("decided_at", d.decided_at), req("decided_by", d.decided_by)}));
  return d;
}

json::Value TriageDecision::to_json() const {
  return json::ObjectWriter()
      .put("id", id)
      .put("short_id", short_id)
      .put("title", title)
      .put("source", source)
      .put("source_url", source_url)
      .put("outcome", outcome)
      .put("type", type)
      .put("reason", reason)
      .put("reason_code", reason_code)
      .put("decided_at", decided_at)
      .put("decided_by", decided_by)
      .done();
}

}  // namespace orvane
