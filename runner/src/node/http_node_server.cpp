// The listeners and the request threads of the HTTP node, with the thread
// that flushes the journal for them.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "base/spare_room.h"
#include "common/log_line.h"
#include "log/file_journal.h"
#include "common/service_manager.h"
#include "node/http_listener.h"
#include "node/http_node.h"
#include "update/update_command.h"

namespace orvane::runner {

namespace {

using Clock = std::chrono::steady_clock;

bool is_loopback(const IpAddress& a) {
  if (a.family == IpFamily::V4) return (a.bits >> 24) == 127;
  return a.bits == 1;
}

// A reply the flusher may hold until the journal is flushed.
struct Pending {
  std::promise<HttpReply> reply;
};

// What serves one request on its connection's thread and gives its reply.
using Serve = std::function<HttpReply(HttpRequest, Listener)>;

// Group commit: the serving threads' appends leave their flush to this
// thread, so they serve on while the disk works, and one flush covers the
// writes that came meanwhile. An answer waits for the flush of every append
// made before it, so none tells of a write that is not durable yet, and
// the writer's own answer comes only once it is.
class Flusher {
 public:
  Flusher(FileJournal& files, std::ostream& err) : files_(files), err_(err), thread_([this] { run(); }) {}
  Flusher(const Flusher&) = delete;
  Flusher& operator=(const Flusher&) = delete;
  ~Flusher() {
    {
      std::lock_guard<std::mutex> hold(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

  void answer(const std::shared_ptr<Pending>& p, HttpReply reply) {
    const std::uint64_t written = files_.written_count();
    if (files_.flushed_count() >= written) return p->reply.set_value(std::move(reply));
    {
      std::lock_guard<std::mutex> hold(mu_);
      held_.push_back(Held{written, p, std::move(reply)});
    }
    cv_.notify_one();
  }

 private:
  struct Held {
    std::uint64_t written;
    std::shared_ptr<Pending> pending;
    HttpReply reply;
  };

  void run() {
    std::unique_lock<std::mutex> hold(mu_);
    for (;;) {
      cv_.wait(hold, [&] { return !held_.empty() || stop_; });
      if (held_.empty()) return;
      hold.unlock();
      if (auto flushed = files_.flush_pending(); !flushed.ok()) {
        // What was written may not be on disk while the store shows it:
        // nothing more is answered, and the next start reads the journal.
        err_ << ("orvane-runner: journal flush failed: " + flushed.error().message() + "; the node stops\n")
             << std::flush;
        std::_Exit(EXIT_FAILURE);
      }
      const std::uint64_t upto = files_.flushed_count();
      hold.lock();
      while (!held_.empty() && held_.front().written <= upto) {
        held_.front().pending->reply.set_value(std::move(held_.front().reply));
        held_.pop_front();
      }
    }
  }

  FileJournal& files_;
  std::ostream& err_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Held> held_;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

// "host:port" as given; "[v6]:port" for IPv6.
std::optional<std::pair<std::string, int>> split_host_port(std::string_view text) {
  std::string host;
  std::string_view port;
  if (text.starts_with("[")) {
    const auto close = text.find(']');
    if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") return std::nullopt;
    host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    if (host.find(':') != std::string::npos) return std::nullopt;
  }
  if (port.empty() || port.size() > 5) return std::nullopt;
  int n = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > 65535 || host.empty()) return std::nullopt;
  return std::make_pair(host, n);
}

std::string source_text(const HttpRequest& request) {
  std::string text = request.peer ? *request.peer : "?";
  text += ' ';
  bool first = true;
  for (const auto& [n, v] : request.headers) {
    if (!is_forwarded_for_header(n)) continue;
    if (!first) text += ',';
    first = false;
    text += v;
  }
  return log_safe(text);
}

HttpReply refusal(std::string_view reason) {
  HttpReply reply = json_response(403, json::Value{{"error", "forbidden"}, {"reason", std::string(reason)}});
  reply.headers.emplace_back("X-Orvane", "refused");
  return reply;
}

struct OpenListener {
  std::unique_ptr<HttpListener> listener;
  std::string address;
};

TextResult<OpenListener> open_listener(const std::string& address, Listener listener, const Serve& serve,
                                       const std::filesystem::path& data_dir, std::ostream& err) {
  auto hp = split_host_port(address);
  if (!hp) return failure(address + ": invalid listener address");
  ORV_ASSIGN(const HttpListenerModule* module, http_listener_module(data_dir));
  ListenerSetup setup;
  setup.host = hp->first;
  setup.port = hp->second;
  setup.limits = connection_limits();
  setup.serve = [&serve, listener](HttpRequest request) { return serve(std::move(request), listener); };
  setup.incomplete_body = json_response(400, json::Value{{"error", "incomplete_body"}});
  setup.give_back = spare_room::give_back;
  setup.err = &err;
  int error = 0;
  OpenListener l;
  l.address = address;
  l.listener = module->open(setup, error);
  if (!l.listener)
    return failure(address + ": " + (error ? std::string(std::strerror(error)) : "cannot listen on this address"));
  return l;
}

}  // namespace

void RefusalLog::note(const HttpRequest& request, std::string_view reason, Listener listener, std::ostream& err) {
  std::string source = source_text(request);
  if (seen_.size() >= 1000) seen_.clear();
  if (!seen_.insert(source).second) return;
  err << "orvane-runner: refused " << reason << " on the " << listener_name(listener) << " listener from " << source
      << "\n"
      << std::flush;
}

std::chrono::milliseconds keepalive_interval(const char* watchdog_usec) {
  if (const char* v = watchdog_usec) {
    std::string_view t = v;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n')) t.remove_suffix(1);
    std::uint64_t n = 0;
    bool digits = !t.empty() && t.size() <= 18;
    for (char c : t) {
      if (c < '0' || c > '9') digits = false;
      if (digits) n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits && n > 0) return std::max(std::chrono::milliseconds(1), std::chrono::milliseconds(n / 2000));
  }
  return std::chrono::seconds(10);
}

std::optional<std::string> source_refusal(const HttpRequest& request, Listener listener, SourceGate& gate) {
  if (!request.peer) return "source_ip";
  auto peer = parse_ip_address(*request.peer);
  if (!peer || !is_loopback(*peer)) return "source_ip";
  if (listener == Listener::Local) return std::nullopt;
  std::string joined;
  bool any = false;
  for (const auto& [n, v] : request.headers) {
    if (!is_forwarded_for_header(n)) continue;
    if (any) joined += ',';
    any = true;
    joined += v;
  }
  if (!any) return "missing_forwarded_for";
  std::string_view last = joined;
  if (const auto comma = last.rfind(','); comma != std::string_view::npos) last = last.substr(comma + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  auto client = parse_ip_address(last);
  if (!client) return "source_ip";
  if (!gate.allows(*client, request.path())) return "source_ip";
  return std::nullopt;
}

TextResult<std::pair<std::string, int>> check_local_bind_address(std::string_view text) {
  auto hp = split_host_port(text);
  if (!hp) return failure("expected a numeric loopback address");
  auto ip = parse_ip_address(hp->first);
  if (!ip) return failure("expected a numeric loopback address");
  // An IPv6 text is ::1 or refused: ::ffff:127.0.0.1 reads as its IPv4 address.
  const bool v6_text = hp->first.find(':') != std::string::npos;
  if (!is_loopback(*ip) || (v6_text && ip->family != IpFamily::V6))
    return failure("the local MCP node must bind to loopback");
  return *hp;
}

TextResult<> serve_http(ServerState& state, NodeOptions options) {
  std::ostream& err = *state.log;
  if (auto hp = split_host_port(options.local_address)) {
    auto ip = parse_ip_address(hp->first);
    if (ip && ip->family == IpFamily::V4 && is_loopback(*ip) && hp->first.find(':') == std::string::npos)
      state.local_host = hp->first;
  }
  // Set below, before a listener takes a connection.
  Serve serve;
  ORV_ASSIGN(OpenListener local, open_listener(options.local_address, Listener::Local, serve, state.data_dir, err));
  std::optional<OpenListener> pub;
  std::optional<Clock::time_point> next_refresh;
  if (state.public_config) {
    ORV_ASSIGN(OpenListener p, open_listener(*options.public_address, Listener::Public, serve, state.data_dir, err));
    pub = std::move(p);
    const std::string device = state.store->with([](Store& s) { return s.device_id(); });
    err << "orvane-runner: MCP over HTTP: public listener http://" << *options.public_address
        << ", local listener http://" << options.local_address << ", public address "
        << state.public_config->public_url << "/mcp, device " << device << "\n"
        << std::flush;
    next_refresh = options.gate->refresh(err);
  } else {
    err << "orvane-runner: local MCP listener http://" << options.local_address << "\n" << std::flush;
  }
  for (auto& start : options.threads) start();

  state.sessions = load_sessions(state.data_dir, state.now_ms(), err);
  FileJournal* files = state.store->with([](Store& s) { return dynamic_cast<FileJournal*>(&s.journal()); });
  std::optional<Flusher> flusher;
  if (files) flusher.emplace(*files, err);

  // Each request is served on its connection's thread, one at a time under
  // the routing lock; a batch lets go of it while it uses the store, so
  // reads of different sessions run side by side.
  auto routing = std::make_shared<ServerState::Routing>();
  state.routing = routing;
  RefusalLog refused;
  serve = [&](HttpRequest request, Listener listener) {
    // The appends of any thread that serves leave their flush to the flusher.
    if (files) files->defer_flush_on(std::this_thread::get_id());
    auto p = std::make_shared<Pending>();
    auto replied = p->reply.get_future();
    HttpReply reply;
    {
      std::lock_guard<std::mutex> hold(routing->mu);
      if (auto reason = source_refusal(request, listener, *options.gate)) {
        refused.note(request, *reason, listener, err);
        reply = refusal(*reason);
      } else if (auto reason = origin_refusal(request, listener, state)) {
        reply = json_response(403, json::Value{{"error", "forbidden"}, {"reason", *reason}});
      } else {
        reply = route_request(request, state, listener);
      }
    }
    if (flusher)
      flusher->answer(p, std::move(reply));
    else
      p->reply.set_value(std::move(reply));
    return replied.get();
  };

  std::vector<std::thread> forwarding;
  std::atomic<int> listening{pub ? 2 : 1};
  auto run = [&listening, &err](HttpListener* server, Listener listener) {
    // A listener whose accept loop ends is logged and started again.
    while (!server->listen()) {
      err << "orvane-runner: HTTP (" << listener_name(listener) << "): listener stopped\n" << std::flush;
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (!server->valid()) break;
    }
    --listening;
  };
  if (pub) forwarding.emplace_back(run, pub->listener.get(), Listener::Public);
  forwarding.emplace_back(run, local.listener.get(), Listener::Local);

  // The public node is a service: a newly installed program replaces it.
  std::optional<RestartWatch> watch = state.public_config ? restart_watch() : std::nullopt;
  const auto keepalive = keepalive_interval(std::getenv("WATCHDOG_USEC"));
  auto last_keepalive = Clock::now();
  while (listening > 0) {
    if (watch) {
      // Between requests and writes.
      std::lock_guard<std::mutex> hold(routing->mu);
      state.store->with([&](Store&) { check_restart(*watch); });
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(keepalive, std::chrono::seconds(1)));
    if (Clock::now() - last_keepalive >= keepalive) {
      // Told only while requests are routed, so a wedged node is restarted.
      std::lock_guard<std::mutex> hold(routing->mu);
      last_keepalive = Clock::now();
      service_notify("WATCHDOG=1");
    }
    if (next_refresh && Clock::now() >= *next_refresh) {
      std::lock_guard<std::mutex> hold(routing->mu);
      next_refresh = options.gate->refresh(err);
    }
  }
  for (auto& t : forwarding) t.join();
  return failure("the HTTP listeners stopped");
}

}  // namespace orvane::runner
