// Google sign-in through a loopback redirect: a listener on 127.0.0.1 that
// takes the browser's redirect, shows a one-line page and hands the whole
// address to the web interface, which reads the code itself.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/failure.h"

namespace orvane::desktop {

using runner::TextResult;

// The build's desktop client, trimmed; configured when both are set.
std::string google_client_id();
std::string google_client_secret();
bool google_desktop_configured();

class GoogleSignIn {
 public:
  static constexpr std::chrono::seconds kLimit{900};

  // Binds 127.0.0.1:0 and starts the listener; the port. A sign-in still
  // running is cancelled.
  TextResult<int> start(const std::string& state, std::chrono::milliseconds limit = kLimit);
  // Blocks until the listener ends: the redirect address, or "canceled",
  // "timeout", or "no Google sign-in waiting" (none started, or another
  // wait took it).
  TextResult<std::string> wait();
  void cancel();
  // Whether a wait has taken the running sign-in: a cancel or a new start
  // from here on ends that wait rather than finding nothing to wait on.
  bool waited_on();

  // The listener's one result: the address, or a failure text.
  struct Result {
    bool ok = false;
    std::string text;
  };
  struct Channel {
    std::mutex mu;
    std::condition_variable ready;
    std::optional<Result> result;
  };

 private:
  struct Waiting {
    std::shared_ptr<Channel> channel;  // taken out by wait()
    std::shared_ptr<std::atomic<bool>> cancel;
  };
  std::mutex lock_;
  std::optional<Waiting> waiting_;
};

}  // namespace orvane::desktop
