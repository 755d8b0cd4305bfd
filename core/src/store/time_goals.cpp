// Frequency goals on the store: which items are goals, their instances,
// when each instance counts, and the progress of the current period.
#include <algorithm>

#include "frequency.h"
#include "store/store.h"
#include "store/time_internal.h"

namespace orvane {

std::optional<frequency::Frequency> Store::frequency_of(std::string_view id) const {
  const json::Value* v = value_of(id, "frequency");
  if (!v || v->is_null()) return std::nullopt;
  auto f = json::read<frequency::Frequency>(json::In(*v));
  if (!f.ok()) return std::nullopt;
  // A stored value is read back without the write path's check; one that
  // fails it (an interval of 0 among them) makes the item no goal.
  if (f.value().validate()) return std::nullopt;
  return std::move(f).value();
}

std::optional<std::string> Store::goal_of(std::string_view id) const { return str_attr(id, "goal_of"); }

std::vector<std::string> Store::goal_instances(std::string_view goal) const {
  struct Found {
    std::int64_t created;
    std::string_view id;
  };
  std::vector<Found> found;
  for (std::string_view e : log_.entities_with_prefix("")) {
    auto g = str_view(e, "goal_of");
    if (!g || *g != goal || is_deleted(e)) continue;
    found.push_back(Found{created_at(e), e});
  }
  // Ids come ascending, so a stable sort leaves the id to break ties.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.created < b.created; });
  std::vector<std::string> out;
  out.reserve(found.size());
  for (const Found& f : found) out.emplace_back(f.id);
  return out;
}

std::optional<std::int64_t> Store::goal_instance_at(std::string_view instance) const {
  if (auto s = str_view(instance, "status"); s && *s == "cancel") return std::nullopt;
  const time::Resolution due = store::time_detail::resolve(*this, instance, time::Output::Due);
  if (due.state == time::Resolution::State::Known) return due.start;
  if (status_group(instance) == StatusGroup::Closed) {
    if (const Fact* f = log_.winner(instance, "status")) return f->ts;
  }
  return std::nullopt;
}

std::optional<frequency::GoalProgress> Store::goal_progress(std::string_view goal, std::int64_t at) const {
  auto f = frequency_of(goal);
  if (!f) return std::nullopt;
  std::vector<std::int64_t> counted;
  for (const std::string& instance : goal_instances(goal)) {
    if (auto t = goal_instance_at(instance)) counted.push_back(*t);
  }
  return frequency::progress(*f, at, counted, store::time_detail::zone_of(*this));
}

}  // namespace orvane
