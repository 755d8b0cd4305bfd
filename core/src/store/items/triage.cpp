// Triage candidates are decided in one batch of facts, and the record of
// decisions is read back from those very facts.
#include "store/items/triage.h"

#include <algorithm>

#include "base/parallel.h"
#include "base/json_read.h"
#include "base/text.h"
#include "store/items/projects.h"
#include "store/items/retype.h"
#include "store/reads.h"
#include "store/statuses.h"
#include "store/store.h"
#include "store/entities.h"

namespace orvane {

namespace {

// "triage_reason": the trimmed text; null to clear an earlier one.
void reason_row(const Store& s, std::string_view id, std::optional<std::string_view> reason, Rows& rows) {
  // A missing reason and one of blanks alone both end up as empty text, so "  " is treated as no
  // reason given.
  const std::string_view text = reason ? trim_white_space(*reason) : std::string_view();
  if (!text.empty()) {
    rows.emplace_back("triage_reason", json::Value(std::string(text)));
  } else if (reads::str_attr(s, id, "triage_reason")) {
    // The null row is written only when a text is stored, so a candidate without an earlier reason
    // gets no needless fact.
    rows.emplace_back("triage_reason", json::Value());
  }
}

void reason_code_row(const Store& s, std::string_view id, std::optional<RejectReason> code, Rows& rows) {
  if (code) {
    rows.emplace_back("triage_reason_code", json::Value(std::string(json::word(*code))));
  } else if (reads::str_attr(s, id, "triage_reason_code")) {
    rows.emplace_back("triage_reason_code", json::Value());
  }
}

Result<void> require_candidate(const Store& s, std::string_view id) {
  ORV_ASSIGN(const ItemType type, entities::require_item(s, id));
  // An accepted candidate has lost the triage type, so a second decision on it is refused here. A
  // rejected one keeps the type and can still be accepted, or rejected again with another reason.
  if (type != ItemType::Triage) return store::invalid("type", "not a triage candidate");
  return {};
}

}  // namespace

Result<void> triage::accept_triage(Store& store, std::string_view id, ItemType type,
                                   std::optional<std::string_view> reason) {
  ORV_TRY(require_candidate(store, id));
  if (type != ItemType::Task && type != ItemType::Ticket && type != ItemType::Bug && type != ItemType::Project)
    return store::invalid("type", "a candidate is accepted as a task, a ticket, a bug or a project");
  // The placement rule is called directly, since retype::check_change refuses every change away
  // from triage and would turn down each acceptance.
  ORV_TRY(retype::check_code_type(store, id, type));
  Rows rows;
  rows.emplace_back("type", json::Value(std::string(item_type_text(type))));
  // The candidate's status belongs to the triage table, so the new type starts at its own initial
  // status in the same write.
  rows.emplace_back("status", json::Value(std::string(statuses::initial_status(type))));
  reason_row(store, id, reason, rows);
  // No code is passed on acceptance, which clears the one left by an earlier rejection.
  reason_code_row(store, id, std::nullopt, rows);
  return store.in_batch([&] { return store.write(id, std::move(rows)); });
}

Result<void> triage::reject_triage(Store& store, std::string_view id, std::optional<RejectReason> code,
                                   std::optional<std::string_view> reason) {
  ORV_TRY(require_candidate(store, id));
  Rows rows;
  // The type is left at triage on purpose of the record: decision_of recognises a rejection by
  // that type together with this status.
  rows.emplace_back("status", json::Value("rejected"));
  reason_row(store, id, reason, rows);
  reason_code_row(store, id, code, rows);
  return store.in_batch([&] { return store.write(id, std::move(rows)); });
}

namespace {

// A missing fact, a value that is not a string and an empty string all read as none, so the
// optional fields of the record never hold an empty text.
std::optional<std::string> non_empty_text(const Fact* f) {
  if (!f || !f->v.is_string() || f->v.get_ref<const std::string&>().empty()) return std::nullopt;
  return f->v.get_ref<const std::string&>();
}

// The view points into the fact's own string without copying it, so it must not be kept longer
// than the fact.
std::string_view text_of(const Fact* f) {
  return f && f->v.is_string() ? std::string_view(f->v.get_ref<const std::string&>()) : std::string_view();
}

// The candidate's record read from one walk of its winning facts, as the
// store's readers read each of them; none when it is not decided (since
// `since`).
std::optional<TriageDecision> decision_of(const Store& store, const Index& index, std::string_view id,
                                          std::optional<std::int64_t> since) {
  // A pointer left null means the candidate has no fact for that attribute, and each use below has
  // to allow for it.
  const Fact *kind = nullptr, *deleted = nullptr, *type = nullptr, *status = nullptr, *title = nullptr,
             *source = nullptr, *source_url = nullptr, *reason = nullptr, *reason_code = nullptr;
  for (const FactLog::AttrFact& af : store.log().attrs(id)) {
    const std::string_view a = af.attr;
    if (a == "kind") kind = &af.fact;
    else if (a == "deleted") deleted = &af.fact;
    else if (a == "type") type = &af.fact;
    else if (a == "status") status = &af.fact;
    else if (a == "title") title = &af.fact;
    else if (a == "source") source = &af.fact;
    else if (a == "source_url") source_url = &af.fact;
    else if (a == "triage_reason") reason = &af.fact;
    else if (a == "triage_reason_code") reason_code = &af.fact;
  }
  // The fact decides when it holds a string; without one the question goes to entities::is_item,
  // so an item lacking a usable kind fact is not lost.
  const bool item = kind && kind->v.is_string() ? kind->v.get_ref<const std::string&>() == "item" : entities::is_item(store, id);
  if (!item) return std::nullopt;
  if (deleted && deleted->v.is_boolean() && deleted->v.get<bool>()) return std::nullopt;
  // An item with no type, or with one that cannot be parsed, counts as a task.
  ItemType t = ItemType::Task;
  if (type && type->v.is_string())
    if (auto r = item_type_from_str(type->v.get_ref<const std::string&>()); r.ok()) t = *r;
  // For an accepted candidate the type fact is the decision, as acceptance is what replaces the
  // triage type. Its time and author become those of the record.
  const Fact* deciding = type;
  if (t == ItemType::Triage) {
    const std::string_view stored = text_of(status);
    // A stored status that the triage table does not know gives way to the default, in the same
    // manner as status_of reads it.
    const std::string_view now = status && status->v.is_string() && statuses::find(t, stored)
                                     ? stored
                                     : statuses::default_status(t);
    // Still of type triage and not rejected means nobody has decided yet, so there is no record.
    // Once rejected, the status fact takes over as the deciding one.
    if (now != "rejected") return std::nullopt;
    deciding = status;
  }
  // The limit is inclusive: with `since` at 1000, a decision at 1000 is kept and one at 999 is
  // dropped. Without a deciding fact there is no time or author to report, hence no record.
  if (!deciding || (since && deciding->ts < *since)) return std::nullopt;
  TriageDecision d;
  d.id = std::string(id);
  d.short_id = projects::short_id(store, index, id);
  d.title = std::string(text_of(title));
  d.type = t;
  d.source = std::string(text_of(source));
  d.source_url = non_empty_text(source_url);
  // The type alone tells the outcome at this point, because undecided candidates have already
  // returned.
  d.outcome = t == ItemType::Triage ? "rejected" : "accepted";
  d.reason = non_empty_text(reason);
  if (reason_code && reason_code->v.is_string())
    d.reason_code = json::from_word<RejectReason>(reason_code->v.get_ref<const std::string&>());
  d.decided_at = deciding->ts;
  d.decided_by = deciding->by;
  return d;
}

}  // namespace

std::vector<TriageDecision> triage::triage_decisions(const Store& store, std::optional<std::int64_t> since) {
  // The log keeps the entities that ever took in the triage type, in the
  // order of their first such fact.
  const std::vector<std::string_view> met = store.log().triage_candidates();
  // One index is taken before the work is split and shared by all parts, so every short id comes
  // from the same state.
  auto index = store.index();
  // Each candidate read into its own slot, in chunks over a few threads.
  std::vector<std::optional<TriageDecision>> found(met.size());
  // Each part writes only the slots from `begin` up to but not including `end`. No slot is shared
  // and `found` has its full size beforehand, so the parts need no lock.
  parallel::for_parts(met.size(), parallel::parts_for(met.size(), 2048),
                     [&](std::size_t, std::size_t begin, std::size_t end) {
                       for (std::size_t i = begin; i < end; ++i) found[i] = decision_of(store, *index, met[i], since);
                     });
  // The ids are unique, so (decided_at, id) orders every pair whatever the
  // log's order: the records are sorted by place, then each moved once.
  std::vector<TriageDecision*> order;
  order.reserve(found.size());
  // The empty slots of undecided candidates are skipped. The pointers lead into `found`, which
  // must not be resized until the last record has been moved out.
  for (std::optional<TriageDecision>& d : found)
    if (d) order.push_back(&*d);
  std::sort(order.begin(), order.end(), [](const TriageDecision* a, const TriageDecision* b) {
    return a->decided_at != b->decided_at ? a->decided_at < b->decided_at : a->id < b->id;
  });
  std::vector<TriageDecision> out;
  out.reserve(order.size());
  // Moving has to wait for the sort, since the comparison reads the ids that a move would take
  // away.
  for (TriageDecision* d : order) out.push_back(std::move(*d));
  return out;
}

}  // namespace orvane
