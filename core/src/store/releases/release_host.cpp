#include "store/releases/release_host.h"

#include "model/changelog.h"

namespace orvane::release_host {

Result<void> set_release_notes(Store& store, std::string document, std::string version) {
  ORV_TRY(changelog::releases_up_to(document, version));
  store.release_host().notes.emplace(std::move(document), std::move(version));
  return {};
}

const std::optional<std::pair<std::string, std::string>>& release_notes_text(const Store& store) {
  return store.release_host().notes;
}

void set_step_checker(Store& store, StepChecker checker) { store.release_host().step_checker = std::move(checker); }

const StepChecker& step_checker(const Store& store) { return store.release_host().step_checker; }

}  // namespace orvane::release_host
