/*
 * Turns a period index into a calendar span and gathers the open items whose due time starts
 * inside it. The index is checked first, then the span is placed around the store's now, and the
 * items of one index snapshot are filtered, resolved and sorted before the JSON is put together.
 * The store is only read, and a bad index or a span that cannot be placed ends in an error instead
 * of an empty row.
 */
#include "store/time/period_row.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "model/when.h"
#include "store/cloud/archiving.h"
#include "store/entities.h"
#include "store/index.h"
#include "store/items/projects.h"
#include "store/items/status.h"
#include "store/reads.h"
#include "store/store.h"
#include "store/time/time_resolve.h"
#include "store/time/time_zone.h"
#include "time/period.h"

namespace orvane {

namespace {

// The sort keys sit beside the finished JSON, so that sorting need not read them back out of it.
struct DueRow {
  std::int64_t start = 0;
  std::string id;
  json::Value value;
};

}  // namespace

Result<json::Value> period_rows::period_row(const Store& store, double index) {
  const auto& words = json::EnumWords<Period>::words;
  // The range is checked before the cast, since casting a double that an int cannot hold is
  // undefined. NaN, -1 and 2.5 all end here.
  if (!std::isfinite(index) || index != std::trunc(index) || index < 0 ||
      index >= static_cast<double>(words.size()))
    return store::invalid("period", "a period is a whole number from 0 to 7");
  const auto p = static_cast<Period>(static_cast<int>(index));
  const auto span = period::bounds(p, store.now(), time_zone::zone_of(store));
  if (!span) return store::invalid("period", "the period around today cannot be placed");
  std::vector<DueRow> rows;
  const auto snapshot = store.index();
  for (const Sym& id : snapshot->of_kind("item")) {
    if (!entities::is_live_item(store, id) || archiving::is_archived(store, id)) continue;
    if (status::status_group(store, id) == StatusGroup::Closed) continue;
    const time::Resolution due = time_resolve::resolve_time(store, id, time::Output::Due);
    // Only the start counts, and both bounds are included: an item due from before the span into
    // it is left out.
    if (due.state != time::Resolution::State::Known || due.start < span->first || due.start > span->second) continue;
    json::Value planned;
    if (const json::Value* raw = reads::value_of(store, id, "due"); raw && raw->is_object()) {
      auto w = raw->find("period");
      if (w != raw->end() && w->is_string()) planned = *w;
    }
    json::Value v = json::Value::object();
    v["id"] = std::string(id);
    v["short_id"] = projects::short_id(store, *snapshot, id);
    v["title"] = reads::str_attr(store, id, "title").value_or("");
    v["start"] = due.start;
    v["end"] = due.end;
    v["period"] = std::move(planned);
    rows.push_back(DueRow{due.start, std::string(id), std::move(v)});
  }
  std::sort(rows.begin(), rows.end(),
            [](const DueRow& a, const DueRow& b) { return std::tie(a.start, a.id) < std::tie(b.start, b.id); });
  json::Value items = json::Value::array();
  for (DueRow& r : rows) items.push_back(std::move(r.value));
  json::Value out = json::Value::object();
  out["period"] = std::string(words[static_cast<std::size_t>(p)]);
  out["start"] = span->first;
  out["end"] = span->second;
  out["items"] = std::move(items);
  return out;
}

}  // namespace orvane
