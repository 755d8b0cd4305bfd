// `serve-local` and `serve`: options, the data folder's node lock, the store
// and the threads, then the node's request loop.
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "common/data_dir.h"
#include "common/device_slots.h"
#include "common/env.h"
#include "common/log_line.h"
#include "common/store_open.h"
#include "drive/sync_command.h"
#include "jobs/code_tasks.h"
#include "log/fs.h"
#include "node/http_node_threads.h"
#include "delivery/store_socket.h"
#include "store/people/access_points.h"

namespace orvane::runner {

namespace fsys = std::filesystem;

namespace {

// take_node_lock puts this in front of a lock error that does not already begin with it.
constexpr std::string_view kLockPrefix = "an HTTP MCP node is already running or cannot lock its data: ";
constexpr std::string_view kServeLocalUsage = "usage: serve-local [--local <loopback-address> | --parent-stdin]";

std::int64_t wall_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A lock error leaves here with the prefix exactly once, whether or not lock_http_node had put it
// there. The callers keep the returned lock until serve_http has come back.
TextResult<FileLock> take_node_lock(const fsys::path& dir) {
  auto lock = lock_http_node(dir);
  if (lock.ok()) return lock;
  std::string text = std::move(lock).error().text;
  if (!std::string_view(text).starts_with(kLockPrefix)) text = std::string(kLockPrefix) + text;
  return failure(std::move(text));
}

// "local-mcp.id": made once, through "local-mcp.tmp".
TextResult<std::string> local_node_id(const fsys::path& dir) {
  const fsys::path file = dir / "local-mcp.id";
  std::error_code ec;
  // When the check itself fails, ec is set and the file does not count as missing, so no new ID
  // replaces one that may exist; the read below is tried instead.
  if (!fsys::exists(file, ec) && !ec) {
    const std::string id = new_uuid_v4();
    const fsys::path tmp = dir / "local-mcp.tmp";
    // The ID reaches its final name only by the rename, after the synced write, so a crash in
    // between leaves at most the temporary file and the next start makes a new ID. Both callers of
    // the node lock exclude a second node, so the fixed temporary name is not contended.
    if (auto w = fs::write_synced(tmp.string(), id); !w.ok()) return failure(w.error().text());
    if (auto r = fs::rename_over(tmp.string(), file.string()); !r.ok()) return failure(r.error().text());
    return id;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return failure(std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  // The view points into `all`, which must outlive it. Blanks around the ID are dropped, so a file
  // edited by hand and ending in a newline still parses.
  std::string_view t = all;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  // The ID is returned in lower case with dashes, however the file spells it; the file is left as
  // it is.
  auto id = parse_uuid_text(t);
  if (!id.ok()) return failure("invalid local MCP node ID: " + id.error().text);
  return id;
}

// The value after the first `name`; none when it is missing or last.
std::optional<std::string> option(const std::vector<std::string>& args, std::string_view name) {
  // Index 0 is the command word, so the search starts after it.
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == name) return i + 1 < args.size() ? std::optional<std::string>(args[i + 1]) : std::nullopt;
  return std::nullopt;
}

// Longer ticks gain nothing and would overflow the clock's arithmetic.
constexpr std::chrono::seconds kLongestTick = std::chrono::hours(24 * 365 * 50);

// One set of credentials for the router and the background threads: both get shares of the same
// objects.
struct Loaded {
  std::shared_ptr<SharedAgentKeys> keys;
  std::shared_ptr<SharedOAuthClients> clients;
};

TextResult<Loaded> load_credentials(const fsys::path& dir, std::ostream& err) {
  ORV_ASSIGN(OAuthStore clients, OAuthStore::load(dir, err));
  ORV_ASSIGN(AgentKeyStore keys, AgentKeyStore::load(dir, err));
  Loaded l;
  // Braces are needed because the first member is built in place from `{}`, which make_shared
  // could not pass on.
  l.keys = std::shared_ptr<SharedAgentKeys>(new SharedAgentKeys{{}, std::move(keys)});
  l.clients = std::shared_ptr<SharedOAuthClients>(new SharedOAuthClients{{}, std::move(clients)});
  return l;
}

}  // namespace

// Takes 32 hex digits, or 36 characters with dashes, either one in braces or after a URN prefix,
// and gives the lower-case dashed form. Braces are looked for after the prefix is gone, so both
// may appear together.
TextResult<std::string> parse_uuid_text(std::string_view text) {
  std::string_view t = text;
  if (t.size() >= 9 && (t.substr(0, 9) == "urn:uuid:" || t.substr(0, 9) == "URN:UUID:")) t.remove_prefix(9);
  if (t.size() >= 2 && t.front() == '{' && t.back() == '}') t = t.substr(1, t.size() - 2);
  std::string hex;
  if (t.size() == 36) {
    for (std::size_t i = 0; i < t.size(); ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      // Fails on a missing dash as well as on a stray one. The position counts from 1 in the text
      // left after prefix and braces.
      if (dash != (t[i] == '-')) return failure("invalid character at position " + std::to_string(i + 1));
      if (!dash) hex += t[i];
    }
  } else if (t.size() == 32) {
    hex = std::string(t);
  } else {
    // The length told is that of the whole input, so "{abc}" is reported as 5 characters, not 3.
    return failure("invalid length: expected 32 or 36 characters, found " + std::to_string(text.size()));
  }
  // Both forms arrive here with 32 characters, the dashed one having lost its 4 dashes. A dash
  // inside the undashed form is caught here as a non-hex character.
  for (char& c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return failure(std::string("invalid character ") + c);
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// Three outcomes: a missing or unreadable value gives 300 s, zero gives none, which serve_settings
// turns into an error, and the rest give the number itself up to the cap. So "+90" is 90 s, "1h"
// and "-5" are 300 s, and "0" is refused.
std::optional<std::chrono::seconds> serve_tick(const std::vector<std::string>& args) {
  constexpr std::chrono::seconds fallback{300};
  auto t = option(args, "--tick");
  if (!t) return fallback;
  std::string_view s = *t;
  if (s.starts_with("+")) s.remove_prefix(1);
  // Twelve digits stay far below the range of long long, so the sum below cannot overflow. A
  // longer number gets the fallback, not the cap.
  if (s.empty() || s.size() > 12) return fallback;
  long long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return fallback;
    n = n * 10 + (c - '0');
  }
  if (n < 1) return std::nullopt;
  // 50 years of 365 days are 1,576,800,000 s, so "2000000000" comes out as that.
  return std::min(std::chrono::seconds(n), kLongestTick);
}

// `--local` wins over `--bind`, and with neither the default of ServeSettings stays. The tick is
// judged before the public URL, so its error is the one shown when both are wrong.
TextResult<ServeSettings> serve_settings(const std::vector<std::string>& args,
                                         const std::optional<std::string>& public_url, const char* redirect_allowlist) {
  ServeSettings s;
  if (auto v = option(args, "--public")) s.public_address = *v;
  if (auto v = option(args, "--local"))
    s.local_address = *v;
  else if (auto b = option(args, "--bind"))
    s.local_address = *b;
  const auto tick = serve_tick(args);
  if (!tick) return failure("--tick: a tick of at least 1 s");
  s.tick = *tick;
  if (!public_url)
    return failure("ORVANE_MCP_PUBLIC_URL is required (the https address at which the assistant's web client "
                   "reaches this server)");
  s.config.public_url = public_base(*public_url);
  // Only an unset variable, a null pointer, selects the default patterns; one that is set but
  // empty still goes through the parser.
  s.config.redirect_patterns = redirect_allowlist ? redirect_patterns_from(redirect_allowlist) : default_redirect_patterns();
  return s;
}

TextResult<> run_serve_local(const std::vector<std::string>& args, std::ostream& err) {
  std::string address = "127.0.0.1:8091";
  bool watch_parent = false;
  if (args.size() == 1) {
  } else if (args.size() == 2 && args[1] == "--parent-stdin") {
    watch_parent = true;
  } else if (args.size() == 3 && args[1] == "--local") {
    address = args[2];
  } else {
    return failure(std::string(kServeLocalUsage));
  }
  // Checked before the data folder is touched, so a bad address takes no lock and creates no ID.
  ORV_TRY(check_local_bind_address(address));
  const fsys::path dir = data_dir();
  // The lock comes before the node ID and the store, so two starting nodes cannot both create an
  // ID.
  ORV_ASSIGN(FileLock lock, take_node_lock(dir));
  ORV_ASSIGN(std::string node_id, local_node_id(dir));
  ORV_ASSIGN(std::unique_ptr<Store> store, open_store(dir, node_id));
  const std::optional<std::string> host = host_name();
  if (auto d = access_points::declare_access_point(*store, "local-mcp",
                                                   host ? std::optional<std::string_view>(*host) : std::nullopt,
                                                   std::nullopt);
      !d.ok())
    return failure(d.error().message());

  ORV_ASSIGN(Loaded creds, load_credentials(dir, err));
  ServerState state;
  // The handle takes the store over and `store` is null from here on, which is why the access
  // point is declared above. public_config and code_host stay unset, and that is what makes this a
  // local-only node.
  state.store = std::make_shared<StoreHandle>(std::move(store));
  if (watch_parent) watch_parent_stdin(state.store);
  state.keys = creds.keys;
  state.clients = creds.clients;
  state.data_dir = dir;
  state.log = &err;
  state.now_ms = wall_ms;
  NodeOptions options;
  options.local_address = address;
  // The thread is detached and never joined, so it holds its own shares of the store and the
  // credentials. `err` is held by reference only and has to outlive it.
  options.threads.push_back([store = state.store, dir, keys = state.keys, clients = state.clients, &err] {
    std::thread(journal_refresh_loop, store, dir, keys, clients, std::ref(err)).detach();
  });
  // No store socket: this node runs no qor-stavel program, and holding the
  // socket would leave the programs of a daemon or jobs pass refused.
  auto served = serve_http(state, std::move(options));
  // Reached whether serving ended with an error or not; until then no second node can take the
  // folder.
  lock.release();
  return served;
}

TextResult<> run_serve(const std::vector<std::string>& args, std::shared_ptr<SourceGate> gate,
                       std::function<json::Value()> last_probe, std::vector<std::function<void()>> extra,
                       std::ostream& err) {
  ORV_ASSIGN(ServeSettings settings, serve_settings(args, env_text("ORVANE_MCP_PUBLIC_URL"),
                                                   std::getenv("ORVANE_MCP_OAUTH_REDIRECT_ALLOWLIST")));
  const PublicConfig& config = settings.config;
  const std::chrono::seconds tick = settings.tick;
  const fsys::path dir = data_dir();
  ORV_ASSIGN(FileLock lock, take_node_lock(dir));
  auto opened = open_runner_store(dir, "mcp");
  if (!opened.ok()) return std::move(opened).failure();
  // ctx has to live to the end of the function: its store is moved out below, but its slot lock is
  // held until serving is over.
  RunnerContext ctx = std::move(opened).value();
  if (auto d = access_points::declare_main_capable(*ctx.store); !d.ok()) return failure(d.error().message());

  ORV_ASSIGN(Loaded creds, load_credentials(dir, err));
  set_pass_interval(30000);
  // The state keeps a bare pointer to this local, so it must outlive serve_http. The job thread
  // below makes a host of its own.
  HttpCodeHost code_host;
  ServerState state;
  state.store = std::make_shared<StoreHandle>(std::move(ctx.store));
  state.keys = creds.keys;
  state.clients = creds.clients;
  state.data_dir = dir;
  state.public_config = config;
  state.last_probe = std::move(last_probe);
  state.log = &err;
  state.now_ms = wall_ms;
  state.code_host = &code_host;

  NodeOptions options;
  options.local_address = settings.local_address;
  options.public_address = settings.public_address;
  options.tick = tick;
  options.gate = std::move(gate);
  options.threads = std::move(extra);
  // The tick loop, the job thread and the router's state share one SyncSchedule through `sync`.
  options.threads.push_back([store = state.store, dir, tick, sync = state.sync, &err] {
    std::thread(bridge_tick_loop, store, dir, tick, [](const Store& s) { return build_job_list(s); }, sync,
                std::ref(err))
        .detach();
  });
  const std::string base = config.public_url;
  options.threads.push_back([store = state.store, dir, tick, sync = state.sync, keys = state.keys,
                             clients = state.clients, base, last_probe = state.last_probe, &err] {
    // host, probe and the lambdas live on this thread's stack. The lambdas can refer to them
    // because the endless loop below never leaves their scope.
    std::thread([=, &err] {
      HttpCodeHost host;
      ProbeSlot probe;
      // The probe's latest record, as the presence pass publishes it.
      auto probe_status = [&]() -> std::optional<std::string> {
        json::Value v = last_probe ? last_probe() : json::Value(nullptr);
        // Locked only after last_probe has returned, so the slot is not held during that call.
        std::lock_guard<std::mutex> hold(probe.lock);
        // Null, or a record without a text status, empties the slot, so an outage that is over is
        // not published again.
        if (!v.is_object() || !v.contains("status") || !v["status"].is_string()) {
          probe.latest.reset();
          return std::nullopt;
        }
        // Built fresh each time, so a reason or start time missing from the new record is not
        // carried over from the last one.
        ProbeResult r;
        r.status = v["status"].get<std::string>();
        if (v.contains("at_ms") && v["at_ms"].is_number_integer()) r.at = v["at_ms"].get<std::int64_t>();
        if (v.contains("reason") && v["reason"].is_string()) r.reason = v["reason"].get<std::string>();
        if (v.contains("down_since_ms") && v["down_since_ms"].is_number_integer())
          r.since = v["down_since_ms"].get<std::int64_t>();
        probe.latest = r;
        return r.status;
      };
      SyncPass pass = [&](bool with_presence) {
        run_jobs_sync_step(*store, dir, probe, *sync, NodeContext{*keys, *clients, base}, with_presence, err);
      };
      auto code_tasks = [&] {
        // The store is held per store call: a fetch that waits its minute
        // holds up no request.
        for (const auto& r : run_due_code_tasks(*store, host)) err << log_safe(code_task_report_line(r)) << "\n";
        err << std::flush;
      };
      SchedulerState scheduler;
      for (;;) {
        // The second is counted from the end of the previous cycle, so a long cycle delays the
        // next one and never overlaps it. probe_status() runs before the cycle it feeds, so a pass
        // in that cycle finds the slot up to date.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        scheduler_cycle(scheduler, *sync, std::chrono::steady_clock::now(), probe_status(), tick, pass, code_tasks);
      }
    }).detach();
  });
  // Kept in a variable so that it lasts while serve_http runs.
  auto store_socket = serve_store_socket(*state.store, dir, err);
  auto served = serve_http(state, std::move(options));
  lock.release();
  ctx.slot.lock.release();
  return served;
}

}  // namespace orvane::runner
