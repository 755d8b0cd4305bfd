#include "commands/google_signin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <variant>

#include "base/text.h"
#include "common/build_settings.h"
#include "drive/loopback.h"

namespace orvane::desktop {

using runner::failure;
using SteadyClock = std::chrono::steady_clock;

std::string google_client_id() { return std::string(trim_white_space(runner::builtin_google_client_id())); }
std::string google_client_secret() { return std::string(trim_white_space(runner::builtin_google_client_secret())); }
bool google_desktop_configured() { return !google_client_id().empty() && !google_client_secret().empty(); }

namespace {

void send(const std::shared_ptr<GoogleSignIn::Channel>& ch, bool ok, std::string text) {
  {
    // Set under the channel's mutex, so a waiter cannot miss the result between testing for it and
    // falling asleep.
    std::lock_guard<std::mutex> hold(ch->mu);
    ch->result = GoogleSignIn::Result{ok, std::move(text)};
  }
  ch->ready.notify_all();
}

// Serves connections one at a time until the redirect under `state` comes,
// the cancel flag rises or the limit passes. Only a redirect with the
// expected state ends it, Google's refusal included: any page could send
// the browser here with an error of its own.
void listen_for_redirect(int listener, int port, std::string state, std::shared_ptr<std::atomic<bool>> cancel,
                         std::shared_ptr<GoogleSignIn::Channel> ch, SteadyClock::time_point deadline) {
  for (;;) {
    if (cancel->load()) {
      send(ch, false, "canceled");
      break;
    }
    if (SteadyClock::now() >= deadline) {
      send(ch, false, "timeout");
      break;
    }
    // The listening socket is non-blocking: with nobody connecting this fails at once, and the
    // loop sleeps 100 ms before it looks at the cancel flag and the deadline again.
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    auto head = runner::read_request_head(fd);
    if (!head) {
      ::close(fd);
      continue;
    }
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + runner::request_target(*head);
    auto got = runner::google_code_from_redirect(address, state);
    bool finished = true;
    std::string answer;
    if (std::holds_alternative<std::string>(got)) {
      answer = runner::loopback_page("200 OK", "Orvane: Google authorized. You can close this tab and go back to Orvane.");
    } else if (std::get<runner::RedirectRefusal>(got).google) {
      answer = runner::loopback_page("200 OK", "Orvane: Google not authorized. You can close this tab.");
    } else {
      answer = runner::loopback_page("404 Not Found", "Not found.");
      // Any other refusal leaves the listener running, so a stray browser request does not use up
      // the sign-in.
      finished = false;
    }
    runner::send_all(fd, answer);
    ::close(fd);
    if (finished) {
      // Google's refusal goes out as ok too, since the address itself carries it; ok is false just
      // for a cancel or a timeout.
      send(ch, true, address);
      break;
    }
  }
  ::close(listener);
}

}  // namespace

TextResult<int> GoogleSignIn::start(const std::string& state, std::chrono::milliseconds limit) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  auto refused = [&] {
    // Copied before the close below, which may overwrite errno.
    std::string why = std::strerror(errno);
    if (listener >= 0) ::close(listener);
    return failure("loopback listener: " + why);
  };
  if (listener < 0) return refused();
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = 0;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 16) != 0)
    return refused();
  socklen_t len = sizeof at;
  // Port 0 lets the kernel choose a free port, so the number has to be read back.
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len) != 0) return refused();
  const int port = ntohs(at.sin_port);

  auto cancel_flag = std::make_shared<std::atomic<bool>>(false);
  auto channel = std::make_shared<Channel>();
  try {
    // From here the thread owns the listener and closes it; if no thread could be started, the
    // handler below must.
    std::thread(listen_for_redirect, listener, port, state, cancel_flag, channel, SteadyClock::now() + limit).detach();
  } catch (const std::system_error& e) {
    ::close(listener);
    return failure(std::string("loopback listener: ") + e.what());
  }
  std::lock_guard<std::mutex> hold(lock_);
  // The earlier sign-in is cancelled only once the new listener runs, so a failed start leaves it
  // untouched.
  if (waiting_) waiting_->cancel->store(true);
  waiting_ = Waiting{channel, cancel_flag};
  return port;
}

TextResult<std::string> GoogleSignIn::wait() {
  std::shared_ptr<Channel> ch;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!waiting_ || !waiting_->channel) return failure("no Google sign-in waiting");
    // Leaves the record in place with an empty channel: waited_on reads that as taken, and cancel
    // can still reach the flag.
    ch = std::move(waiting_->channel);
    waiting_->channel.reset();
  }
  std::unique_lock<std::mutex> hold(ch->mu);
  // lock_ is already released here, so cancel and start can get in during the wait. A result sent
  // before this call is found at once.
  ch->ready.wait(hold, [&] { return ch->result.has_value(); });
  if (!ch->result->ok) return failure(ch->result->text);
  return ch->result->text;
}

bool GoogleSignIn::waited_on() {
  std::lock_guard<std::mutex> hold(lock_);
  return waiting_ && !waiting_->channel;
}

void GoogleSignIn::cancel() {
  std::lock_guard<std::mutex> hold(lock_);
  if (waiting_) waiting_->cancel->store(true);
  waiting_.reset();
}

}  // namespace orvane::desktop
