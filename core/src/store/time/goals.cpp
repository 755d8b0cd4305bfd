// Frequency goals on the store: which items are goals, their instances,
// when each instance counts, and the progress of the current period.
#include "store/time/goals.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "model/base_fields.h"
#include "store/items/create.h"
#include "store/items/field_edits.h"
#include "store/reads.h"
#include "store/statuses.h"
#include "store/store.h"
#include "store/time/time_internal.h"
#include "store/time/time_zone.h"
#include "store/time/time_state.h"
#include "time/frequency.h"
#include "store/entities.h"
#include "store/items/status.h"

namespace orvane {

// Which entities name which goal. Brought up to date from the facts that
// arrived since the last read; anything but appends and rollbacks of
// facts it has not taken in (an eviction, a rollback of facts it took in,
// a row noted without its fact) makes it start over.
struct GoalIndex {
  bool built = false;
  std::size_t processed = 0;
  std::uint64_t version = 0;
  std::unordered_map<std::string, std::string> goal_of;  // live instance -> goal
  std::map<std::string, std::set<std::string>, std::less<>> members;

  void update(const Store& s, const FactLog& log) {
    if (built && version == log.version()) return;
    const bool appended_only = built && log.appended_since(version, processed);
    if (!appended_only) {
      goal_of.clear();
      members.clear();
      processed = 0;
    }
    std::set<std::string_view> touched;
    for (std::size_t p = processed; p < log.size(); ++p) {
      const Fact& f = log.at(p);
      if (f.a == "goal_of" || f.a == "deleted") touched.insert(f.e);
    }
    for (std::string_view e : touched) refresh(s, e);
    processed = log.size();
    version = log.version();
    built = true;
  }

  void refresh(const Store& s, std::string_view e) {
    const std::string id(e);
    if (auto old = goal_of.find(id); old != goal_of.end()) {
      auto m = members.find(old->second);
      if (m != members.end()) {
        m->second.erase(id);
        if (m->second.empty()) members.erase(m);
      }
      goal_of.erase(old);
    }
    auto g = reads::str_view(s, e, "goal_of");
    if (!g || entities::is_deleted(s, e)) return;
    goal_of.emplace(id, std::string(*g));
    members[std::string(*g)].insert(id);
  }
};

std::optional<frequency::Frequency> goals::frequency_of(const Store& store, std::string_view id) {
  const json::Value* v = reads::value_of(store, id, "frequency");
  if (!v || v->is_null()) return std::nullopt;
  auto f = json::read<frequency::Frequency>(json::In(*v));
  if (!f.ok()) return std::nullopt;
  // A stored value is read back without the write path's check; one that
  // fails it (an interval of 0 among them) makes the item no goal.
  if (f.value().validate()) return std::nullopt;
  return std::move(f).value();
}

std::optional<std::string> goals::goal_of(const Store& store, std::string_view id) {
  return reads::str_attr(store, id, "goal_of");
}

std::vector<std::string> goals::goal_instances(const Store& store, std::string_view goal) {
  std::vector<std::string> ids;
  {
    const TimeState& state = store.state<TimeState>();
    std::lock_guard<std::mutex> lock(state.goals_mu);
    if (!state.goals) state.goals = std::make_shared<GoalIndex>();
    state.goals->update(store, store.log());
    auto it = state.goals->members.find(goal);
    if (it != state.goals->members.end()) ids.assign(it->second.begin(), it->second.end());
  }
  // Ids come ascending, so a stable sort leaves the id to break ties.
  std::vector<std::pair<std::int64_t, std::string>> found;
  found.reserve(ids.size());
  for (std::string& id : ids) found.emplace_back(entities::created_at(store, id), std::move(id));
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

std::optional<std::int64_t> goals::goal_instance_at(const Store& store, std::string_view instance) {
  if (auto s = reads::str_view(store, instance, "status"); s && *s == "cancel") return std::nullopt;
  const time::Resolution due = store::time_detail::resolve(store, instance, time::Output::Due);
  if (due.state == time::Resolution::State::Known) return due.start;
  if (status::status_group(store, instance) == StatusGroup::Closed) {
    if (const Fact* f = store.log().winner(instance, "status")) return f->ts;
  }
  return std::nullopt;
}

std::optional<frequency::GoalProgress> goals::goal_progress(const Store& store, std::string_view goal,
                                                            std::int64_t at) {
  auto f = goals::frequency_of(store, goal);
  if (!f) return std::nullopt;
  std::vector<std::int64_t> counted;
  for (const std::string& instance : goals::goal_instances(store, goal)) {
    if (auto t = goals::goal_instance_at(store, instance)) counted.push_back(*t);
  }
  return frequency::progress(*f, at, counted, time_zone::zone_of(store));
}

Result<std::string> goals::new_goal_instance(Store& store, std::string_view goal, const std::optional<time::When>& due,
                                             bool done) {
  if (!store.in_operation()) return store.atomically([&] { return goals::new_goal_instance(store, goal, due, done); });
  if (!goals::frequency_of(store, goal) || entities::is_deleted(store, goal))
    return store::invalid("goal", "not a frequency goal");
  ORV_ASSIGN(const Item g, store.get_item(goal));
  BaseFields f;
  f.title = g.title;
  f.list = g.list;
  f.projects = g.projects;
  f.tags = g.tags;
  f.contexts = g.contexts;
  f.assignee = g.assignee;
  f.parent = std::string(goal);
  f.due = due;
  f.estimated_minutes = g.estimated_minutes;
  f.executor = g.executor;
  f.priority = g.priority;
  ORV_ASSIGN(Rows rows, create::item_facts(store, g.type, f));
  rows.emplace_back("goal_of", json::Value(std::string(goal)));
  const std::string id = store.new_id_at(store.write_time());
  ORV_TRY(store.in_batch([&]() { return store.write(id, std::move(rows)); }));
  // Counted: done from its first facts on.
  if (done) ORV_TRY(store.w1(id, "status", json::Value(std::string(statuses::done_status(g.type)))));
  return id;
}

}  // namespace orvane
