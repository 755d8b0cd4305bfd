/*
 * Serves a Unix socket on which local programs ask for a project's release in flight or have it
 * abandoned. serve_store_socket starts a StoreSocket, whose thread accepts one connection at a
 * time and passes each line to answer_store_line, which checks the token before it looks at the
 * call. start() must take the file lock before it removes an old socket file and binds a new one.
 * A pipe wakes the thread so that the destructor can join it.
 */
#include "delivery/store_socket.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/json.h"
#include "common/secrets.h"
#include "delivery/app_setting.h"
#include "delivery/instance_files.h"
#include "store/caller_binding.h"
#include "store/delivery/bridge_reads.h"
#include "store/people/participants.h"
#include "store/releases/release_requests.h"

namespace orvane::runner {

namespace fsys = std::filesystem;

namespace {

std::string refusal(std::string_view text) {
  return json::write(json::Value{{"ok", false}, {"error", std::string(text)}});
}

bool same_token(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp needs equal lengths, hence the size test first. Its time does not depend on
  // where the bytes differ, so it does not show how much of a token matched.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The peer is a process of this user, or is not served at all.
bool peer_is_ours(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel supplies these credentials, not the client. If they cannot be read, the peer counts
  // as foreign.
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns
    // a client that has gone into an error return; without it SIGPIPE would by default end the
    // whole process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Counts the live StoreSocket objects: the constructor adds one and the destructor takes it away.
// It is atomic because other threads may ask while that happens.
std::atomic<int> serving{0};

}  // namespace

bool store_socket_served() { return serving.load() > 0; }

const std::string& store_socket_token() {
  // Made once and then constant, so children started at different times hold the same token.
  static const std::string token = random_hex64();
  return token;
}

std::string answer_store_line(StoreHandle& store, std::string_view line, std::string_view token) {
  auto parsed = json::parse(line);
  if (!parsed.ok() || !parsed->is_object()) return refusal("the line is not a JSON object");
  const json::Value& req = *parsed;
  // An absent key and a value that is not a string both give none, so callers need a single test.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = req.find(key);
    if (it == req.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto given = text("token");
  if (!given || !same_token(*given, token)) return refusal("the store token is missing or wrong");
  auto call = text("call");
  if (call && *call == "release_in_flight") {
    auto project = text("project");
    if (!project) return refusal("release_in_flight needs the project's id as \"project\"");
    auto open = store.with([&](Store& s) { return bridge_reads::open_releases_of(s, *project); });
    json::Value release = nullptr;
    // Only the first open release is reported. Having none is still "ok": true, with "release" set
    // to null.
    if (!open.empty()) release = json::Value{{"id", open.front().first}, {"version", open.front().second}};
    return json::write(json::Value{{"ok", true}, {"release", release}});
  }
  if (call && *call == "abandon_release") {
    auto project = text("project");
    if (!project) return refusal("abandon_release needs the project's id as \"project\"");
    const auto version = text("version");
    // Finding the release and abandoning it share one store call, so the entry `it` points at is
    // the one acted on.
    return store.with([&](Store& s) {
      auto open = bridge_reads::open_releases_of(s, *project);
      // "v1.2.0" and "1.2.0" name the same release.
      auto bare = [](std::string_view v) { return v.starts_with('v') ? v.substr(1) : v; };
      // Without a version the first open release is taken.
      auto it = std::find_if(open.begin(), open.end(),
                             [&](const auto& r) { return !version || bare(r.second) == bare(*version); });
      if (it == open.end())
        return refusal(version ? "the project has no release " + *version + " in flight"
                               : std::string("the project has no release in flight"));
      auto bridge = participants::ensure_service_participant(s, ParticipantType::Service, "qor-stavel");
      if (!bridge.ok()) return refusal(bridge.error().message());
      // The abandon is written with the service participant as its author, in place of the store's
      // current caller.
      auto done = s.as(s.caller().as_author(*bridge),
                       [&] { return release_requests::carry_out_release_abandon(s, it->first); });
      if (!done.ok()) return refusal(done.error().message());
      return json::write(json::Value{{"ok", true}, {"release", {{"id", it->first}, {"version", it->second}}}});
    });
  }
  return refusal("unknown call");
}

TextResult<std::optional<std::unique_ptr<StoreSocket>>> StoreSocket::start(StoreHandle& store, const fsys::path& data,
                                                                          std::string token, std::ostream& err) {
  const fsys::path folder = delivery::program_folder(data);
  const fsys::path path = delivery::store_socket_path(data);
  std::error_code ec;
  fsys::create_directories(folder, ec);
  if (ec) return failure(folder.string() + ": " + ec.message());
  // create_directories leaves an existing folder's mode alone, so the mode is set here in either
  // case.
  if (::chmod(folder.c_str(), 0700) != 0) return failure(folder.string() + ": " + std::strerror(errno));
  auto lock = FileLock::try_acquire((folder / "orvane.sock.lock").string(), LockMode::Exclusive);
  if (!lock.ok()) return failure(lock.error().message());
  // A lock held elsewhere is no failure: the result is an empty optional, while trouble with the
  // lock file itself is an error.
  if (!lock->has_value()) {
    err << std::string("orvane-runner: store socket: another process serves ") + path.string() + "\n" << std::flush;
    return std::optional<std::unique_ptr<StoreSocket>>();
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The ">=" leaves room for the closing zero byte, which the zeroed `addr` supplies.
  if (path.string().size() >= sizeof addr.sun_path) return failure(path.string() + ": the path is too long for a socket");
  std::memcpy(addr.sun_path, path.c_str(), path.string().size());
  // Under the lock a socket file left there is a dead node's.
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failure(std::string("store socket: ") + std::strerror(errno));
  // bind creates the socket file under this mask, and 0777 without 0177 is 0600, so it is at no
  // moment open to other users. The mask belongs to the whole process and is therefore put back
  // before any return.
  const mode_t old = ::umask(0177);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::umask(old);
  if (!bound || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    // The text is built before close, which may overwrite errno.
    std::string why = path.string() + ": " + std::strerror(errno);
    ::close(fd);
    return failure(std::move(why));
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    ::close(fd);
    return failure(std::string("store socket: ") + std::strerror(errno));
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::optional<std::unique_ptr<StoreSocket>>(std::unique_ptr<StoreSocket>(
      new StoreSocket(store, std::move(**lock), fd, wake, std::move(token), path)));
}

StoreSocket::StoreSocket(StoreHandle& store, FileLock lock, int listen_fd, int wake_fd[2], std::string token,
                         fsys::path path)
    : store_(store),
      lock_(std::move(lock)),
      listen_fd_(listen_fd),
      wake_read_(wake_fd[0]),
      wake_write_(wake_fd[1]),
      token_(std::move(token)),
      path_(std::move(path)) {
  // Started in the body, when every field that run() reads has its value.
  thread_ = std::thread([this] { run(); });
  ++serving;
}

StoreSocket::~StoreSocket() {
  --serving;
  // The byte's value does not matter; it only makes the read end of the pipe readable.
  char c = 0;
  (void)!::write(wake_write_, &c, 1);
  // The descriptors are closed only after the thread has ended, or it could poll a number that has
  // since been given to another file. The lock is a member and outlasts this body, so the socket
  // file is removed while the lock is still held.
  thread_.join();
  ::unlink(path_.c_str());
  ::close(listen_fd_);
  ::close(wake_read_);
  ::close(wake_write_);
}

void StoreSocket::run() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake byte is not read, so the pipe stays readable: a stop seen inside serve_connection
    // is seen here again and ends the loop.
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Served on this same thread, so further clients wait in the listen queue until this one is
    // done.
    if (peer_is_ours(fd)) serve_connection(fd);
    ::close(fd);
  }
}

// Lines one after another; a line too long is refused and ends the
// connection, since the rest of it cannot be told from the next line.
void StoreSocket::serve_connection(int fd) {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    // A client that says nothing for a minute gives its place up.
    int ready = ::poll(fds, 2, 60000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[1].revents != 0) return;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // One recv may bring part of a line or several lines. Whole lines are answered below and an
    // unfinished tail stays for the next round.
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
      // The newline is not counted: 10485759 bytes are served and 10485760 are refused.
      if (nl - start >= kStoreLineLimit) {
        write_all(fd, refusal("the line is longer than 10 MiB") + "\n");
        return;
      }
      std::string answer = answer_store_line(store_, std::string_view(buffer).substr(start, nl - start), token_);
      if (!write_all(fd, answer + "\n")) return;
    }
    buffer.erase(0, start);
    // A tail this long can no longer become an acceptable line, and stopping here bounds the
    // buffer.
    if (buffer.size() >= kStoreLineLimit) {
      write_all(fd, refusal("the line is longer than 10 MiB") + "\n");
      return;
    }
  }
}

std::unique_ptr<StoreSocket> serve_store_socket(StoreHandle& store, const fsys::path& data, std::ostream& err) {
  if (!app_id_configured()) return nullptr;
  auto started = StoreSocket::start(store, data, store_socket_token(), err);
  if (!started.ok()) {
    err << "orvane-runner: store socket: " + started.error().text + "\n" << std::flush;
    return nullptr;
  }
  // A null pointer stands for no app id, a failed start or another holder; in the last case
  // start() has already written the line.
  return started->has_value() ? std::move(**started) : nullptr;
}

}  // namespace orvane::runner
