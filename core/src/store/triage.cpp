// Triage candidates are decided in one batch of facts, and the record of
// decisions is read back from those very facts.
#include "store/triage.h"

#include <algorithm>

#include "base/json_read.h"
#include "base/text.h"
#include "store/retype.h"
#include "store/selections.h"
#include "store/statuses.h"
#include "store/store.h"

namespace orvane {

namespace {

// "triage_reason": the trimmed text; null to clear an earlier one.
void reason_row(const Store& s, std::string_view id, std::optional<std::string_view> reason, Rows& rows) {
  const std::string_view text = reason ? trim_white_space(*reason) : std::string_view();
  if (!text.empty()) {
    rows.emplace_back("triage_reason", json::Value(std::string(text)));
  } else if (s.str_attr(id, "triage_reason")) {
    rows.emplace_back("triage_reason", json::Value());
  }
}

void reason_code_row(const Store& s, std::string_view id, std::optional<RejectReason> code, Rows& rows) {
  if (code) {
    rows.emplace_back("triage_reason_code", json::Value(std::string(json::word(*code))));
  } else if (s.str_attr(id, "triage_reason_code")) {
    rows.emplace_back("triage_reason_code", json::Value());
  }
}

Result<void> require_candidate(const Store& s, std::string_view id) {
  ORV_ASSIGN(const ItemType type, s.require_item(id));
  if (type != ItemType::Triage) return store::invalid("type", "not a triage candidate");
  return {};
}

}  // namespace

Result<void> triage::accept_triage(Store& store, std::string_view id, ItemType type,
                                   std::optional<std::string_view> reason) {
  ORV_TRY(require_candidate(store, id));
  if (type != ItemType::Task && type != ItemType::Ticket && type != ItemType::Bug && type != ItemType::Project)
    return store::invalid("type", "a candidate is accepted as a task, a ticket, a bug or a project");
  ORV_TRY(retype::check_code_type(store, id, type));
  Rows rows;
  rows.emplace_back("type", json::Value(std::string(item_type_text(type))));
  rows.emplace_back("status", json::Value(std::string(statuses::initial_status(type))));
  reason_row(store, id, reason, rows);
  reason_code_row(store, id, std::nullopt, rows);
  return store.in_batch([&] { return store.write(id, std::move(rows)); });
}

Result<void> triage::reject_triage(Store& store, std::string_view id, std::optional<RejectReason> code,
                                   std::optional<std::string_view> reason) {
  ORV_TRY(require_candidate(store, id));
  Rows rows;
  rows.emplace_back("status", json::Value("rejected"));
  reason_row(store, id, reason, rows);
  reason_code_row(store, id, code, rows);
  return store.in_batch([&] { return store.write(id, std::move(rows)); });
}

std::vector<TriageDecision> triage::triage_decisions(const Store& store, std::optional<std::int64_t> since) {
  const FactLog& log = store.log();
  // Each entity once, by the dense number of its text (texts are kept for
  // the process, so their views stay valid), handed over in id order.
  std::vector<std::string_view> met;
  std::vector<bool> seen(Sym::count());
  for (std::size_t i = 0; i < log.size(); ++i) {
    const Fact& f = log.at(i);
    if (f.a.view() != "type" || !f.v.is_string() || f.v.get_ref<const std::string&>() != "triage") continue;
    const std::uint32_t n = f.e.id();
    if (n >= seen.size()) seen.resize(n + 1);
    if (seen[n]) continue;
    seen[n] = true;
    met.push_back(f.e.view());
  }
  std::sort(met.begin(), met.end());
  std::vector<TriageDecision> found =
      selections::triage_decisions(store, std::vector<std::string>(met.begin(), met.end()), since);
  // The ids are unique, so (decided_at, id) orders every pair: the records
  // are sorted by place, then each moved once.
  std::vector<TriageDecision*> order;
  order.reserve(found.size());
  for (TriageDecision& d : found) order.push_back(&d);
  std::sort(order.begin(), order.end(), [](const TriageDecision* a, const TriageDecision* b) {
    return a->decided_at != b->decided_at ? a->decided_at < b->decided_at : a->id < b->id;
  });
  std::vector<TriageDecision> out;
  out.reserve(found.size());
  for (TriageDecision* d : order) out.push_back(std::move(*d));
  return out;
}

}  // namespace orvane
