/*
 * Reads, adds and removes an item's alert offsets and works out the instants they fall on. Keys
 * are compared by the minutes offset_of reads from them, so two spellings of one offset count as
 * the same alert. upcoming_alerts parses keys the same way, subtracts each offset from the
 * resolved start of the due time and sorts what falls in range.
 */
#include "store/time/alerts.h"

#include <algorithm>
#include <tuple>

#include "model/when.h"
#include "store/cloud/archiving.h"
#include "store/entities.h"
#include "store/index.h"
#include "store/items/projects.h"
#include "store/items/status.h"
#include "store/reads.h"
#include "store/time/time_resolve.h"

namespace orvane {

// The prefix is optional: "due:15", "15" and "015" all give 15, while "due:" alone gives none. The
// ten-character limit keeps the sum well inside 64 bits, so the 32-bit range check below sees the
// true number.
std::optional<std::uint32_t> alerts::offset_of(std::string_view key) {
  if (key.starts_with("due:")) key.remove_prefix(4);
  if (key.empty() || key.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > 0xffffffffu) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

Result<void> alerts::add_alert(Store& store, std::string_view item, std::uint32_t offset_min) {
  ORV_TRY(entities::require_item(store, item));
  for (const std::string& key : entities::members(store, item, "alert/"))
    if (offset_of(key) == offset_min) return {};
  return store.w1(item, "alert/due:" + std::to_string(offset_min), true);
}

Result<void> alerts::remove_alert(Store& store, std::string_view item, std::uint32_t offset_min) {
  ORV_TRY(entities::require_item(store, item));
  Rows rows;
  for (const std::string& key : entities::members(store, item, "alert/"))
    if (offset_of(key) == offset_min) rows.emplace_back("alert/" + key, json::Value(false));
  if (rows.empty()) return {};
  return store.write(item, std::move(rows));
}

json::Value alerts::Upcoming::to_json() const {
  json::Value v = json::Value::object();
  v["item"] = item;
  v["short_id"] = short_id;
  v["title"] = title;
  v["at"] = at;
  v["offset_min"] = offset_min;
  return v;
}

std::vector<alerts::Upcoming> alerts::upcoming_alerts(const Store& store, std::int64_t from, std::int64_t to) {
  std::vector<Upcoming> out;
  const auto snapshot = store.index();
  for (const Sym& id : snapshot->of_kind("item")) {
    if (!entities::is_live_item(store, id) || archiving::is_archived(store, id)) continue;
    std::vector<std::uint32_t> offsets;
    // An offset held under two spellings is taken once, so it yields one alert.
    for (const std::string& key : entities::members(store, id, "alert/"))
      if (auto n = offset_of(key); n && std::find(offsets.begin(), offsets.end(), *n) == offsets.end())
        offsets.push_back(*n);
    if (offsets.empty() || status::status_group(store, id) == StatusGroup::Closed) continue;
    const time::Resolution due = time_resolve::resolve_time(store, id, time::Output::Due);
    if (due.state != time::Resolution::State::Known) continue;
    for (std::uint32_t n : offsets) {
      // Widening before the multiplication matters: 100000 minutes is 6,000,000,000 ms, which
      // would wrap in 32 bits. A due start of 3,600,000 with an offset of 15 gives 2,700,000.
      const std::int64_t at = due.start - static_cast<std::int64_t>(n) * 60000;
      if (at < from || at > to) continue;
      out.push_back(Upcoming{std::string(id), projects::short_id(store, *snapshot, id),
                             reads::str_attr(store, id, "title").value_or(""), at, n});
    }
  }
  std::sort(out.begin(), out.end(), [](const Upcoming& a, const Upcoming& b) {
    return std::tie(a.at, a.item, a.offset_min) < std::tie(b.at, b.item, b.offset_min);
  });
  return out;
}

}  // namespace orvane
