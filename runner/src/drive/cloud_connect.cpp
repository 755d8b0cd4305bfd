/*
 * Signs the runner in to Google Drive or Dropbox and stores the resulting tokens. A command first
 * passes the check for a second cloud, then gets tokens from a sign-in, and hands them to the
 * finalizing step, which may look into the cloud and ask before it writes anything. For Google, a
 * thread reading standard input and a thread serving the browser's redirect both feed one queue,
 * and the sign-in takes whichever gives a valid code first. Dropbox has no listener and reads its
 * code straight from the input stream.
 */
#include "drive/cloud_connect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "cloud/google_sign_in.h"
#include "common/data_dir.h"
#include "common/form.h"
#include "common/http.h"
#include "common/secrets.h"
#include "common/store_open.h"
#include "common/terminal_text.h"
#include "drive/cloud_pass.h"
#include "drive/cloud_settings.h"
#include "drive/loopback.h"
#include "drive/request_channel.h"
#include "drive/sync_command.h"

namespace orvane::runner {

namespace fsys = std::filesystem;
using std::chrono::steady_clock;

namespace {

constexpr std::string_view kGoogleUsage = "usage: orvane-runner google-drive <connect [--replace] [--port N] | forget>";
constexpr std::string_view kDropboxUsage = "usage: orvane-runner dropbox <connect [callback_url] [--replace] | disconnect>";
constexpr std::string_view kGooglePermissions = "https://myaccount.google.com/permissions";

// Milliseconds since the Unix epoch, handed to the token parsers as the present time. The sign-in
// deadline uses the steady clock instead, so setting the system clock does not move it.
std::int64_t wall_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// std::getline removes only the "\n", so a line ended by "\r\n" still carries a "\r": "abc\r"
// becomes "abc". At most one is removed.
std::string without_line_end(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Runs on its own thread and owns `listener`. Browsers ask for more than the redirect, a tab icon
// for instance, so requests are answered one by one until one decides the flow.
void serve_loopback_redirect(int listener, std::string state, int port, ConnectChannel::Sender to) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto head = read_request_head(fd);
    if (!head) {
      ::close(fd);
      continue;
    }
    const std::string target = request_target(*head);
    LoopbackAnswer a = loopback_answer(target, port, state);
    send_all(fd, loopback_response(a));
    ::close(fd);
    if (a.finished) {
      // The whole address goes into the queue, also when Google refused. The sign-in reads it
      // again with the same state and comes to the same verdict, so redirects and pasted addresses
      // share one path.
      ConnectChannel::send(to, InputRedirect{"http://127.0.0.1:" + std::to_string(port) + target});
      ::close(listener);
      return;
    }
  }
}

// Digits with an optional leading "+", 0 to 65535.
std::optional<int> port_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Five digits make at most 99999, which fits an int, so the range check can wait until after the
  // loop: "+8765" gives 8765, while "65536" is refused there.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > 65535) return std::nullopt;
  return n;
}

// Names a device for the merge question: its label unless blank, else role and host, else its id.
// With no label, no role and host "nas" it reads "runner on nas".
std::string device_words(const access_points::AccessPoint& ap) {
  if (!trim_white_space(ap.label).empty()) return ap.label;
  if (ap.host) return (ap.role ? *ap.role : std::string("runner")) + " on " + *ap.host;
  return ap.id;
}

}  // namespace

// Locking the weak pointer keeps the queue alive through the push and the notification, even if
// the receiving end is destroyed meanwhile. False means that end was already gone and the item is
// dropped.
bool ConnectChannel::send(const Sender& to, ConnectInput item) {
  auto q = to.lock();
  if (!q) return false;
  {
    std::lock_guard<std::mutex> hold(q->mu);
    q->items.push_back(std::move(item));
  }
  q->ready.notify_one();
  return true;
}

std::optional<ConnectInput> ConnectChannel::receive_until(steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(q_->mu);
  auto has = [&] { return !q_->items.empty(); };
  // The maximum time point stands for no deadline and takes the plain wait, so no clock arithmetic
  // is done at the edge of the range. With a real deadline, an item already queued is still
  // returned after that moment has passed, since the condition is tested first.
  if (deadline == steady_clock::time_point::max())
    q_->ready.wait(hold, has);
  else if (!q_->ready.wait_until(hold, deadline, has))
    return std::nullopt;
  ConnectInput item = std::move(q_->items.front());
  q_->items.pop_front();
  return item;
}

// The thread is detached because a blocked getline cannot be interrupted. It holds `in` by
// reference, so the stream must outlive it, and nothing else may read that stream while it runs.
// Once the channel is destroyed, the next line read makes the send fail and ends the thread.
std::unique_ptr<ConnectChannel> start_line_reader(std::istream& in) {
  auto channel = std::make_unique<ConnectChannel>();
  std::thread([&in, to = channel->sender()] {
    std::string line;
    while (std::getline(in, line))
      if (!ConnectChannel::send(to, InputLine{without_line_end(line)})) return;
    ConnectChannel::send(to, InputEnded{});
  }).detach();
  return channel;
}

// The target is only a path and query, so the address is rebuilt before it is parsed. A request
// that is not the redirect gets a 404 and leaves the flow open; a code or an error reported by
// Google finishes it.
LoopbackAnswer loopback_answer(std::string_view target, int port, std::string_view state) {
  auto got = google_code_from_redirect("http://127.0.0.1:" + std::to_string(port) + std::string(target), state);
  if (auto* no = std::get_if<RedirectRefusal>(&got)) {
    if (!no->google) return {"404 Not Found", "Not found.", false};
    return {"200 OK", "Orvane: Google Drive not authorized (" + no->text + "). You can close this tab.", true};
  }
  return {"200 OK", "Orvane: Google Drive authorized. You can close this tab and go back to the terminal.", true};
}

std::string loopback_response(const LoopbackAnswer& a) {
  return loopback_page(a.status, a.text);
}

// Port 0 lets the system choose a free port. Until the listener thread starts, each failure after
// the socket is opened has to close it here; from then on the thread owns it.
TextResult<cloud::Tokens> google_drive_connect(ConnectChannel& input, int port, std::ostream& err) {
  ORV_ASSIGN(std::string client_id, google_client_id());
  ORV_ASSIGN(CloudAddresses addresses, cloud_addresses());
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The reason is passed as finished text, so strerror has read errno before close can change it.
  auto refused = [&](std::string why) {
    if (listener >= 0) ::close(listener);
    return failure("loopback listener on port " + std::to_string(port) + ": " + why);
  };
  if (listener < 0) return refused(std::strerror(errno));
  // Lets a fixed port be bound again soon after an earlier run, while old connections on it are
  // still in TIME_WAIT.
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  // Bound to the loopback address, so other machines cannot connect to the listener.
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 16) != 0)
    return refused(std::strerror(errno));
  socklen_t len = sizeof at;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
    std::string why = std::strerror(errno);
    ::close(listener);
    return failure(why);
  }
  const int bound = ntohs(at.sin_port);
  const std::string redirect = "http://127.0.0.1:" + std::to_string(bound) + "/";
  // The verifier ties the later code exchange to this authorization request (PKCE); the state ties
  // the redirect to this attempt. Both must stay the same until the flow ends.
  const std::string verifier = random_hex64();
  const std::string state = random_uuid_simple();
  cloud::GoogleSettings sign_in = addresses.google;
  sign_in.client_id = client_id;
  sign_in.auth_url = addresses.google_auth;
  auto authorize = cloud::google::authorization_url(sign_in, cloud::google::kDriveScope, verifier, redirect, state);
  if (!authorize.ok()) {
    ::close(listener);
    return failure(authorize.error().message());
  }
  const std::string address = std::move(authorize).value();
  std::thread(serve_loopback_redirect, listener, state, bound, input.sender()).detach();

  err << "Connect this runner to Google Drive\n\n"
         "1. Open this address in a web browser, on this computer or on any other device (a phone works too):\n\n"
         "   "
      << address
      << "\n\n"
         "2. Choose your Google account and allow Orvane.\n\n"
         "3. Then:\n"
         "   - Browser on THIS computer: nothing to do, the runner goes on by itself.\n"
         "   - Browser on ANOTHER device: the page shows an error such as « This site can't be reached ».\n"
         "     That is expected. Copy the whole address of that page from the address bar (it starts\n\n"
         "     with "
      << redirect
      << "), paste it here and press Enter.\n\n"
         "Waiting (15 minutes at most; Ctrl-C to stop)…\n"
         "(Server admins: through an SSH tunnel nothing is copied: ssh -L 8765:127.0.0.1:8765 <server> orvane-runner "
         "google-drive connect --port 8765)\n\n";
  err.flush();

  // Computed once, before the loop, so wrong pastes do not extend the wait: 900 seconds in all,
  // the 15 minutes announced above.
  const auto deadline = steady_clock::now() + std::chrono::seconds(900);
  std::string code;
  for (;;) {
    auto next = input.receive_until(deadline);
    if (!next) return failure("no code received in time");
    std::string pasted;
    if (auto* l = std::get_if<InputLine>(&*next)) {
      pasted = std::string(trim_white_space(l->text));
      if (pasted.empty()) continue;
    } else if (auto* r = std::get_if<InputRedirect>(&*next)) {
      pasted = r->address;
    } else {
      // Standard input may be closed from the start, when the runner has no terminal. InputEnded
      // is sent once, so continuing goes back to waiting and does not spin.
      continue;  // the listener may still answer
    }
    auto got = google_code_from_redirect(pasted, state);
    if (auto* c = std::get_if<std::string>(&got)) {
      code = *c;
      break;
    }
    const RedirectRefusal& no = std::get<RedirectRefusal>(got);
    // An error from Google under the expected state is final. Any other text is taken for a wrong
    // paste, and the user may try again.
    if (no.google) return failure(no.text);
    err << "That is not the address we need (" << no.text
        << "). Copy the WHOLE address of the error page the browser showed after « Allow » (it starts with "
           "http://127.0.0.1: and contains code=), paste it here, then press Enter.\n";
    err.flush();
  }

  // The secret is set only on this copy, for the exchange; the settings behind the browser address
  // had none filled in.
  cloud::GoogleSettings s = addresses.google;
  s.client_id = client_id;
  s.client_secret = google_client_secret();
  // The verifier and the redirect must be the very ones used for the authorization address, or the
  // token service refuses the code.
  auto request = cloud::google::exchange_request(s, code, verifier, redirect);
  if (!request.ok()) return failure(request.error().message());
  ORV_ASSIGN(HttpResponse answer, http_send(request.value()));
  auto tokens = cloud::google::parse_tokens(answer, wall_ms(), std::nullopt);
  if (!tokens.ok()) return failure(tokens.error().message());
  // Access tokens expire, and without a refresh token the runner could not renew them unattended.
  // Google may leave it out when the account has already allowed the app, hence the advice to
  // remove the permission first.
  if (tokens.value().refresh.empty())
    return failure("Google returned no refresh token: remove Orvane from the permissions of your Google account (" +
                   std::string(kGooglePermissions) + "), then connect again");
  return std::move(tokens).value();
}

// With no `callback`, Dropbox shows the code on its own page for the user to copy. A callback has
// to appear both in the address and in the exchange, so the same optional value is passed to each.
TextResult<cloud::Tokens> dropbox_connect(const std::optional<std::string>& callback, std::istream& in,
                                          std::ostream& err) {
  const std::string key = dropbox_app_key();
  if (key.empty()) return failure("Dropbox app key missing: fill config/dropbox_app_key or ORVANE_DROPBOX_APP_KEY");
  ORV_ASSIGN(CloudAddresses addresses, cloud_addresses());
  const std::string verifier = random_hex64();
  // "offline" asks for a refresh token beside the short-lived access token; only the challenge
  // derived from the verifier is sent here.
  cloud::Form pairs = {{"client_id", key},
                       {"response_type", "code"},
                       {"code_challenge", cloud::pkce_challenge(verifier)},
                       {"code_challenge_method", "S256"},
                       {"token_access_type", "offline"}};
  if (callback) pairs.emplace_back("redirect_uri", *callback);
  err << "1. Open this address on any device and allow the app:\n\n   " << addresses.dropbox_auth << "?"
      << cloud::google::form(pairs) << "\n\n2. Paste the code shown here, then press Enter:\n";
  err.flush();
  std::string line;
  if (!std::getline(in, line)) return failure("no code received");
  const std::string code(trim_white_space(without_line_end(line)));
  if (code.empty()) return failure("no code received");
  cloud::DropboxSettings s = addresses.dropbox;
  s.app_key = key;
  auto request = cloud::dropbox::exchange_request(s, code, verifier, callback);
  if (!request.ok()) return failure(request.error().message());
  ORV_ASSIGN(HttpResponse answer, http_send(request.value()));
  auto tokens = cloud::dropbox::parse_tokens(answer, wall_ms(), std::nullopt);
  if (!tokens.ok()) return failure(tokens.error().message());
  return std::move(tokens).value();
}

TextResult<> finalize_cloud_connection(const fsys::path& data, CloudKind kind, const cloud::Tokens& tokens,
                                       bool replace, const AskYesNo& ask, std::ostream& out) {
  ORV_ASSIGN(RunnerContext ctx, open_device_store(data));
  // Gives the store back on each way out, including the early returns hidden in the macros.
  struct Release {
    RunnerContext& c;
    ~Release() { c.release(); }
  } release{ctx};
  if (auto no = one_cloud_guard(data, kind, replace)) return failure(*no);
  Store& store = *ctx.store;
  cloud::Tokens keep = tokens;
  // An empty log has nothing to merge, so the look and the question are skipped and the tokens are
  // kept as they came.
  if (store.log().size() > 0) {
    ORV_ASSIGN(std::unique_ptr<sync::CloudSync> engine, open_cloud_sync(kind, tokens, store.now()));
    engine->probe();
    Result<sync::SyncReport> looked = sync::SyncReport{};
    {
      std::unique_ptr<RequestChannel> channel = new_request_channel();
      // The save callback does nothing: the sync state of this look must not reach the disk before
      // the user has agreed. `looked` is declared outside the block because it is read after the
      // channel is gone.
      looked = drive_cloud_sync(store, *engine, *channel, [](const std::string&) {});
    }
    if (!looked.ok())
      return failure(engine->failure() ? sync_failure_text(*engine->failure()) : looked.error().message());
    keep = engine->tokens();  // refreshed while looking
    sync::CloudProbe seen = engine->probe_report(store);
    if (!seen.remote_devices.empty()) {
      std::string devices;
      for (const auto& ap : seen.remote_devices) {
        if (!devices.empty()) devices += ", ";
        devices += device_words(ap);
      }
      // Covers the case where the words for each device came out empty. Two devices labelled
      // "Laptop" and "Phone" holding 12 items give "12 items from Laptop, Phone".
      if (devices.empty()) devices = "other devices";
      const std::string items = seen.remote_items == 1 ? "1 item" : std::to_string(seen.remote_items) + " items";
      if (!ask("This cloud already holds " + items + " from " + devices +
               ". Merge them with the items of this runner? This cannot be undone. [y/N] ")) {
        out << "Not connected: nothing saved, nothing sent.\n";
        // A "no" counts as success: the command did what was asked, and earlier tokens and sync
        // state are left as they were.
        return {};
      }
    }
  }
  // The old state goes first: tokens saved beside a stale cursor would
  // make the next pass trust a listing of another connection.
  std::error_code ec;
  const std::string suffix = "-" + std::string(cloud_word(kind)) + ".json";
  // Only names with this cloud's suffix are removed, so the other cloud's state stays. A folder
  // that does not exist sets `ec`, and the loop body does not run.
  for (fsys::directory_iterator it(data / "cloud-sync", ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().ends_with(suffix)) continue;
    std::error_code gone;
    fsys::remove(it->path(), gone);
    if (gone) return failure(gone.message());
  }
  ORV_TRY(write_tokens_file(data, kind, keep));
  bool changed = false;
  // Done after the new tokens are written, so a failed write leaves the other cloud connected.
  if (replace && read_tokens_file(data, other_cloud(kind))) {
    ORV_TRY(forget_cloud_tokens(data, other_cloud(kind)));
    changed = true;
  }
  out << cloud_label(kind) << " connected. The next sync (a tick of serve or daemon, or `orvane-runner sync`) uses it.\n";
  if (changed) out << cloud_label(other_cloud(kind)) << " forgotten on this runner.\n" << kChangingCloud << "\n";
  return {};
}

TextResult<> run_cloud_command(CloudKind kind, const std::vector<std::string>& words, std::istream& in,
                               std::ostream& out, std::ostream& err) {
  const fsys::path data = data_dir();
  std::error_code ec;
  fsys::create_directories(data, ec);
  if (ec) return failure(ec.message());
  const std::string_view usage = kind == CloudKind::Dropbox ? kDropboxUsage : kGoogleUsage;
  // Either word works for both clouds, but only alone; with further words it falls through to the
  // usage text.
  if (words.size() == 1 && (words[0] == "disconnect" || words[0] == "forget")) {
    ORV_TRY(forget_cloud_tokens(data, kind));
    out << (kind == CloudKind::Dropbox
                ? "Dropbox disconnected (tokens erased from this device)."
                : "Google Drive disconnected (tokens erased from this device; the data stays in the Drive).")
        << "\n";
    return {};
  }
  if (words.empty() || words[0] != "connect") return failure(std::string(usage));
  bool replace = false;
  int port = 0;
  std::optional<std::string> callback;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--replace") {
      replace = true;
    } else if (kind == CloudKind::GoogleDrive && w == "--port" && i + 1 < words.size() && port_number(words[i + 1])) {
      port = *port_number(words[++i]);
    } else if (kind == CloudKind::Dropbox && !callback && !(w.starts_with("--") && w.size() > 1)) {
      callback = w;
    } else {
      return failure(std::string(usage));
    }
  }
  // Checked before the sign-in so that a refusal costs the user no trip to the browser; the
  // finalizing step checks again with the store open.
  if (auto no = one_cloud_guard(data, kind, replace)) return failure(*no);
  if (kind == CloudKind::Dropbox) {
    ORV_ASSIGN(cloud::Tokens tokens, dropbox_connect(callback, in, err));
    if (tokens.account) out << "Dropbox account: " << terminal_text(*tokens.account) << "\n";
    out.flush();
    AskYesNo ask = [&](const std::string& question) {
      err << question;
      err.flush();
      std::string line;
      return std::getline(in, line) && is_yes(line);
    };
    return finalize_cloud_connection(data, kind, tokens, replace, ask, out);
  }
  std::unique_ptr<ConnectChannel> input = start_line_reader(in);
  ORV_ASSIGN(cloud::Tokens tokens, google_drive_connect(*input, port, err));
  // The reader thread owns standard input by now, so the answer must come through the channel. A
  // late redirect is skipped, and the end of input counts as no.
  AskYesNo ask = [&](const std::string& question) {
    err << question;
    err.flush();
    for (;;) {
      auto next = input->receive_until(steady_clock::time_point::max());
      if (!next || std::holds_alternative<InputEnded>(*next)) return false;
      if (auto* l = std::get_if<InputLine>(&*next)) return is_yes(l->text);
    }
  };
  return finalize_cloud_connection(data, kind, tokens, replace, ask, out);
}

}  // namespace orvane::runner
