#include "node/http_node_listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::runner {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the socket can be read (or written) or `until` comes.
bool wait_for(int sock, short events, Clock::time_point until) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{sock, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1'000'000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

void numeric_name(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
  char host[NI_MAXHOST];
  char serv[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return;
  ip = host;
  port = std::atoi(serv);
}

struct Connection {
  int sock;
  Clock::time_point since;  // when it began waiting for its current request
  bool serving = false;
  bool evicted = false;
  // Its thread is blocked on the client for bytes: only then is it evicted.
  // Bytes that have come are the node's to read, however long a loaded
  // machine takes to get its thread to them.
  bool waiting = false;
};

// Marks the connection waiting on its client while the thread blocks.
void waiting_on_client(Connections& owner, Connection* c, bool waiting);

// Whether the client's bytes come before `until`, the connection marked
// waiting only while none are there yet.
bool wait_client(Connections& owner, Connection* c, Clock::time_point until) {
  pollfd p{c->sock, POLLIN, 0};
  if (::poll(&p, 1, 0) > 0) return true;
  waiting_on_client(owner, c, true);
  const bool ready = wait_for(c->sock, POLLIN, until);
  waiting_on_client(owner, c, false);
  return ready;
}

// One connection's bytes. Reads stop at the request's deadline as well as
// at the per-read wait, so a client sending a byte now and then still ends
// when its request's time is up.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(Connections& owner, Connection* c, const ConnectionLimits& limits)
      : owner_(&owner), c_(c), sock_(c->sock), limits_(limits) {}

  void start_request() { deadline_ = Clock::now() + limits_.request_deadline; }

  // Until the next request's first byte, at most the idle wait.
  bool wait_request() { return pos_ < len_ || wait_client(*owner_, c_, Clock::now() + limits_.idle); }

  bool is_readable() const override { return pos_ < len_ || wait_client(*owner_, c_, deadline_); }
  bool is_writable() const override { return wait_for(sock_, POLLOUT, Clock::now() + limits_.write); }

  // A read came short (deadline, end, error): what follows on the
  // connection is not known to start a request.
  bool broken() const { return broken_; }

  ssize_t read(char* ptr, size_t size) override {
    if (size == 0) return 0;
    if (pos_ == len_) {
      if (!wait_client(*owner_, c_, deadline_)) {
        broken_ = true;
        return -1;
      }
      // A large read goes straight to the caller.
      char* into = size >= sizeof buf_ ? ptr : buf_;
      const std::size_t room = size >= sizeof buf_ ? size : sizeof buf_;
      ssize_t n;
      do n = ::recv(sock_, into, room, 0);
      while (n < 0 && errno == EINTR);
      if (n <= 0) {
        broken_ = true;
        return n < 0 ? -1 : 0;
      }
      if (into == ptr) return n;
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    const std::size_t k = std::min(size, len_ - pos_);
    std::memcpy(ptr, buf_ + pos_, k);
    pos_ += k;
    return static_cast<ssize_t>(k);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) numeric_name(addr, len, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) numeric_name(addr, len, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  Connections* owner_;
  Connection* c_;
  int sock_;
  const ConnectionLimits& limits_;
  Clock::time_point deadline_ = Clock::now();
  char buf_[4096];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool broken_ = false;
};

// The connection this thread runs (the request handlers run on it too).
struct Current {
  Connections* owner = nullptr;
  Connection* connection = nullptr;
  bool evicted = false;  // the last connection ended was evicted
};
thread_local Current current;

}  // namespace

// The listener's connection threads: they grow up to the limit; past it a
// new connection evicts the one waiting longest for its request, among
// those whose thread is blocked on their client. Serving connections
// (request read, reply not yet sent) are never evicted, nor one whose
// bytes have come but whose thread has not read them yet: under load that
// is a whole request the node would drop.
class Connections {
 public:
  explicit Connections(ConnectionLimits limits) : limits_(limits) {}

  const ConnectionLimits& limits() const { return limits_; }

  void enqueue(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> hold(mu_);
      jobs_.push_back(std::move(job));
      if (jobs_.size() > idle_ + evicting_) {
        if (threads_.size() < limits_.connections) {
          ++idle_;
          threads_.emplace_back([this] { work(); });
        } else {
          evict_one();
        }
      }
    }
    cv_.notify_one();
  }

  void shutdown() {
    {
      std::lock_guard<std::mutex> hold(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    std::lock_guard<std::mutex> hold(mu_);
    threads_.clear();
    stopping_ = false;
    idle_ = evicting_ = 0;
  }

  Connection* open(int sock) {
    std::lock_guard<std::mutex> hold(mu_);
    return &open_.emplace_back(Connection{sock, Clock::now()});
  }

  // Before waiting for the next request: false when connections wait for a
  // thread, so this one ends and gives its own.
  bool keep(Connection* c) {
    std::lock_guard<std::mutex> hold(mu_);
    c->serving = false;
    c->since = Clock::now();
    return !c->evicted && jobs_.size() <= idle_ + evicting_;
  }

  // With connections waiting for a thread, the first to block on its
  // client may be the one to evict.
  void waiting(Connection* c, bool waiting) {
    std::lock_guard<std::mutex> hold(mu_);
    c->waiting = waiting;
    if (waiting && jobs_.size() > idle_ + evicting_) evict_one();
  }

  void serving(Connection* c) {
    std::lock_guard<std::mutex> hold(mu_);
    c->serving = true;
  }

  // Forgotten before its socket is closed, so an eviction never reaches a
  // descriptor number used again.
  void close(Connection* c) {
    std::lock_guard<std::mutex> hold(mu_);
    current.evicted = c->evicted;
    open_.remove_if([c](const Connection& o) { return &o == c; });
  }

 private:
  void evict_one() {
    Connection* oldest = nullptr;
    for (auto& c : open_)
      if (c.waiting && !c.serving && !c.evicted && (!oldest || c.since < oldest->since)) oldest = &c;
    if (!oldest) return;
    oldest->evicted = true;
    ++evicting_;
    ::shutdown(oldest->sock, SHUT_RDWR);
  }

  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> hold(mu_);
        cv_.wait(hold, [&] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      current.evicted = false;
      job();
      std::lock_guard<std::mutex> hold(mu_);
      if (current.evicted) --evicting_;
      ++idle_;
    }
  }

  const ConnectionLimits limits_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::list<Connection> open_;
  std::size_t idle_ = 0;      // threads waiting for a job
  std::size_t evicting_ = 0;  // evicted connections whose thread is not free yet
  bool stopping_ = false;
};

namespace {

void waiting_on_client(Connections& owner, Connection* c, bool waiting) { owner.waiting(c, waiting); }

class Queue final : public httplib::TaskQueue {
 public:
  explicit Queue(Connections& c) : c_(c) {}
  void enqueue(std::function<void()> fn) override { c_.enqueue(std::move(fn)); }
  void shutdown() override { c_.shutdown(); }

 private:
  Connections& c_;
};

}  // namespace

ListeningServer::ListeningServer(const ConnectionLimits& limits)
    : connections_(std::make_unique<Connections>(limits)) {
  new_task_queue = [this] { return new Queue(*connections_); };
  // The library's default adds SO_REUSEPORT, with which a second process
  // binds the same address and the kernel splits the connections between
  // them. SO_REUSEADDR alone lets a restart bind past old connections.
  set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

ListeningServer::~ListeningServer() = default;

bool ListeningServer::bind(const std::string& host, int port) {
  if (!bind_to_port(host, port)) return false;
  ::listen(svr_sock_, SOMAXCONN);
  return true;
}

bool ListeningServer::process_and_close_socket(socket_t sock) {
  Connection* c = connections_->open(sock);
  current.owner = connections_.get();
  current.connection = c;
  DeadlineStream stream(*connections_, c, connections_->limits());
  bool ok = false;
  for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
    if (!stream.wait_request()) break;
    stream.start_request();
    bool closed = false;
    ok = process_request(stream, left == 1, closed, nullptr);
    if (!ok || closed || stream.broken() || !connections_->keep(c)) break;
  }
  if (stream.broken()) {
    // Bytes the client is still sending would turn the close into a reset,
    // which can discard the error reply it has not read yet: take in a
    // little more first (an eviction still ends this).
    ::shutdown(sock, SHUT_WR);
    char sink[4096];
    const auto until = Clock::now() + std::chrono::seconds(1);
    for (std::size_t taken = 0; taken < 65536 && wait_client(*connections_, c, until);) {
      const ssize_t n = ::recv(sock, sink, sizeof sink, 0);
      if (n <= 0 && !(n < 0 && errno == EINTR)) break;
      if (n > 0) taken += static_cast<std::size_t>(n);
    }
  }
  current.owner = nullptr;
  current.connection = nullptr;
  connections_->close(c);
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

void request_read() {
  if (current.owner && current.connection) current.owner->serving(current.connection);
}

}  // namespace orvane::runner
