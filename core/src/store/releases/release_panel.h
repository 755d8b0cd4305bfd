// The readers the release view applies to the release's step items and
// comments: the QA verdict panel of a consolidation step, the finding
// decisions of a candidate, the comment that gives a candidate's verdict,
// the facts the bridge wrote about a candidate and why the cycle waits.
// Markers count only from the writers who may set them (docs/release-model.md).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/item.h"
#include "model/release_view.h"
#include "store/releases/release_requests.h"
#include "store/store.h"

namespace orvane::release_views {

// The QA verdict panel of a consolidation step: its candidate, the newest
// verdict request a person made on it, and the findings of the candidate
// the bridge filed under the release, to be judged one by one.
struct QaVerdictPanel {
  std::string item;
  std::string candidate;
  std::optional<VerdictRequestRow> request;
  std::vector<FindingDecision> findings;

  json::Value to_json() const;
};

// Fails with the item lookup's error when the step is missing.
Result<QaVerdictPanel> qa_verdict_panel(const Store& store, std::string_view item);

// The item's description was written by the delivery bridge: only then do
// the markers in it count.
bool bridge_wrote_description(const Store& store, std::string_view item);

// "done" once the step is closed, "open" before.
std::string qa_state(const Store& store, std::string_view item);

// A finding id as it sorts: the text before its last "-", then the number
// after it (a missing or unreadable number sorts last).
std::pair<std::string, std::uint64_t> finding_rank(std::string_view id);

// The candidate's findings among the items: bridge-written items with the
// "finding" line for it, each decided by its status ("cancel" rejects) or by
// the newest "decision" comment a decider wrote on it that applies to the
// candidate (named, else written within [from, until)). Blocking first,
// then angle, then finding rank.
std::vector<FindingDecision> finding_decisions(const Store& store, const std::vector<Item>& items,
                                               std::string_view candidate,
                                               const std::function<bool(std::string_view)>& decider,
                                               std::optional<std::int64_t> from = std::nullopt,
                                               std::optional<std::int64_t> until = std::nullopt);

// Among the comments (oldest first), the newest verdict comment of a giver
// for the candidate; one without a candidate word speaks for the last one.
const Comment* given_verdict(const std::vector<const Comment*>& comments, std::string_view candidate, bool is_last,
                             const std::function<bool(std::string_view)>& giver);

// The "verdict" of the text's first ```json block, lower-cased, when it is
// "go" or "hold".
std::optional<std::string> block_verdict(std::string_view body);

// What a bridge comment's "candidate" line says of the candidate.
std::optional<CandidateFacts> candidate_facts(std::string_view text, std::string_view candidate);

// A bridge comment that says why the cycle waits: it opens with the hidden
// marker of a waiting kind.
std::optional<WaitingReason> waiting_reason(const Comment& comment);

}  // namespace orvane::release_views
