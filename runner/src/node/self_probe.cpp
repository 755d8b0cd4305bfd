/*
 * Checks from the node itself whether its public URL reaches it over the public internet, and
 * keeps the latest result for others to read. The loop runs one cycle after another; a cycle calls
 * the check up to three times, and each check finds the host's public address, has curl request
 * the health URL at that address and judges the headers that come back. The final record goes to
 * self-probe.json and then into ProbeState, whose mutex lets other threads read it. ProbeState
 * also supplies the previous record, from which the start of an outage is carried forward.
 */
#include "node/self_probe.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "base/text.h"
#include "common/child_output.h"
#include "common/env.h"
#include "common/http.h"
#include "common/ip_prefix.h"
#include "common/log_line.h"
#include "log/fs.h"

extern char** environ;

namespace orvane::runner {

namespace {

constexpr std::chrono::milliseconds kLookupTimeout{10000};
// Used for both the wait between attempts and the log line that announces it, so the two agree.
constexpr int kRetrySeconds = 30;

std::int64_t wall_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// What follows "://", or the whole text.
std::string_view after_scheme(std::string_view url) {
  std::size_t p = url.find("://");
  return p == std::string_view::npos ? url : url.substr(p + 3);
}

// Letters, digits and "-._~" pass through and other bytes become %XX: a space gives "%20" and the
// two UTF-8 bytes of "é" give "%C3%A9".
std::string query_escape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char would be invalid for isalnum and would index before the
  // start of `hex`.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The first A record of a DNS JSON answer that holds an address.
std::optional<std::string> first_a_record(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc.ok() || !doc.value().is_object()) return std::nullopt;
  auto answers = doc.value().find("Answer");
  if (answers == doc.value().end() || !answers->is_array()) return std::nullopt;
  for (const json::Value& a : *answers) {
    if (!a.is_object()) continue;
    auto type = a.find("type");
    auto data = a.find("data");
    // Type 1 is an A record. An answer for an alias lists its CNAME records too, and those are
    // skipped here.
    if (type == a.end() || !type->is_number_integer() || type->get<std::int64_t>() != 1) continue;
    if (data == a.end() || !data->is_string()) continue;
    const auto& text = data->get_ref<const std::string&>();
    if (parse_ip_address(text)) return text;
  }
  return std::nullopt;
}

struct CurlRun {
  std::string out, err;
};

// Runs curl with exactly these arguments (no shell) and reads both of its
// outputs to the end; the system's text when it cannot be started.
TextResult<CurlRun> run_curl(const std::vector<std::string>& args) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return failure(std::strerror(errno));
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    // Saved first, as the closes below may change errno.
    int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return failure(std::strerror(e));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The pipe ends are close-on-exec, but the copies dup2 makes are not, so curl keeps just its
  // standard streams.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  std::vector<std::string> argv_text{"curl"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argv_text is complete; a later insertion could move the strings
  // and leave them dangling.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
  // The parent's write ends are closed before any reading: while one stayed open, the read would
  // never see the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // posix_spawnp returns its error number instead of setting errno.
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return failure(std::strerror(rc));
  }
  CurlRun run;
  // Both pipes are drained before waitpid, since a child blocked on a full pipe would never exit.
  read_both_to_end(out_pipe[0], err_pipe[0], run.out, run.err);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  // Reaps the child so that no zombie is left, waiting again when a signal interrupts.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Gives at least one piece, even for empty text, so callers may use front(). The pieces are views
// into `s`, and `sep` must not be empty, or the loop would never advance.
std::vector<std::string_view> split_on(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t p = s.find(sep);
    out.push_back(s.substr(0, p));
    if (p == std::string_view::npos) return out;
    s.remove_prefix(p + sep.size());
  }
}

// Leaves down_since_ms empty: only run_probe_cycle knows the earlier record it depends on.
ProbeRecord down(std::int64_t at, std::string url, std::string reason) {
  return {at, std::move(url), "down", std::move(reason), std::nullopt};
}

}  // namespace

ProbeSettings ProbeSettings::from_env() {
  return {env_nonempty("ORVANE_DOH_URL").value_or("https://cloudflare-dns.com/dns-query")};
}

std::string probe_health_url(std::string_view public_url) {
  while (!public_url.empty() && public_url.back() == '/') public_url.remove_suffix(1);
  return std::string(public_url) + "/health";
}

std::string public_host(std::string_view public_url) {
  std::string_view rest = after_scheme(public_url);
  return std::string(rest.substr(0, rest.find_first_of("/:")));
}

std::string public_port(std::string_view public_url) {
  std::string_view rest = after_scheme(public_url);
  std::size_t end = rest.find_first_of("/:");
  if (end != std::string_view::npos && rest[end] == ':') {
    std::string_view port = rest.substr(end + 1);
    port = port.substr(0, port.find_first_of("/?#"));
    if (!port.empty()) return std::string(port);
  }
  std::size_t p = public_url.find("://");
  bool plain = p != std::string_view::npos && ascii_iequal(public_url.substr(0, p), "http");
  return plain ? "80" : "443";
}

// The answer that counts as alive is a refusal: a 403 with "X-Orvane: refused", the header
// refusal() puts on its replies in http_node_server.cpp. It shows that the request came in from
// outside and was turned away by the source check. A 200 is down, because the request was let in
// and so did not take the public path.
ProbeVerdict judge_probe_answer(std::string_view health_url, std::string_view curl_out, std::string_view curl_err) {
  std::string text = utf8_lossy(curl_out);
  // `block`, `lines` and the words below are views into this string, so it has to outlive them.
  std::optional<std::string_view> block;
  for (std::string_view part : split_on(text, "\r\n\r\n")) {
    part = trim_white_space(part);
    // curl dumps the headers of interim answers too, and the last block wins: after "HTTP/1.1 100
    // Continue", a block starting "HTTP/2 403" gives status 403.
    if (part.substr(0, 5) == "HTTP/") block = part;
  }
  std::optional<std::uint16_t> status;
  std::vector<std::string_view> lines;
  if (block) {
    lines = split_on(*block, "\n");
    std::vector<std::string_view> words = text_words(lines.front());
    if (words.size() >= 2) {
      std::uint16_t n = 0;
      auto [end, ec] = std::from_chars(words[1].data(), words[1].data() + words[1].size(), n);
      // The whole word must be a number that fits 16 bits; "403x" or "70000" leaves no status and
      // is reported as no HTTP answer.
      if (ec == std::errc() && end == words[1].data() + words[1].size()) status = n;
    }
  }
  if (!status)
    return {"down", "no HTTP answer from " + std::string(health_url) + ": " +
                        std::string(trim_white_space(utf8_lossy(curl_err)))};
  bool marker = false;
  // Starts past the status line. Splitting on "\n" leaves a "\r" at the end of lines, which the
  // trimming of the value removes.
  for (std::size_t i = 1; i < lines.size() && !marker; ++i) {
    std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    marker = ascii_iequal(trim_white_space(lines[i].substr(0, colon)), "x-orvane") &&
             trim_white_space(lines[i].substr(colon + 1)) == "refused";
  }
  if (*status == 200) return {"down", "reached through the tailnet, not the public path (MagicDNS?)"};
  if (*status == 403)
    return marker ? ProbeVerdict{"alive", std::nullopt}
                  : ProbeVerdict{"down", "HTTP 403 without the Orvane marker (another service answers)"};
  return {"down", "HTTP " + std::to_string(*status)};
}

ProbeRecord check_public_path(std::string_view public_url, int attempt, const ProbeSettings& settings,
                              std::ostream& err) {
  std::int64_t at = wall_ms();
  std::string url = probe_health_url(public_url);
  std::string host = public_host(public_url);
  // A lambda called on the spot, so that its early failures also pass the retry message below.
  ProbeRecord record = [&]() -> ProbeRecord {
    std::string ip;
    if (parse_ip_address(host)) {
      ip = host;
    } else {
      // The address comes from a public resolver over HTTPS, not the system's name service, which
      // on a tailnet may answer with a private address.
      auto body = fetch_text(settings.doh_url + "?name=" + query_escape(host) + "&type=A", kLookupTimeout,
                             {{"Accept", "application/dns-json"}});
      if (!body.ok()) return down(at, url, "public DNS lookup failed: " + body.error().text);
      auto a = first_a_record(body.value());
      if (!a) return down(at, url, "no public A record for " + host);
      ip = *a;
    }
    // The pin names the port the address itself is reached on; a pin on
    // another port would leave curl to the local name service.
    auto run = run_curl({"--silent", "--show-error", "--max-time", "10", "--output", "/dev/null", "--dump-header",
                         "-", "--resolve", host + ":" + public_port(public_url) + ":" + ip, url});
    if (!run.ok()) return down(at, url, "could not run curl: " + run.error().text);
    ProbeVerdict v = judge_probe_answer(url, run->out, run->err);
    return {at, url, v.status, v.reason, std::nullopt};
  }();
  // Attempts count from 0, so the message is left out for attempt 2, after which run_probe_cycle
  // does not try again; the two limits must change together.
  if (record.status != "alive" && attempt < 2)
    err << "orvane-runner: self-probe " << url << " failed (" << log_safe(record.reason.value_or(""))
        << "), trying again in " << kRetrySeconds << " s\n"
        << std::flush;
  return record;
}

// Null stands for no finished probe as well as for each absent field.
json::Value probe_record_value(const std::optional<ProbeRecord>& r) {
  if (!r) return nullptr;
  json::Value v = json::Value::object();
  v["at_ms"] = r->at_ms;
  v["url"] = r->url;
  v["status"] = r->status;
  v["reason"] = r->reason ? json::Value(*r->reason) : json::Value(nullptr);
  v["down_since_ms"] = r->down_since_ms ? json::Value(*r->down_since_ms) : json::Value(nullptr);
  return v;
}

// Built by hand, which fixes the key order and the indentation; the strings go through the JSON
// writer so that quotes in a reason are escaped.
std::string probe_file_text(const ProbeRecord& r) {
  auto text_or_null = [](const std::optional<std::string>& s) {
    std::string out;
    if (s) json::write_string(out, *s);
    else out = "null";
    return out;
  };
  std::string url;
  json::write_string(url, r.url);
  std::string status;
  json::write_string(status, r.status);
  return "{\n  \"at_ms\": " + std::to_string(r.at_ms) + ",\n  \"url\": " + url + ",\n  \"status\": " + status +
         ",\n  \"reason\": " + text_or_null(r.reason) + ",\n  \"down_since_ms\": " +
         (r.down_since_ms ? std::to_string(*r.down_since_ms) : std::string("null")) + "\n}";
}

// Returns a copy, so the caller holds nothing that a later set() could change under it.
std::optional<ProbeRecord> ProbeState::get() const {
  std::lock_guard<std::mutex> g(lock_);
  return record_;
}

void ProbeState::set(ProbeRecord record) {
  std::lock_guard<std::mutex> g(lock_);
  record_ = std::move(record);
}

ProbeRecord run_probe_cycle(const ProbeCheck& check, const ProbeSleep& sleep, const std::filesystem::path& data_dir,
                            ProbeState& state, std::ostream& err) {
  // Read before the new record replaces it. It comes from memory, not from the file, so an empty
  // state means any outage starts anew.
  std::optional<ProbeRecord> previous = state.get();
  ProbeRecord r = check(0);
  for (int attempt = 1; r.status != "alive" && attempt < 3; ++attempt) {
    sleep(std::chrono::seconds(kRetrySeconds));
    r = check(attempt);
  }
  // Keeps the first failure's time through an outage: down at 1000 and still down at 400000 leaves
  // down_since_ms at 1000. An alive record clears it, so the next outage starts from its own
  // at_ms, which is that of the cycle's last attempt.
  if (r.status == "down")
    r.down_since_ms = previous && previous->down_since_ms ? previous->down_since_ms : std::optional(r.at_ms);
  else
    r.down_since_ms.reset();
  if (r.reason)
    err << "orvane-runner: self-probe " << r.url << " DOWN: " << log_safe(*r.reason) << "\n";
  else
    err << "orvane-runner: self-probe " << r.url << " alive\n";
  auto w = fs::write_atomic((data_dir / "self-probe.json").string(), probe_file_text(r));
  // A failed write is logged, and the state is still updated, so readers in the process see the
  // new result.
  if (!w.ok()) err << "orvane-runner: self-probe.json: " << w.error().text() << "\n";
  err.flush();
  state.set(r);
  return r;
}

// "example" and names under it are reserved for documentation and reach no real node:
// "mcp.example" is not probed, "myexample.com" is.
bool self_probe_wanted(std::string_view public_url) {
  std::string host = public_host(public_url);
  constexpr std::string_view kDoc = ".example";
  return host != "example" && !(host.size() >= kDoc.size() && host.compare(host.size() - kDoc.size(), kDoc.size(), kDoc) == 0);
}

// Never returns, so `state` and `err` must live as long as its thread. The 300 s run from the end
// of one cycle to the start of the next; a cycle that ends down adds its two 30 s waits to that.
void self_probe_loop(std::string public_url, std::filesystem::path data_dir, ProbeState& state,
                     ProbeSettings settings, std::ostream& err) {
  auto sleep = [](std::chrono::seconds s) { std::this_thread::sleep_for(s); };
  auto check = [&](int attempt) { return check_public_path(public_url, attempt, settings, err); };
  sleep(std::chrono::seconds(5));
  for (;;) {
    run_probe_cycle(check, sleep, data_dir, state, err);
    sleep(std::chrono::seconds(300));
  }
}

}  // namespace orvane::runner
