// The rows of a release's view that read the store: its steps with the
// phase of their tickets, and the items still alive among a list of ids.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/enums.h"
#include "model/item.h"

namespace orvane {

class Store;

struct ReleaseStepRow {
  std::string id;
  StepKind kind = StepKind::Angle;
  std::optional<std::string> angle;
  std::string phase;
  std::optional<std::string> verdict;
  bool operator==(const ReleaseStepRow&) const = default;
};

// The items that are steps of `release`, in order, with the verdict their
// result gives, if any.
std::vector<ReleaseStepRow> release_step_rows(const Store& store, const std::vector<Item>& items,
                                              std::string_view release);

// The items the ids name that exist and are not deleted, in the ids' order.
std::vector<Item> live_items(const Store& store, const std::vector<std::string>& ids);

}  // namespace orvane
