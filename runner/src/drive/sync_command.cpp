/*
 * Runs one cloud sync pass from the folder lock to the report. prepare_pass finds the tokens,
 * takes the lock and builds the engine with its saved state; drive_pass runs a request loop over a
 * new channel; report_sync_pass keeps the tokens, prints warnings and records the process's sync
 * health. run_sync_pass does this over a store the caller holds, while run_jobs_sync_step locks
 * the shared store for short calls and applies node requests after the pass.
 */
#include "drive/sync_command.h"

#include <algorithm>
#include <system_error>

#include "cloud/dropbox.h"
#include "cloud/google_drive.h"
#include "common/device_slots.h"
#include "common/log_line.h"
#include "common/terminal_text.h"
#include "drive/cloud_pass.h"
#include "drive/cloud_settings.h"
#include "drive/request_channel.h"
#include "log/fs.h"

namespace orvane::runner {

namespace fsys = std::filesystem;

const std::string_view kNoCloudConnected =
    "no cloud connected: orvane-runner dropbox connect, or orvane-runner google-drive connect";

namespace {

// Holds the engine's own retry base until a command sets an interval; prepare_pass hands the
// current value to each new engine.
std::atomic<std::int64_t> g_pass_interval{sync::CloudSync::kRetryBaseMs};

constexpr std::string_view kBusyLine = "orvane-runner: another process of this folder is syncing: pass skipped";
constexpr std::string_view kSkippedLine = "pass skipped: another process of this folder is syncing";

std::int64_t wall_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string plural_s(std::uint64_t n) { return n == 1 ? "" : "s"; }

// A failed loop for which the engine holds no failure record changes nothing here: the earlier
// success and failure stand.
void record_sync_health(bool failed, const std::optional<sync::SyncFailure>& record) {
  SyncHealth& h = process_sync_health();
  if (!failed)
    h.succeeded(wall_ms());
  else if (record)
    h.failed(sync::failure_kind_word(record->kind));
}

// Writes the engine's tokens back when they differ from what the file holds.
struct TokenKeeper {
  // A reference, so the caller's path must outlive the keeper.
  const fsys::path& data;
  CloudKind kind;
  cloud::Tokens saved;

  // Runs after each answer, so unchanged tokens cost no file write. `saved` moves on only when the
  // write succeeded; after a failed one the comparison still differs and a later call tries again.
  void keep(const cloud::Tokens& now) {
    if (now == saved) return;
    // A failed write is left for the next pass, which refreshes again.
    if (write_tokens_file(data, kind, now).ok()) saved = now;
  }
};

// The skipped or failed pass, and the done pass's line.
SyncPassReport report_sync_pass(TokenKeeper& tokens, sync::CloudSync& engine,
                                const Result<sync::SyncReport>& loop, std::ostream& err) {
  // Tokens go first and whatever the loop's result, so a refresh made during a failed pass is
  // kept. The warnings that follow do not make the report failed; only `loop` decides that.
  tokens.keep(engine.tokens());
  if (engine.presence_error()) err << "orvane-runner: presence: " << log_safe(*engine.presence_error()) << "\n";
  if (engine.pack_error()) err << "orvane-runner: packs: " << log_safe(*engine.pack_error()) << "\n";
  for (const std::string& b : engine.blob_errors()) err << "orvane-runner: blobs: " << log_safe(b) << "\n";
  if (auto note = engine.seq_conflict_note()) err << "orvane-runner: facts: " << *note << "\n";
  for (const sync::FileError& f : engine.file_errors())
    err << "orvane-runner: " << cloud_label(tokens.kind) << " sync: " << log_safe(f.text()) << "\n";
  record_sync_health(!loop.ok(), engine.failure());
  SyncPassReport r;
  if (!loop.ok()) {
    r.failed = true;
    // The engine's record tells the step, status and next attempt. The loop's own error text
    // serves when there is no such record.
    r.message = engine.failure() ? sync_failure_text(*engine.failure()) : loop.error().message();
    return r;
  }
  const sync::SyncReport& totals = loop.value();
  r.facts_pushed = totals.facts_pushed;
  r.facts_pulled = totals.facts_pulled;
  r.attachments_pushed = totals.blobs_pushed;
  r.attachments_pulled = totals.blobs_pulled;
  r.files_to_retry = engine.state().retry.size();
  r.full_listing = engine.full_listing();
  r.line = engine.log_line();
  return r;
}

// Steps up to the request channel, shared by both forms of the pass.
struct Prepared {
  CloudKind kind = CloudKind::Dropbox;
  // Declared before the engine, so on destruction the engine goes first and the lock last.
  std::optional<FileLock> lock;
  std::string device;
  // The engine and the token keeper are set only when preparation ends as Ready; drive_pass and
  // report_sync_pass dereference both without a check.
  std::unique_ptr<sync::CloudSync> engine;
  std::optional<TokenKeeper> tokens;
};

// Tells how far preparation got. `message` is filled only for NotBuilt, and pass.kind names a real
// connection in every case but NoCloud.
struct Prepare {
  enum class Kind : std::uint8_t { NoCloud, Skipped, NotBuilt, Ready } kind = Kind::NoCloud;
  std::string message;
  Prepared pass;
};

// read_store receives a callback that needs the store for a moment. This lets the same steps serve
// a store the caller holds and a shared one that is locked just for that callback.
template <class ReadStore>
Prepare prepare_pass(const fsys::path& data, ReadStore read_store, std::optional<Presence> presence,
                     std::ostream& err) {
  Prepare p;
  auto connected = find_connected_cloud(data);
  if (!connected) return p;
  // Set before the lock is tried, so that a skipped or unbuilt pass can still name its cloud.
  p.pass.kind = connected->kind;
  SyncLock lock = take_sync_lock(data);
  if (std::holds_alternative<LockBusy>(lock)) {
    err << kBusyLine << "\n";
    err.flush();
    // The skip moves the last success to now and clears an earlier failure, although this process
    // sent nothing.
    record_sync_health(false, std::nullopt);
    p.kind = Prepare::Kind::Skipped;
    return p;
  }
  if (auto* u = std::get_if<LockUnavailable>(&lock)) {
    // Syncing unlocked could race another process over the same files.
    p.kind = Prepare::Kind::NotBuilt;
    p.message = "sync.lock: " + u->why;
    return p;
  }
  p.pass.lock.emplace(std::move(std::get<FileLock>(lock)));
  // The device id must be known before the saved state is read, since it is part of the state
  // file's name. The time comes from the store's clock and goes to the engine.
  std::int64_t now = 0;
  read_store([&](const Store& s) {
    p.pass.device = s.device_id();
    now = s.now();
  });
  auto engine = open_cloud_sync(connected->kind, connected->tokens, now);
  if (!engine.ok()) {
    p.kind = Prepare::Kind::NotBuilt;
    p.message = engine.error().text;
    return p;
  }
  p.pass.engine = std::move(engine).value();
  p.pass.engine->with_state(read_cloud_state(data, connected->kind, p.pass.device));
  p.pass.engine->with_retry_base(pass_interval());
  if (presence) p.pass.engine->with_presence(std::move(*presence));
  // Starts from the tokens as the file held them, so the first keep writes only if the engine has
  // changed them since.
  p.pass.tokens.emplace(TokenKeeper{data, connected->kind, connected->tokens});
  p.kind = Prepare::Kind::Ready;
  return p;
}

// The engine's loop over a fresh request channel, saving the state and the
// refreshed tokens as they come; the channel is dropped before the report.
template <class Loop>
Result<sync::SyncReport> drive_pass(Prepared& pass, const fsys::path& data, std::ostream& err, Loop loop) {
  // A new channel for each pass means that a late answer to an earlier pass cannot turn up among
  // this one's tags.
  std::unique_ptr<RequestChannel> channel = new_request_channel();
  const std::function<void(const std::string&)> save = [&](const std::string& state) {
    save_cloud_state(data, pass.kind, pass.device, state, err);
  };
  const std::function<void()> keep = [&] { pass.tokens->keep(pass.engine->tokens()); };
  return loop(*pass.engine, *channel, save, keep);
}

// A skip is reported as Ran, not failed and with zero counts; only the line tells it from a pass
// that found nothing to move.
PassOutcome skipped(CloudKind kind) {
  PassOutcome o;
  o.kind = PassOutcome::Kind::Ran;
  o.cloud = kind;
  o.report.line = std::string(kSkippedLine);
  return o;
}

}  // namespace

// A negative interval is stored as 0, so -5 gives 0.
void set_pass_interval(std::int64_t ms) { g_pass_interval = std::max<std::int64_t>(ms, 0); }
std::int64_t pass_interval() { return g_pass_interval; }

SyncHealth& process_sync_health() {
  // Built at the first call, which C++ makes safe between threads, and shared by all later callers
  // in the process.
  static SyncHealth health;
  return health;
}

std::optional<ConnectedCloud> find_connected_cloud(const fsys::path& data) {
  // A Google Drive file that exists but does not parse is passed over like a missing one, and a
  // Dropbox file that reads is then chosen.
  for (CloudKind k : {CloudKind::GoogleDrive, CloudKind::Dropbox})
    if (auto t = read_tokens_file(data, k)) return ConnectedCloud{k, std::move(*t)};
  return std::nullopt;
}

SyncLock take_sync_lock(const fsys::path& data) {
  // The result has two layers: an error means the lock could not be tried at all, and an empty
  // value means that another holder has it. Callers treat the first as a failure and the second as
  // a skip.
  auto lock = FileLock::try_acquire((data / "sync.lock").string(), LockMode::Exclusive);
  if (!lock.ok()) return LockUnavailable{lock.error().text()};
  if (!lock.value()) return LockBusy{};
  return std::move(*lock.value());
}

TextResult<std::unique_ptr<sync::CloudSync>> open_cloud_sync(CloudKind kind, const cloud::Tokens& tokens,
                                                             std::int64_t now) {
  ORV_ASSIGN(CloudAddresses addresses, cloud_addresses());
  std::unique_ptr<cloud::CloudApi> api;
  if (kind == CloudKind::GoogleDrive) {
    ORV_ASSIGN(std::string id, google_client_id());
    cloud::GoogleSettings s = addresses.google;
    s.client_id = std::move(id);
    s.client_secret = google_client_secret();
    s.multipart_limit = 5242880;
    api = std::make_unique<cloud::GoogleDrive>(std::move(s));
  } else {
    cloud::DropboxSettings s = addresses.dropbox;
    s.app_key = dropbox_app_key();
    api = std::make_unique<cloud::Dropbox>(std::move(s));
  }
  return std::make_unique<sync::CloudSync>(std::move(api), tokens, now);
}

fsys::path cloud_state_path(const fsys::path& data, CloudKind kind, std::string_view device) {
  // Device "a1" on Dropbox gives "cloud-sync/a1-dropbox.json". With the cloud in the name, a
  // switch to the other cloud does not pick up this one's state.
  return data / "cloud-sync" / (std::string(device) + "-" + std::string(cloud_word(kind)) + ".json");
}

std::optional<std::string> read_cloud_state(const fsys::path& data, CloudKind kind, std::string_view device) {
  // A missing file and an unreadable one both give none, without a warning, and the pass goes on
  // without saved state.
  auto text = fs::read_file(cloud_state_path(data, kind, device).string());
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

void save_cloud_state(const fsys::path& data, CloudKind kind, std::string_view device, const std::string& text,
                      std::ostream& err) {
  const fsys::path path = cloud_state_path(data, kind, device);
  std::error_code ec;
  // A folder that already exists is no error here, so this can run before every save.
  fsys::create_directories(path.parent_path(), ec);
  std::string why;
  if (ec) {
    why = ec.message();
  } else {
    const std::string tmp = path.string() + ".tmp";
    // The rename runs only after the full text was written, so a failed write leaves the previous
    // state file as it was. The temporary file sits in the same folder as its target.
    auto w = fs::write_synced(tmp, text);
    if (w.ok()) w = fs::rename_over(tmp, path.string());
    if (!w.ok()) why = w.error().text();
  }
  if (!why.empty())
    err << "orvane-runner: " << cloud_label(kind) << " cursor not saved: " << terminal_text(why) << "\n";
}

std::string sync_failure_text(const sync::SyncFailure& f) {
  std::string answer;
  // Status 409 with the tag "conflict" gives " (HTTP 409 conflict)", the status alone " (HTTP
  // 409)" and the tag alone " (conflict)".
  if (f.status)
    answer = " (HTTP " + std::to_string(*f.status) + (f.error_tag ? " " + *f.error_tag : "") + ")";
  else
    answer = f.error_tag ? " (" + *f.error_tag + ")" : " (no response)";
  // Whole seconds, rounded down: a failure at 10000 with its next attempt at 12999 gives 2. An
  // attempt date before the failure gives 0.
  const std::int64_t wait = std::max<std::int64_t>(f.next_attempt_at - f.at, 0) / 1000;
  return f.cloud + " sync failed: " + std::string(sync::failure_kind_word(f.kind)) + " at " +
         std::string(sync::failure_step_word(f.step)) + " of " + f.target + answer + ", after " +
         std::to_string(f.succeeded) + " successful request" + plural_s(f.succeeded) + ", next attempt in " +
         std::to_string(wait) + " s: " + f.detail;
}

PassOutcome run_sync_pass(Store& store, const fsys::path& data, std::optional<Presence> presence,
                          std::ostream& err) {
  Prepare p = prepare_pass(data, [&](auto f) { f(store); }, std::move(presence), err);
  PassOutcome o;
  o.cloud = p.pass.kind;
  switch (p.kind) {
    // `cloud` is only the default value here and names no connection.
    case Prepare::Kind::NoCloud: return o;
    case Prepare::Kind::Skipped: return skipped(p.pass.kind);
    case Prepare::Kind::NotBuilt:
      o.kind = PassOutcome::Kind::NotBuilt;
      o.message = std::move(p.message);
      return o;
    case Prepare::Kind::Ready: break;
  }
  Prepared& pass = p.pass;
  Result<sync::SyncReport> loop = drive_pass(pass, data, err, [&](auto&&... a) { return drive_cloud_sync(store, a...); });
  // A loop that failed still counts as Ran; callers must look at report.failed.
  o.kind = PassOutcome::Kind::Ran;
  o.report = report_sync_pass(*pass.tokens, *pass.engine, loop, err);
  return o;
}

namespace {

// drive_cloud_sync's loop with the store's lock taken per engine call and
// never across the wait for an answer.
Result<sync::SyncReport> drive_shared(StoreHandle& store, sync::CloudSync& engine, RequestChannel& requests,
                                      const std::function<void(const std::string&)>& save,
                                      const std::function<void()>& after_answer) {
  engine.clear_pending_marks();
  std::uint64_t sent = 0;
  for (;;) {
    // One turn plans under the store's lock, sends the requests, waits for a single answer without
    // the lock and hands it over under the lock. Then the engine plans again, since an answer can
    // make new requests possible.
    auto out = store.with([&](Store& s) { return engine.start(s); });
    if (!out.ok()) return out.error();
    for (const SyncRequest& r : out.value()) requests.send(r);
    sent += out.value().size();
    // Counts the requests of the whole pass, so a planner that never runs dry still ends. The
    // check follows the sending: the last batch is already under way, and its answers are dropped
    // with the channel.
    if (sent > kMostRequestsAPass) return Error::sync("sync interrupted: too many requests");
    // Nothing is in flight right after planning, so the engine has no more to ask for and the pass
    // is complete.
    if (engine.in_flight() == 0) return engine.report();
    std::optional<TaggedAnswer> a = requests.receive();
    // The engine still counts a request that the channel does not, so no answer can come and
    // another turn could not move the pass on.
    if (!a) return Error::sync("sync interrupted: an answer never came");
    Result<void> taken = store.with([&](Store& s) {
      const std::int64_t now = s.now();
      // An answer with any HTTP status goes to the engine as an answer; only a transport failure
      // goes to no_response.
      return a->result.ok() ? engine.answer(s, a->tag, std::move(a->result).value(), now)
                            : engine.no_response(a->tag, a->result.error().text, now);
    });
    // State and tokens are saved before `taken` is checked, so that progress and a refreshed token
    // survive an answer that ends the pass.
    if (auto state = engine.take_state()) save(*state);
    after_answer();
    if (!taken.ok()) return taken.error();
  }
}

}  // namespace

void run_jobs_sync_step(StoreHandle& store, const fsys::path& data, ProbeSlot& probe, SyncSchedule& schedule,
                        NodeContext node, bool with_presence, std::ostream& err) {
  {
    std::lock_guard<std::mutex> hold(schedule.lock);
    // Cleared before the pass reads the store: a change marked while the pass runs stays marked
    // for the next one. Clearing at the end would lose it.
    schedule.changed_since.reset();
    schedule.pass_wanted = false;
    schedule.last_pass = std::chrono::steady_clock::now();
  }
  std::optional<Presence> presence;
  if (with_presence) {
    std::optional<ProbeResult> latest;
    {
      // The result is copied out, so the probe's lock is free again before the store's lock is
      // taken.
      std::lock_guard<std::mutex> hold(probe.lock);
      latest = probe.latest;
    }
    std::string device;
    std::int64_t now = 0;
    store.with([&](Store& s) {
      device = s.device_id();
      now = s.now();
    });
    presence = runner_presence(device, now, "mcp", host_name(), latest, data, process_sync_health());
  }
  Prepare p = prepare_pass(data, [&](auto f) { store.with([&](Store& s) { f(s); }); }, std::move(presence), err);
  // A skipped pass has already printed its line in prepare_pass, and a folder without a connected
  // cloud prints nothing.
  if (p.kind == Prepare::Kind::NotBuilt)
    err << "orvane-runner: " << cloud_label(p.pass.kind) << " sync FAILED: " << log_safe(p.message) << "\n";
  if (p.kind == Prepare::Kind::Ready) {
    Prepared& pass = p.pass;
    if (!with_presence) pass.engine->without_access_point_step();
    Result<sync::SyncReport> loop = drive_pass(pass, data, err, [&](auto&&... a) { return drive_shared(store, a...); });
    SyncPassReport r = report_sync_pass(*pass.tokens, *pass.engine, loop, err);
    if (r.failed)
      err << "orvane-runner: " << cloud_label(pass.kind) << " sync FAILED: " << log_safe(r.message) << "\n";
    else if (r.facts_pushed || r.facts_pulled || r.attachments_pushed || r.attachments_pulled || r.files_to_retry ||
             r.full_listing)
      err << "orvane-runner: " << terminal_text(r.line) << "\n";
  }
  // The lock ends before the node requests run.
  if (p.pass.lock) p.pass.lock->release();
  p.pass.engine.reset();
  // Runs whatever became of the pass, even when no cloud is connected. pass_wanted was cleared at
  // the start, so a true result here sets it anew.
  if (apply_node_requests(store, data, node.keys, node.clients, node.public_address, wall_ms(), err)) {
    std::lock_guard<std::mutex> hold(schedule.lock);
    schedule.pass_wanted = true;
  }
}

}  // namespace orvane::runner
