/*
 * Tallies, in one walk over the items, what was done in each list since the window began, and
 * collects the open frequency goals on the way. The tallies then become one row per list, with
 * shares taken from the grand total, and the goals are sorted and appended. Targets live as facts
 * on the lists: the setter refuses what the reader would ignore.
 */
#include "store/items/balance.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "model/lists.h"
#include "store/entities.h"
#include "store/items/lists.h"
#include "store/items/projects.h"
#include "store/items/status.h"
#include "store/queries.h"
#include "store/reads.h"
#include "store/store.h"
#include "store/system.h"
#include "store/time/goals.h"

namespace orvane {

namespace {

constexpr std::string_view kTarget = "balance_target";

std::optional<double> target_of(const Store& store, std::string_view list) {
  const json::Value* v = reads::value_of(store, list, kTarget);
  if (!v || !v->is_number()) return std::nullopt;
  const double t = v->get<double>();
  // A stored value outside the range reads as no target, so the row shows null rather than a gap
  // no one could close.
  if (!std::isfinite(t) || t < 0 || t > 100) return std::nullopt;
  return t;
}

// One decimal is all a share needs on screen, and keeps the text stable.
double tenth(double v) { return std::round(v * 10) / 10; }

}  // namespace

json::Value balance::life_balance(const Store& store) {
  const std::int64_t to = store.now();
  const std::int64_t from = to - kWindowMs;
  // No upper bound: a device whose clock runs a little ahead still counts.
  const auto in_window = [&](std::int64_t ts) { return ts >= from; };
  std::map<std::string, std::int64_t> done_in;  // "" for no list
  std::int64_t total = 0;
  // The frequency goals still open, with how far each is this period.
  struct Goal {
    std::int64_t end = 0;
    std::string title;
    json::Value value;
  };
  std::vector<Goal> goal_rows;
  const auto snapshot = store.index();
  // One pass; the cheap reads come first, since most items were neither
  // done this week nor are goals.
  for (const Sym& e : snapshot->of_kind("item")) {
    if (entities::is_deleted(store, e)) continue;
    std::int64_t n = 0;
    // The time of the winning status fact places the closing in the window, so the current closing
    // adds at most one, however often the status changed before.
    const Fact* f = store.log().winner(e, "status");
    if (f && in_window(f->ts) && status::status_group(store, e) == StatusGroup::Closed) {
      // The Closed group also takes in cancelled items, so the word itself has to be checked.
      const auto word = reads::str_view(store, e, "status");
      if (!(word && *word == "cancel")) ++n;
    }
    // Occurrences add to the closing above: an item closed in the window with two occurrences
    // completed in it gives n = 3.
    for (const auto& [ts, occurrence] : queries::completions_since(store.log(), e, from)) {
      (void)occurrence;
      if (in_window(ts)) ++n;
    }
    if (n) {
      // System list items are left out of the total as well as the rows; otherwise they would
      // lower the share of every other list.
      const std::string list = lists::live_list_of(store, e).value_or("");
      if (list != store::system::kSystemList) {
        done_in[list] += n;
        total += n;
      }
    }
    const json::Value* frequency = reads::value_of(store, e, "frequency");
    if (!frequency || frequency->is_null() || !goals::frequency_of(store, e)) continue;
    if (status::status_group(store, e) == StatusGroup::Closed) continue;
    const auto p = goals::goal_progress(store, e, to);
    if (!p) continue;
    json::Value g = p->to_json();
    g["id"] = std::string(e);
    g["short_id"] = projects::short_id(store, *snapshot, e);
    std::string title = reads::str_attr(store, e, "title").value_or("");
    // Copied here because the title is moved into the sort key below.
    g["title"] = title;
    auto goal_list = lists::live_list_of(store, e);
    g["list"] = goal_list ? json::Value(*goal_list) : json::Value();
    goal_rows.push_back(Goal{p->period_end, std::move(title), std::move(g)});
  }
  // Goals that tie on both end and title keep the order of the walk.
  std::stable_sort(goal_rows.begin(), goal_rows.end(),
                   [](const Goal& a, const Goal& b) { return std::tie(a.end, a.title) < std::tie(b.end, b.title); });
  json::Value goal_values = json::Value::array();
  for (Goal& g : goal_rows) goal_values.push_back(std::move(g.value));
  json::Value rows = json::Value::array();
  const auto row = [&](json::Value id, std::string name, std::string color, std::int64_t n,
                       std::optional<double> target) {
    // With nothing done the share is 0, not 0/0. One of three items gives 33.3; against a target
    // of 50 the gap is -16.7. Each share is rounded alone, so three equal lists add up to 99.9.
    const double share = total ? tenth(100.0 * static_cast<double>(n) / static_cast<double>(total)) : 0.0;
    json::Value r = json::Value::object();
    r["id"] = std::move(id);
    r["name"] = std::move(name);
    r["color"] = std::move(color);
    r["done"] = n;
    r["share"] = share;
    r["target"] = target ? json::Value(*target) : json::Value();
    // Taken from the rounded share, so the gap agrees with the numbers shown beside it.
    r["gap"] = target ? json::Value(tenth(share - *target)) : json::Value();
    rows.push_back(std::move(r));
  };
  for (const ItemList& l : lists::list_lists(store)) {
    if (l.id == store::system::kSystemList) continue;
    auto it = done_in.find(l.id);
    row(json::Value(l.id), l.name, l.color, it == done_in.end() ? 0 : it->second, target_of(store, l.id));
  }
  if (auto it = done_in.find(""); it != done_in.end()) row(json::Value(), "", "", it->second, std::nullopt);
  json::Value out = json::Value::object();
  out["from"] = from;
  out["to"] = to;
  out["done"] = total;
  out["lists"] = std::move(rows);
  out["goals"] = std::move(goal_values);
  return out;
}

Result<void> balance::set_balance_target(Store& store, std::string_view list, double target) {
  if (list == store::system::kSystemList) return store::invalid("list", "the system list has no balance target");
  if (auto r = lists::require_list(store, list); !r.ok()) return r;
  // NaN passes both range comparisons, so the finite test is needed to catch it.
  if (!std::isfinite(target) || target < 0 || target > 100)
    return store::invalid("target", "a balance target is a share from 0 to 100");
  return store.w1(list, kTarget, json::Value(target));
}

}  // namespace orvane
