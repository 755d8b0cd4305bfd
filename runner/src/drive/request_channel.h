// The request threads of a cloud-sync pass: every request the engine hands
// out is performed on a thread of its own, and the pass takes the answers
// back in the order they finish, each under its request's tag.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/http.h"
#include "common/failure.h"

namespace orvane::runner {

// An HTTP answer (any status), or the text of a transport failure.
using RequestResult = TextResult<HttpResponse>;
using Performer = std::function<RequestResult(const HttpRequest&)>;

struct TaggedAnswer {
  std::uint64_t tag = 0;
  RequestResult result;
};

// One pass's channel. Threads still running when it is dropped finish
// their request and drop the answer.
class RequestChannel {
 public:
  explicit RequestChannel(Performer performer);
  RequestChannel(const RequestChannel&) = delete;
  RequestChannel& operator=(const RequestChannel&) = delete;

  // Starts a detached thread that waits the request's delay, performs it
  // and posts the answer.
  void send(const SyncRequest& request);
  // The next answer any thread produced; none at once when nothing was
  // sent that is not received yet.
  std::optional<TaggedAnswer> receive();
  std::uint64_t in_flight() const { return in_flight_; }

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable ready;
    std::deque<TaggedAnswer> answers;
  };
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<const Performer> performer_;
  std::uint64_t in_flight_ = 0;
};

// http_send, as the runner's performer.
RequestResult perform_request(const HttpRequest& request);
std::unique_ptr<RequestChannel> new_request_channel();

}  // namespace orvane::runner
