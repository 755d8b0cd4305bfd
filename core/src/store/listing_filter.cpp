// The per-item test of the listings. The steps run in a fixed order, cheap
// ones first: everything that needs only the id and the facts runs before
// the item is built, and building happens once per surviving candidate.
#include <algorithm>

#include "store/people/contexts.h"
#include "store/listing.h"
#include "store/items/lists.h"
#include "store/items/projects.h"
#include "store/items/relations.h"
#include "store/reads.h"
#include "store/serving/serving.h"
#include "store/statuses.h"
#include "store/store.h"
#include "store/system.h"
#include "store/time/time_resolve.h"
#include "store/time/time_zone.h"
#include "store/entities.h"
#include "store/items/status.h"
#include "store/people/participants.h"

namespace orvane::listing {

namespace {

using store::system::kSystemList;

template <class T>
bool contains(const std::vector<T>& v, const T& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

bool has_text(const std::vector<std::string>& v, std::string_view x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

bool is_plan_type(ItemType t) { return t == ItemType::Project || t == ItemType::Milestone || t == ItemType::Release; }

}  // namespace

// ------------------------------------------------------------- predicates

std::set<std::string> project_ancestors(const Store& s, std::string_view item) {
  std::set<std::string> out;
  std::vector<std::string> stack{std::string(item)};
  while (!stack.empty()) {
    const std::string id = std::move(stack.back());
    stack.pop_back();
    for (std::string& p : entities::members(s, id, "project/")) {
      if (!projects::is_live_project(s, p) || out.count(p)) continue;
      out.insert(p);
      stack.push_back(std::move(p));
    }
  }
  return out;
}

bool lies_in_list(const Store& s, std::string_view item, std::string_view list, bool ancestry) {
  auto own = lists::live_list_of(s, item);
  if (own && *own == list) return true;
  if (!ancestry) return false;
  for (const std::string& p : project_ancestors(s, item)) {
    auto l = lists::live_list_of(s, p);
    if (l && *l == list) return true;
  }
  return false;
}

bool leads_outside(const std::vector<std::string>& ids, const std::map<std::string, std::string>& first,
                   const std::map<std::string, std::string>& second) {
  if (ids.empty() || first.empty()) return false;
  for (const std::string& id : ids) {
    auto a = first.find(id);
    if (a == first.end()) continue;
    auto b = second.find(a->second);
    if (b != second.end() && !has_text(ids, b->second)) return true;
  }
  return false;
}

std::optional<std::string> first_implementation_blocker(const Store& s, std::string_view item,
                                                        const std::vector<std::string>& blockers) {
  for (const std::string& b : blockers)
    if (relations::blocked_by_kind(s, item, b) == BlockKind::Implementation) return b;
  return std::nullopt;
}

std::optional<std::string> first_live_project(const Store& s, const std::vector<std::string>& ids) {
  for (const std::string& id : ids)
    if (projects::is_live_project(s, id)) return id;
  return std::nullopt;
}

bool is_agents_work(const Store& s, const Item& item) {
  if (item.assignee)
    return entities::is_participant(s, *item.assignee) && participants::participant_type(s, *item.assignee) == ParticipantType::Agent;
  return item.executor.kind == Executor::Kind::Agent;
}

// ------------------------------------------------------------- prepared values

Prepared prepare(const Store& s, const Caller& caller, const Index& index, const Filter& f, std::int64_t now) {
  Prepared p;
  p.now = now;
  p.window_end = now;
  if (f.due_window) {
    switch (*f.due_window) {
      case DueWindow::Overdue: break;
      case DueWindow::Today:
        p.window_end = time_zone::local_day_end(s, now, 0);
        break;
      case DueWindow::Next7:
        p.window_end = time_zone::local_day_end(s, now, 7);
        break;
      case DueWindow::ThisMonth:
        p.window_end = time_zone::local_month_end(s, now);
        break;
    }
  }
  p.deep = f.depth != ListDepth::FirstLevel;
  p.system = f.custom_script || (f.list && *f.list == kSystemList) || has_text(f.lists, kSystemList);
  p.me = caller.author();
  const auto reader = caller.reader();
  p.agents = (f.personal || f.inbox) && reader && participants::is_person(s, *reader);
  if (f.in_context) {
    if (const auto* current = index.reader_contexts(reader)) p.reader_contexts = *current;
    p.value_contexts = contexts::live_context_values(s);
  }
  return p;
}

// ------------------------------------------------------------- the run

FilterRun::FilterRun(const Store& store, const Index& index, const Filter& filter, const Prepared& prepared,
                     Admission admit, ItemParts parts)
    : FilterRun(store, index, filter, prepared, std::move(admit), parts, 0, candidates(index, filter)) {}

FilterRun::FilterRun(const Store& store, const Index& index, const Filter& filter, const Prepared& prepared,
                     Admission admit, ItemParts parts, std::size_t from, std::size_t to)
    : store_(store),
      index_(index),
      filter_(filter),
      prepared_(prepared),
      admit_(std::move(admit)),
      parts_(parts) {
  to = std::min(to, candidates(index, filter));
  remaining_ = to > from ? to - from : 0;
  const std::size_t live = index.live().size();
  if (from < live) {
    it_ = index.live().at(from);
    end_ = index.live().end();
  } else {
    archived_ = true;
    it_ = index.archived().at(from - live);
    end_ = index.archived().end();
  }
}

FilterRun::FilterRun(const Store& store, const Index& index, const Filter& filter, const Prepared& prepared,
                     Admission admit, ItemParts parts, Index::ItemList::iterator at, bool archived)
    : store_(store),
      index_(index),
      filter_(filter),
      prepared_(prepared),
      admit_(std::move(admit)),
      parts_(parts),
      it_(at),
      end_(archived ? index.archived().end() : index.live().end()),
      archived_(archived) {
  remaining_ = it_ == end_ ? 0 : 1;
}

std::size_t FilterRun::candidates(const Index& index, const Filter& filter) {
  return index.live().size() + (filter.include_archived ? index.archived().size() : 0);
}

// The facts of the candidate some places ahead are asked for now: each
// candidate's facts lie anywhere in memory, and the reads of the steps wait
// on them one after another; asked for early, they arrive side by side.
void FilterRun::ask_ahead() {
  if (!ahead_set_) {
    ahead_ = it_;
    ahead_set_ = true;
    for (std::size_t i = 0; i < kAhead && ahead_ != end_; ++i) ++ahead_;
  }
  if (ahead_ != end_) {
    // Found by its interned id: no hashing, and the log's memo of the
    // entity being built is left alone.
    const FactLog& log = store_.log();
    for (const auto& af : log.attrs(log.find(ahead_->id))) __builtin_prefetch(af.fact.v.packed());
    ++ahead_;
  }
}

bool FilterRun::next(Item& into, std::optional<time::Resolution>& due) {
  bool used = false;
  for (;;) {
    if (remaining_ == 0) return false;
    if (it_ == end_) {
      if (archived_ || !filter_.include_archived) return false;
      archived_ = true;
      it_ = index_.archived().begin();
      end_ = index_.archived().end();
      ahead_set_ = false;
      continue;
    }
    const IndexedItem& entry = *it_;
    // Its reads below go through views of this id: none hashes it.
    store_.log().find_and_keep(entry.id);
    // Not where an admission test turns most candidates away unread.
    if (!admit_) ask_ahead();
    ++it_;
    --remaining_;
    if (passes(entry, into, due, used)) return true;
  }
}

bool FilterRun::test(const IndexedItem& entry, Item& into, std::optional<time::Resolution>& due) {
  store_.log().find_and_keep(entry.id);
  bool used = false;
  return passes(entry, into, due, used);
}

bool FilterRun::passes(const IndexedItem& entry, Item& into, std::optional<time::Resolution>& due, bool& used) {
  due.reset();
  if (!id_passes(entry, due)) return false;
  if (!facts_may_pass(entry.id)) return false;
  // 11. Build.
  if (used && has_part(parts_, ItemPart::Rest)) into = Item{};
  used = true;
  // At the listing's instant: one listing reads the clock once.
  return store_.build_item_into(entry.id, index_, into, parts_, prepared_.now) && item_steps_pass(store_, filter_, prepared_, into);
}

bool FilterRun::project_matches(std::string_view item, const std::vector<std::string>& own,
                                std::string_view project, std::optional<std::set<std::string>>& ancestors) const {
  if (has_text(own, project)) return true;
  if (!prepared_.deep) return false;
  if (!ancestors) ancestors = project_ancestors(store_, item);
  return ancestors->count(std::string(project)) > 0;
}

// Building is the costly step, so the item steps whose fields come
// straight from the facts are tried on the facts first: a candidate that
// certainly fails one is not built. The steps on the built item still
// decide, in their order.
bool FilterRun::facts_may_pass(std::string_view id) const {
  const Filter& f = filter_;
  if (f.tag || !f.without_tags.empty()) {
    const std::vector<std::string> tags = entities::members(store_, id, "tag/");
    if (f.tag && !has_text(tags, *f.tag)) return false;
    for (const std::string& t : f.without_tags)
      if (has_text(tags, t)) return false;
  }
  auto text_is = [this, id](std::string_view attr, const std::optional<std::string>& want) {
    auto v = reads::str_view(store_, id, attr);
    return v && !v->empty() && *v == *want;
  };
  if (f.assignee && !text_is("assignee", f.assignee)) return false;
  if (f.parent && !text_is("parent", f.parent)) return false;
  if (f.in_context && !prepared_.reader_contexts.empty()) {
    const ItemContexts& c = index_.context_for(id);
    if (!c.empty()) {
      std::vector<std::string> values = c.own;
      for (const InheritedContext& ic : c.inherited) values.push_back(ic.value);
      if (leads_outside(values, prepared_.value_contexts, prepared_.reader_contexts)) return false;
    }
  }
  if (f.status || !f.statuses.empty()) {
    const std::string status = status::status_with(store_, id, index_.children());
    if (f.status && status != *f.status) return false;
    if (!f.statuses.empty() && !has_text(f.statuses, status)) return false;
  }
  return true;
}

std::optional<std::string_view> FilterRun::live_list(std::string_view id) const {
  auto l = reads::str_view(store_, id, "list");
  if (!l || l->empty()) return std::nullopt;
  auto known = live_lists_.find(*l);
  if (known == live_lists_.end())
    known = live_lists_.emplace(std::string(*l), entities::is_kind(store_, *l, "list") && !entities::is_deleted(store_, *l)).first;
  if (!known->second) return std::nullopt;
  return l;
}

bool FilterRun::in_list(std::string_view id, std::optional<std::string_view> own, std::string_view list) const {
  if (own == list) return true;
  if (!prepared_.deep) return false;
  for (const std::string& p : project_ancestors(store_, id))
    if (live_list(p) == list) return true;
  return false;
}

bool FilterRun::id_passes(const IndexedItem& entry, std::optional<time::Resolution>& due) const {
  const Filter& f = filter_;
  const std::string_view id = entry.id;  // no copy of the id

  // 0. Admission.
  if (admit_ && !admit_(id)) return false;
  // 1. System list.
  // The item's live list, read once for steps 1, 6 and 8; whether a list
  // id is live is asked once per listing.
  const std::optional<std::string_view> own_list = live_list(id);
  if (!prepared_.system && own_list == kSystemList) return false;
  // 2. State.
  if (f.state) {
    switch (*f.state) {
      case StateFilter::Open:
        if (entry.group == StatusGroup::Closed) return false;
        break;
      case StateFilter::InProgress:
        if (!listing::is_in_progress(store_, id)) return false;
        break;
      case StateFilter::Done:
        if (entry.group != StatusGroup::Closed) return false;
        break;
    }
  }
  // 3. Type, then the two types that are only listed on request.
  const ItemType t = entities::type_of(store_, id);
  if (f.type && t != *f.type) return false;
  if (!f.types.empty() && !contains(f.types, t)) return false;
  if (t == ItemType::ReleaseStep) {
    if (!f.release_steps) return false;
  } else if (t == ItemType::Triage) {
    if (f.type != ItemType::Triage && !contains(f.types, ItemType::Triage)) return false;
  }
  // 4, 5. Projects.
  if (f.project || !f.projects.empty()) {
    const std::vector<std::string> own = entities::members(store_, id, "project/");
    std::optional<std::set<std::string>> ancestors;
    if (f.project && !project_matches(id, own, *f.project, ancestors)) return false;
    if (!f.projects.empty()) {
      bool any = false;
      for (const std::string& p : f.projects)
        if ((any = project_matches(id, own, p, ancestors))) break;
      if (!any) return false;
    }
  }
  // 6. List.
  if (f.list && !in_list(id, own_list, *f.list)) return false;
  // 7. Inbox.
  if (f.inbox && !lists::in_inbox(store_, id)) return false;
  // 8. Lists.
  if (!f.lists.empty()) {
    bool any = false;
    for (const std::string& l : f.lists) {
      any = l == "inbox" ? lists::in_inbox(store_, id) : in_list(id, own_list, l);
      if (any) break;
    }
    if (!any) return false;
  }
  // 9. Due window: a due time not known yet is no match.
  if (f.due_window) {
    due = time_resolve::resolve_time(store_, id, time::Output::Due);
    if (due->state != time::Resolution::State::Known) return false;
    if (*f.due_window == DueWindow::Overdue) {
      if (!(due->end < prepared_.now)) return false;
    } else if (due->start > prepared_.window_end) {
      return false;
    }
  }
  // 10. Availability: started, not snoozed, and not a goal already met in
  // its period (is_available asks all three).
  if (!f.include_unavailable && !serving::is_available(store_, id, prepared_.now)) return false;
  return true;
}

ItemParts item_step_parts(const Filter& f, const Prepared& prepared) {
  ItemParts parts = 0;
  if (prepared.agents || f.assignee || f.assignee_kind) parts = parts | ItemPart::Assignee;
  if (f.tag || !f.without_tags.empty()) parts = parts | ItemPart::Tags;
  if (f.in_context) parts = parts | ItemPart::Contexts;
  if (f.parent) parts = parts | ItemPart::Parent;
  if (f.decision_needed) parts = parts | ItemPart::Decisions;
  if (f.snoozed) parts = parts | ItemPart::Snooze;
  if (f.custom_script) parts = parts | ItemPart::CustomScript;
  // Refinement is no built field yet; the whole item keeps the step exact.
  if (f.refined) parts = kAllItemParts;
  return parts;
}

bool item_steps_pass(const Store& store, const Filter& f, const Prepared& prepared, const Item& item) {
  // 12. Agents' work, for a human reader of a personal view.
  if (prepared.agents && is_agents_work(store, item)) return false;
  // 13, 14. Status.
  if (f.status && item.status != *f.status) return false;
  if (!f.statuses.empty() && !has_text(f.statuses, item.status)) return false;
  // 15, 16. Tags.
  if (f.tag && !has_text(item.tags, *f.tag)) return false;
  for (const std::string& t : f.without_tags)
    if (has_text(item.tags, t)) return false;
  // 17. Contexts.
  if (f.in_context) {
    std::vector<std::string> values = item.contexts;
    for (const InheritedContext& c : item.inherited_contexts) values.push_back(c.value);
    if (leads_outside(values, prepared.value_contexts, prepared.reader_contexts)) return false;
  }
  // 18, 19. Parent and assignee.
  if (f.parent && item.relations.parent != f.parent) return false;
  if (f.assignee && item.assignee != f.assignee) return false;
  // 20. Only work items at depth "items".
  if (f.depth == ListDepth::Items && is_plan_type(item.type)) return false;
  // 21, 22.
  if (f.decision_needed && item.open_decisions.empty()) return false;
  if (f.snoozed && !item.snooze) return false;
  // 23. An item with no refinement state matches neither true nor false.
  if (f.refined && item.refined != f.refined) return false;
  // 24.
  if (f.custom_script && !item.custom_script) return false;
  // 25 to 27. An item without a priority never matches a priority key.
  if (f.priority && item.priority != f.priority) return false;
  if (f.priority_at_least && (!item.priority || *item.priority < *f.priority_at_least)) return false;
  if (!f.priorities.empty() && (!item.priority || !contains(f.priorities, *item.priority))) return false;
  // 28. Assignee kind.
  if (f.assignee_kind) {
    switch (*f.assignee_kind) {
      case AssigneeKind::Me:
        if (prepared.me.empty() || item.assignee != prepared.me) return false;
        break;
      case AssigneeKind::Agents:
        if (!item.assignee || !entities::is_participant(store, *item.assignee) ||
            participants::participant_type(store, *item.assignee) != ParticipantType::Agent)
          return false;
        break;
      case AssigneeKind::Nobody:
        if (item.assignee) return false;
        break;
    }
  }
  return true;
}

}  // namespace orvane::listing

namespace orvane {

bool listing::is_in_progress(const Store& store, std::string_view item) {
  const ItemType t = entities::type_of(store, item);
  if (t == ItemType::Project) return false;
  const std::string_view first = statuses::first_active(t);
  if (first.empty()) return false;
  const std::string status = status::status_of(store, item);
  const statuses::StatusDef* def = statuses::find(t, status);
  return def && def->group == StatusGroup::Active && def->id != first;
}

bool listing::in_system_list(const Store& store, std::string_view item) {
  auto l = lists::live_list_of(store, item);
  return l && *l == store::system::kSystemList;
}

}  // namespace orvane
