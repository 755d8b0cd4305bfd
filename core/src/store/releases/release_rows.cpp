/*
 * Builds the step rows of a release view and loads live items by id; both keep the input order and
 * skip what does not qualify.
 */
#include "store/releases/release_rows.h"

#include "store/delivery/bridge_reads.h"
#include "store/store.h"

namespace orvane {

std::vector<ReleaseStepRow> release_step_rows(const Store& store, const std::vector<Item>& items,
                                              std::string_view release) {
  std::vector<ReleaseStepRow> out;
  for (const auto& item : items) {
    // `release` is compared with the step's candidate, so the argument has to be a candidate's
    // tag, not a release item's id.
    if (!item.release_step || item.release_step->candidate != release) continue;
    ReleaseStepRow row;
    row.id = item.id;
    row.kind = item.release_step->kind;
    row.angle = item.release_step->angle;
    row.phase = std::string(bridge_reads::ticket_release_phase(store, item.id));
    // A result that is no object, or whose verdict is not a string, leaves the verdict unset.
    if (item.result && item.result->is_object()) {
      const auto it = item.result->find("verdict");
      if (it != item.result->end() && it->is_string()) row.verdict = it->get<std::string>();
    }
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<Item> live_items(const Store& store, const std::vector<std::string>& ids) {
  std::vector<Item> out;
  for (const auto& id : ids) {
    auto item = store.get_item(id);
    if (!item.ok() || item.value().deleted) continue;
    out.push_back(std::move(item).value());
  }
  return out;
}

}  // namespace orvane
