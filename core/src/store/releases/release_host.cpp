/*
 * Keeps the host's release notes and step checker in the store's ReleaseHost; the readers return
 * references into it, not copies.
 */
#include "store/releases/release_host.h"

#include "model/changelog.h"

namespace orvane::release_host {

Result<void> set_release_notes(Store& store, std::string document, std::string version) {
  // Run only as a test: its value is dropped, and the strings are moved after it succeeds.
  ORV_TRY(changelog::releases_up_to(document, version));
  store.state<ReleaseHost>().notes.emplace(std::move(document), std::move(version));
  return {};
}

const std::optional<std::pair<std::string, std::string>>& release_notes_text(const Store& store) {
  return store.state<ReleaseHost>().notes;
}

void set_step_checker(Store& store, StepChecker checker) {
  store.state<ReleaseHost>().step_checker = std::move(checker);
}

const StepChecker& step_checker(const Store& store) { return store.state<ReleaseHost>().step_checker; }

}  // namespace orvane::release_host
