/*
 * Holds waiting alarms in one list per group, under one mutex; each tick drains what has come due,
 * merges the groups by time and drops the keys already shown.
 */
#include "commands/alarms.h"

#include <algorithm>
#include <set>

namespace orvane::desktop {

json::JResult<Alarm> Alarm::read_json(json::In in) {
  Alarm a;
  ORV_TRY(json::read_struct(in, "Alarm",
                            {json::req("key", a.key),
                             json::req("at", a.at),
                             json::req("title", a.title), json::req("body", a.body), json::opt("url", a.url)}));
  return a;
}

void Clock::schedule(const std::string& group, std::vector<Alarm> alarms) {
  std::lock_guard<std::mutex> hold(lock_);
  // An empty list cancels whatever the group still had waiting.
  groups_[group] = std::move(alarms);
}

std::vector<Alarm> Clock::take_due(std::int64_t now) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<Alarm> due;
  for (auto& [name, list] : groups_) {
    // Alarms still ahead move to the front in their order; one with at == now counts as due.
    auto keep = std::stable_partition(list.begin(), list.end(), [now](const Alarm& a) { return a.at > now; });
    std::move(keep, list.end(), std::back_inserter(due));
    list.erase(keep, list.end());
  }
  std::stable_sort(due.begin(), due.end(), [](const Alarm& x, const Alarm& y) { return x.at < y.at; });
  // Each key once a tick, even when two groups hold it at different times.
  std::set<std::string> seen(shown_.begin(), shown_.end());
  std::vector<Alarm> out;
  for (Alarm& a : due) {
    // A repeated key is dropped for good, as its alarm has already left its group; of twins due
    // together the earlier is kept.
    if (!seen.insert(a.key).second) continue;
    shown_.push_back(a.key);
    while (shown_.size() > kShownKeys) shown_.pop_front();
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace orvane::desktop
