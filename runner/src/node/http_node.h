// The HTTP MCP node: the listeners of `serve` (public, behind the reverse
// proxy, and local) and `serve-local` (local only), the one request loop that
// serves them in arrival order, and the router with the streamable "/mcp"
// endpoint. cpp-httplib's connection threads only hand each request, tagged
// with its listener, to the loop and wait for the reply.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/node_requests.h"
#include "auth/oauth.h"
#include "base/json.h"
#include "common/failure.h"
#include "common/ip_prefix.h"
#include "common/store_handle.h"
#include "drive/sync_schedule.h"
#include "mcp/mcp_sessions.h"
#include "node/http_message.h"

namespace orvane::runner {

class CodeHost;

enum class Listener { Public, Local };
std::string_view listener_name(Listener listener);  // "public", "local"

// Which outside sources the public listener serves. The node asks it only
// for requests that came through the proxy on the public listener, with the
// client address taken from X-Forwarded-For and the path without its query.
class SourceGate {
 public:
  virtual ~SourceGate() = default;
  virtual bool allows(const IpAddress& client, std::string_view path) = 0;
  // Called by the request loop when the time it last gave has come; gives
  // the next such time, none for never. Runs on the loop's thread.
  virtual std::optional<std::chrono::steady_clock::time_point> refresh(std::ostream& err) = 0;
};

// What serve-local stands in with: it has no public listener to guard.
class AllowAllGate final : public SourceGate {
 public:
  bool allows(const IpAddress&, std::string_view) override { return true; }
  std::optional<std::chrono::steady_clock::time_point> refresh(std::ostream&) override { return std::nullopt; }
};

// The public listener's gate over the data folder's source lists.
std::shared_ptr<SourceGate> public_source_gate(const std::filesystem::path& data_dir, std::ostream& err);

struct PublicConfig {
  std::string public_url;  // without trailing "/"
  std::vector<std::string> redirect_patterns;
};

HttpReply json_response(int status, const json::Value& body);
HttpReply empty_text_response(int status);
bool is_forwarded_for_header(std::string_view name);

// What the router and the loop share; built once by serve_http.
struct ServerState {
  SharedStore store;
  std::shared_ptr<SharedAgentKeys> keys;
  std::shared_ptr<SharedOAuthClients> clients;
  SessionTable sessions;
  std::filesystem::path data_dir;
  std::optional<PublicConfig> public_config;  // none: serve-local
  std::string local_host;  // the local listener's IPv4 loopback address, if it is one
  std::shared_ptr<SyncSchedule> sync = std::make_shared<SyncSchedule>();
  // The self-probe's last outage as "/health" shows it; null when the
  // public path is healthy or nothing probes it.
  std::function<json::Value()> last_probe;
  std::ostream* log = nullptr;
  std::function<std::int64_t()> now_ms;  // the wall clock
  CodeHost* code_host = nullptr;         // none: run_code_task is refused
  // Set while several request threads route (serve_http): the one routing
  // holds `mu`, and lets go of it while its batch uses the store, its
  // session marked busy meanwhile so the session's next request waits.
  struct Routing {
    std::mutex mu;
    std::condition_variable freed;
    std::set<std::string> busy;
  };
  std::shared_ptr<Routing> routing;  // none: one thread routes
};

HttpReply route_request(const HttpRequest& request, ServerState& state, Listener listener);

// The fields after the first "?" of a request target.
FormParams parse_query(std::string_view target);

// Against DNS rebinding, after the source check: none when the Host and
// Origin may be served, else the refusal reason ("host", "origin"). The
// local listener takes only loopback names and its own address; the public
// one an Origin of the public address alone.
std::optional<std::string> origin_refusal(const HttpRequest& request, Listener listener, const ServerState& state);

// The source check of the loop: none when the request may be served, else
// the refusal reason ("source_ip", "missing_forwarded_for").
std::optional<std::string> source_refusal(const HttpRequest& request, Listener listener, SourceGate& gate);

// Refused sources are logged once each: "{peer} {X-Forwarded-For values}",
// control characters dropped, at most 200 characters; the memory of them is
// emptied at 1,000.
class RefusalLog {
 public:
  void note(const HttpRequest& request, std::string_view reason, Listener listener, std::ostream& err);

 private:
  std::set<std::string> seen_;
};

// Half of WATCHDOG_USEC (a whole number above 0, blanks around allowed),
// else 10 s.
std::chrono::milliseconds keepalive_interval(const char* watchdog_usec);

// The numeric loopback address of serve-local, or "expected a numeric
// loopback address" / "the local MCP node must bind to loopback".
TextResult<std::pair<std::string, int>> check_local_bind_address(std::string_view text);

// Everything a node runs with beside its state.
struct NodeOptions {
  std::string local_address;
  std::optional<std::string> public_address;  // with a public config
  std::chrono::seconds tick{300};
  std::shared_ptr<SourceGate> gate = std::make_shared<AllowAllGate>();
  // Started once the listeners are open (serve: self-probe, jobs).
  std::vector<std::function<void()>> threads;
};

// Opens the listeners and serves until they stop; the error that ended it.
TextResult<> serve_http(ServerState& state, NodeOptions options);

}  // namespace orvane::runner
