/*
 * Performs one request with the tracker over a Unix stream socket: connect, send one JSON line,
 * read up to the first newline, parse. Each call opens its own connection and keeps no state
 * between calls. A failure means no usable answer came; a refusal by the tracker is a successful
 * result whose ok is false, so callers have to check both.
 */
#include "tracker_socket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/text.h"

namespace qor_stavel {

namespace {

using orvane::runner::failure;
namespace json = orvane::json;

// The tracker's own line limit: no answer is longer.
constexpr std::size_t kLineLimit = 10485760;
// Applies to each single send or recv, not to the exchange as a whole.
constexpr int kAnswerSeconds = 30;

// Closes the socket on every return path below; -1 means there is nothing to close.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

orvane::runner::TextResult<TrackerAnswer> tracker_call(const std::string& socket_path, const std::string& call,
                                                     json::Value args) {
  const std::string where = "the tracker at " + orvane::utf8_lossy(socket_path);
  const char* token = std::getenv(kStoreTokenVariable);
  if (token == nullptr || *token == '\0')
    return failure(std::string(kStoreTokenVariable) + " is not set: the tracker answers only the runner's children");
  sockaddr_un addr{};
  // With >= one byte stays free for the terminating NUL, which the zeroed addr supplies. On Linux,
  // where sun_path has 108 bytes, the longest path is 107.
  if (socket_path.size() >= sizeof addr.sun_path) return failure(where + ": the socket's path is too long");
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
  Fd s{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (s.fd < 0) return failure(where + ": " + std::strerror(errno));
  timeval limit{kAnswerSeconds, 0};
  ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return failure(where + ": " + std::strerror(errno));

  // Set after the caller's arguments, so these two replace any entries of the same name.
  args["call"] = call;
  args["token"] = token;
  std::string line = json::write(args) + "\n";
  for (std::string_view rest = line; !rest.empty();) {
    // May take only part of the line, hence the loop: 60 bytes sent of 100 leave 40 for the next
    // round. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
    // end the program.
    ssize_t n = ::send(s.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failure(where + ": " + std::strerror(errno));
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string answer;
  char buf[65536];
  for (;;) {
    // Looked for before the size check and before the next read; whatever follows the newline is
    // dropped.
    std::size_t nl = answer.find('\n');
    if (nl != std::string::npos) {
      answer.resize(nl);
      break;
    }
    if (answer.size() > kLineLimit) return failure(where + ": the answer is longer than 10 MiB");
    ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // This is how an expired SO_RCVTIMEO shows itself on a blocking socket.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return failure(where + ": no answer within " + std::to_string(kAnswerSeconds) + " s");
    if (n < 0) return failure(where + ": " + std::strerror(errno));
    if (n == 0) return failure(where + ": the connection ended before an answer");
    answer.append(buf, static_cast<std::size_t>(n));
  }
  auto parsed = json::parse(answer);
  if (!parsed.ok() || !parsed->is_object()) return failure(where + ": the answer is not a JSON object");
  auto ok = parsed->find("ok");
  if (ok == parsed->end() || !ok->is_boolean()) return failure(where + ": the answer has no \"ok\"");
  TrackerAnswer out;
  out.ok = ok->get<bool>();
  if (!out.ok) {
    auto error = parsed->find("error");
    out.refusal = error != parsed->end() && error->is_string() ? error->get<std::string>() : "no reason given";
  }
  // Moved last, because the iterators above point into parsed. The body is the whole object, "ok"
  // included.
  out.body = std::move(parsed).value();
  return out;
}

}  // namespace qor_stavel
