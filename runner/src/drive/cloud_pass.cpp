/*
 * Runs one sync pass as a loop: ask the engine for requests, send them, feed one answer back,
 * until nothing is in flight.
 */
#include "drive/cloud_pass.h"

namespace orvane::runner {

Result<sync::SyncReport> drive_cloud_sync(Store& store, sync::CloudSync& engine, RequestChannel& requests,
                                          const std::function<void(const std::string&)>& save,
                                          const std::function<void()>& after_answer) {
  engine.clear_pending_marks();
  std::uint64_t sent = 0;
  for (;;) {
    ORV_ASSIGN(std::vector<SyncRequest> out, engine.start(store));
    for (const SyncRequest& r : out) requests.send(r);
    sent += out.size();
    // The count covers the whole pass, so an engine that keeps asking ends in an error: 100000
    // requests pass, 100001 do not.
    if (sent > kMostRequestsAPass) return Error::sync("sync interrupted: too many requests");
    if (engine.in_flight() == 0) return engine.report();
    std::optional<TaggedAnswer> a = requests.receive();
    if (!a) return Error::sync("sync interrupted: an answer never came");
    const std::int64_t now = store.now();
    Result<void> taken = a->result.ok() ? engine.answer(store, a->tag, std::move(a->result).value(), now)
                                        : engine.no_response(a->tag, a->result.error().text, now);
    // Saved before the error check, so state changed by a failed answer is kept.
    if (auto state = engine.take_state()) save(*state);
    if (after_answer) after_answer();
    if (!taken.ok()) return taken.error();
  }
}

}  // namespace orvane::runner
