// What the host that carries the product gives the store for releases: the
// product's own release notes and the checker of step results. The store
// holds one ReleaseHost, made when it opens (Store::state<ReleaseHost>()); only
// store/releases/release_host.cpp looks inside.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "model/item.h"
#include "store/store.h"

namespace orvane {

namespace release_host {
// What the host checks a report or a verdict with: the problems of the
// result given to a step of that description, empty when it is fine.
using StepChecker = std::function<std::vector<std::string>(const StepSpec&, const json::Value&)>;
}  // namespace release_host

struct ReleaseHost {
  std::optional<std::pair<std::string, std::string>> notes;  // document, version
  release_host::StepChecker step_checker;
};

template <>
ReleaseHost& Store::state<ReleaseHost>();
template <>
const ReleaseHost& Store::state<ReleaseHost>() const;

namespace release_host {

// The product's own release notes and the version they are read against,
// set by the host that carries them; a document or version that does not
// read keeps the notes the store had (model/changelog.h).
Result<void> set_release_notes(Store& store, std::string document, std::string version);
// The notes' document and version; none when the host gave none.
const std::optional<std::pair<std::string, std::string>>& release_notes_text(const Store& store);

// Installed by a host that knows the delivery process's formats; without
// one, angle, review and consolidation results are refused.
void set_step_checker(Store& store, StepChecker checker);
const StepChecker& step_checker(const Store& store);

}  // namespace release_host
}  // namespace orvane
