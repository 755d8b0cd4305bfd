/*
 * Runs HTTP requests on detached threads and queues their answers for one consumer. The threads
 * and the channel share the queue through a shared_ptr. The count of unanswered requests is
 * outside the mutex, so send and receive belong on one thread.
 */
#include "drive/request_channel.h"

#include <chrono>
#include <thread>

#include "common/http.h"

namespace orvane::runner {

RequestChannel::RequestChannel(Performer performer)
    : shared_(std::make_shared<Shared>()), performer_(std::make_shared<const Performer>(std::move(performer))) {}

void RequestChannel::send(const SyncRequest& request) {
  ++in_flight_;
  // Captures copies and not `this`, so a thread can finish after the channel is gone.
  std::thread([shared = shared_, perform = performer_, request] {
    if (request.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(request.delay_ms));
    RequestResult result = (*perform)(request.request);
    std::lock_guard<std::mutex> lock(shared->mu);
    shared->answers.push_back({request.tag, std::move(result)});
    shared->ready.notify_one();
  }).detach();
}

std::optional<TaggedAnswer> RequestChannel::receive() {
  // Without this check the wait below would never end.
  if (in_flight_ == 0) return std::nullopt;
  --in_flight_;
  std::unique_lock<std::mutex> lock(shared_->mu);
  shared_->ready.wait(lock, [this] { return !shared_->answers.empty(); });
  TaggedAnswer a = std::move(shared_->answers.front());
  shared_->answers.pop_front();
  return a;
}

RequestResult perform_request(const HttpRequest& request) { return http_send(request); }

std::unique_ptr<RequestChannel> new_request_channel() { return std::make_unique<RequestChannel>(perform_request); }

}  // namespace orvane::runner
