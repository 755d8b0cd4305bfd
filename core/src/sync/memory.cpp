/*
 * Maps each sync step to the phase shown for it and tells which steps send requests in parallel. A
 * step without a case of its own counts as Presence and runs one request at a time, so a new step
 * needs a look at both switches.
 */
#include "sync/memory.h"

namespace orvane::sync {

SyncPhase phase_of(Step step) {
  switch (step) {
    case Step::Refresh:
    case Step::ChooseListing:
    case Step::StartCursor:
    case Step::ListPage:
    case Step::Changes:
    case Step::ReadRegrouped:
      return SyncPhase::Listing;
    case Step::PushFacts:
      return SyncPhase::Pushing;
    case Step::Pull:
      return SyncPhase::Pulling;
    case Step::PushBlobs:
    case Step::PullBlobs:
      return SyncPhase::Blobs;
    case Step::Done:
      return SyncPhase::Done;
    default:
      return SyncPhase::Presence;
  }
}

std::string_view phase_word(SyncPhase phase) {
  // Indexed by the enumerator's value, so the words must keep the order of SyncPhase.
  static constexpr std::string_view kWords[] = {"listing", "pushing", "pulling", "blobs", "presence", "done"};
  return kWords[static_cast<std::size_t>(phase)];
}

bool runs_in_parallel(Step step) {
  switch (step) {
    case Step::Pull:
    case Step::PullBlobs:
    case Step::PullPresence:
    case Step::ReadRegrouped:
    case Step::ReadOld:
    case Step::CompareArchives:
    case Step::ReadArchive:
      return true;
    default:
      return false;
  }
}

}  // namespace orvane::sync
