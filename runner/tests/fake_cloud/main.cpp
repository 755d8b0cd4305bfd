// orvane-fake-cloud: a Dropbox, a Google Drive, PostHog and Sentry for tests, on 127.0.0.1.
//
// Usage: orvane-fake-cloud [--port N] [--tls CERT KEY [--plain]]
//   Serves until killed; its first line on standard output is the port
//   (an ephemeral one unless --port is given). With --tls it speaks HTTPS
//   with that certificate and key (PEM files), for clients that reach the
//   real hosts' names remapped to it; --plain also serves the same cloud
//   over HTTP on a second ephemeral port, printed after the first on its
//   line, for clients that cannot take the test certificate. A request
//   with an Origin gets CORS answers (preflights included), as a browser
//   needs of Dropbox's API hosts. Test-only: never installed.
//
// Point the providers at it (base = http://127.0.0.1:PORT, or https://):
//   Dropbox: api and content address base/2, token address base/oauth2/token,
//            long poll base/2/files/list_folder/longpoll (or under any
//            prefix, such as base/notify/2, for a notify address of its own)
//   Drive:   files base/drive/v3/files, upload base/upload/drive/v3/files,
//            changes base/drive/v3/changes, token address base/token
//
// Served as the services answer: Dropbox list_folder (pages) and continue,
// upload add/overwrite (409 path/conflict/file), download, delete_v2, 409
// reset for an unknown or reset cursor, the long poll ({"changes":true} as
// soon as another request changes the folder, {"changes":false} after the
// timeout); Drive file lists in pages, startPageToken and the changes feed
// with removals, multipart and resumable create, PATCH, alt=media, DELETE,
// several files under one name. Both token endpoints: grant_type
// refresh_token (a new access token; 400 invalid_grant when refused or the
// refresh token is not the one set) and authorization_code (the code must
// have been granted with its PKCE challenge, S256 of code_verifier; once).
// Access tokens start as "token-1"; a request with another bearer gets 401.
//
// POST /control, a JSON object with "verb" ("cloud" defaults to "dropbox");
// answers {"ok":true}, or 400 with {"error":...}:
//   fault      {"match":"text in method+path+query","every":k,"count":n,
//               "do":"status"|"rate_limit"|"drive_rate_limit"|"drop"|
//                    "lose_answer"|"slow"|"hold",
//               "status":503,"body":"...","location":"...",
//               "retry_after":s,"ms":t}
//              every k-th matching request (default 1), n times (default
//              for ever); a status answer carries "location" when given.
//              rate_limit: 429 with "retry_after" when given;
//              drive_rate_limit: 403 rateLimitExceeded; drop: the connection
//              closes before the request acts; lose_answer: it acts, then
//              the connection closes; slow: answered after t ms; hold:
//              answered once a release comes (or after t ms, default 120 s).
//   release    {} every request held now is answered
//   clear      {} every fault, listing fault, lag, reset and long-poll answer off
//   listing    {"cloud":"dropbox"|"drive","repeat":bool,"hide":[path,...]}
//              full listings list each entry twice / leave those paths out
//   lag        {"cloud":...,"versions":n} the changes feed lags n writes
//   reset      {"count":n} the next n Dropbox continues answer 409 reset
//   clock      {"ms":epoch_ms} Drive files are created from then on, 1 s apart
//   tokens     {"cloud":...,"access":"...","refresh":"...","refuse":bool,
//               "expires_in":s} the access token wanted, the only refresh
//               token taken (unset: any), refresh refused with invalid_grant
//   code       {"cloud":...,"code":"...","challenge":"...","refresh":"...",
//               "access":"...","account":"..."}
//              grants a code for the exchange; exchanged, its refresh token
//              (default "refresh-<code>") becomes the only one taken, its
//              access token (default the next "token-<n>") the one wanted,
//              and Dropbox names its account (default "dbid:fake-account")
//   authorize  {"answer":"grant"|"deny","refresh":bool} what Google's
//              authorization page does next (default a grant with a refresh
//              token): GET /o/oauth2/v2/auth?redirect_uri=http://127.0.0.1:P/
//              &state=..&code_challenge=.. grants a code "g-<n>" for the Drive
//              exchange and answers 302 to the redirect with code and state,
//              or with error=access_denied; other redirects get 400.
//              Dropbox's: GET /oauth2/authorize?redirect_uri=http://127.0.0.1:P/
//              &state=..&code_challenge=.. is a page with an "Allow" link
//              that grants a code "d-<n>" for the Dropbox exchange and
//              answers 302 to the redirect with code and state
//   calendar   {"calendars":[calendarList entry,...],"events":{id:[event,...]}}
//              Google Calendar's calendar list and each calendar's events,
//              served as given (one page each; an unknown calendar 404)
//              under /calendar/v3/ to the Drive's access token
//   tasks      {"lists":[task list,...],"tasks":{list id:[task,...]},"page":n}
//              Google Tasks' task lists and each list's tasks, served under
//              /tasks/v1/ to the Drive's access token, n to a page (default
//              100; the page token is the next offset); an unknown list 404
//   longpoll   {"answer":"wait"|"backoff"|"reset","backoff":s,"max_ms":t}
//              backoff: {"changes":false,"backoff":s}; reset: 409 reset;
//              max_ms bounds a waiting poll (default its timeout)
//   put        {"cloud":...,"path":"...","text":"..."|"base64":"..."} a
//              file another device wrote (Drive: always a new file)
//   posthog    {"project":"77","flags":[...],"cohorts":[{"id","name"}],
//               "cohort_page":n} PostHog's flags and cohorts of a project
//              (routes under /api/projects/, see fake_posthog.h)
//   sentry     {"project":"org/slug","issues":[...],"events":{id:event}}
//              Sentry's issue list of a project and oldest events (routes
//              under /api/0/, see fake_sentry.h)
// GET /dump: {"dropbox":{"version":n,"files":{path:{"text"|"base64":...}}},
//             "drive":{"resumable_uploads":n,"files":[{"id","name","path",
//             "created","text"|"base64"}]},"requests":n,"faults_hit":n,
//             "long_polls":n,"calendar_requests":[target,...],
//             "tasks_requests":[target,...],"token_forms":[form,...]}; each "access" is the
//             access token wanted now; token_forms are the bodies the token
//             endpoints got, in order; "posthog":{"flags","cohorts"} by
//             project; "service_requests": [{"service","method","target",
//             "headers","body"}] each PostHog and Sentry request, in
//             order; "sentry":{"statuses":{id:status}}
#include <httplib.h>
#include <openssl/sha.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/http.h"
#include "base/json.h"
#include "base/text.h"
#include "support/fake_drive.h"
#include "support/fake_dropbox.h"
#include "fake_posthog.h"
#include "fake_sentry.h"

namespace {

using orvane::HttpRequest;
using orvane::HttpResponse;
namespace json = orvane::json;
namespace base64 = orvane::base64;

struct Fault {
  std::string match;
  std::string action;
  std::uint64_t every = 1;
  std::int64_t count = -1;  // for ever
  int status = 503;
  std::string body;
  std::optional<std::string> location;
  std::optional<std::uint64_t> retry_after;
  int ms = 0;
  std::uint64_t seen = 0;
  std::uint64_t ticket = 0;  // a hold's place among every hold taken
};

struct TokenRules {
  std::optional<std::string> refresh;  // the only one taken
  bool refuse = false;
  int expires_in = 14400;
  std::uint64_t issued = 1;
};

struct Grant {
  std::string challenge;
  std::string refresh;
  std::optional<std::string> access;
  std::string account;
};

std::string sha256_url(std::string_view text) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  return base64::encode_url(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}
// Drive holds the folder flat: "%" as "%25", then "/" as "%2F".
std::string drive_name(const std::string& path) { return replace_all(replace_all(path, "%", "%25"), "/", "%2F"); }
std::string drive_path(const std::string& name) { return replace_all(replace_all(name, "%2F", "/"), "%25", "%"); }

json::Value bytes_value(const std::string& bytes) {
  if (orvane::valid_utf8(bytes)) return json::Value{{"text", bytes}};
  return json::Value{{"base64", base64::encode(bytes)}};
}

// Names are case-blind on the wire (a browser sends them in lower case);
// the fakes read the spelling the providers document.
std::string header_name(const std::string& name) {
  for (const char* known : {"Authorization", "Content-Type", "Dropbox-API-Arg"})
    if (orvane::ascii_lower(name) == orvane::ascii_lower(known)) return known;
  return name;
}

class FakeCloud {
 public:
  // Without a certificate, plain HTTP.
  FakeCloud(int port, const std::string& cert, const std::string& key, bool plain)
      : server_(cert.empty() ? std::make_unique<httplib::Server>()
                             : std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())),
        scheme_(cert.empty() ? "http" : "https") {
    if (!server_->is_valid()) return;
    port_ = port > 0 ? (server_->bind_to_port("127.0.0.1", port) ? port : -1) : server_->bind_to_any_port("127.0.0.1");
    drive_.base = base();
    posthog_.base = base();
    route(*server_);
    if (plain && !cert.empty()) {
      plain_ = std::make_unique<httplib::Server>();
      plain_port_ = plain_->bind_to_any_port("127.0.0.1");
      route(*plain_);
    }
  }
  bool valid() const { return server_->is_valid(); }
  int port() const { return port_; }
  int plain_port() const { return plain_ ? plain_port_ : 0; }
  bool listen() {
    if (plain_) std::thread([this] { plain_->listen_after_bind(); }).detach();
    return server_->listen_after_bind();
  }

 private:
  void route(httplib::Server& server) {
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // The wait for a connection's first request is this one too: a client
    // on a loaded machine can be seconds late sending it, and a connection
    // closed unanswered fails its request. The program is killed, never
    // stopped, so idle connections cost no shutdown time.
    server.set_keep_alive_timeout(60);
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      handle(req, res);
      if (req.has_header("Origin")) res.set_header("Access-Control-Allow-Origin", "*");
    };
    for (const char* path : {R"(/.*)"}) {
      server.Get(path, serve);
      server.Post(path, serve);
      server.Put(path, serve);
      server.Patch(path, serve);
      server.Delete(path, serve);
      server.Options(path, [](const httplib::Request& req, httplib::Response& res) {
        res.status = 204;
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
        res.set_header("Access-Control-Allow-Headers", req.get_header_value("Access-Control-Request-Headers"));
        res.set_header("Access-Control-Max-Age", "600");
      });
    }
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/control" && req.method == "POST") return reply(res, control(req.body));
    if (req.path == "/oauth2/authorize" && req.method == "GET") return dropbox_authorize_page(req, res);
    if (req.path == "/dump" && req.method == "GET") return reply(res, HttpResponse::text(200, dump()));

    HttpRequest r;
    r.method = req.method;
    r.url = base() + req.target;
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(header_name(k), v);
    r.body = req.body;

    std::optional<Fault> fault = take_fault(req.method + " " + req.target);
    if (fault) {
      if (fault->action == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(fault->ms));
      else if (fault->action == "hold") hold(*fault);
      else if (fault->action == "drop") return drop(res);
      else if (fault->action != "lose_answer") return reply(res, fault_answer(*fault, req.path));
    }
    HttpResponse a = answer(r, req);
    if (fault && fault->action == "lose_answer") return drop(res);
    reply(res, a);
  }

  HttpResponse answer(const HttpRequest& r, const httplib::Request& req) {
    const std::string& path = req.path;
    if (path == "/oauth2/token") return token(req, dropbox_tokens_, dropbox_grants_, dropbox_.access, true);
    if (path == "/token") return token(req, drive_tokens_, drive_grants_, drive_.access, false);
    if (path == "/o/oauth2/v2/auth" && req.method == "GET") return google_authorize(req);
    if (path == "/oauth2/authorize/allow" && req.method == "GET") return dropbox_allow(req);
    if (path.starts_with("/calendar/v3/")) return calendar(req);
    if (path.starts_with("/tasks/v1/")) return google_tasks(req);
    if (path.ends_with("/2/files/list_folder/longpoll")) return long_poll(r.body);
    if (path.starts_with("/2/")) {
      std::lock_guard<std::mutex> lock(mu_);
      ++requests_;
      const std::uint64_t before = dropbox_.version;
      HttpResponse a = dropbox_.handle(r);
      if (dropbox_.version != before) changed_.notify_all();
      return a;
    }
    const bool posthog = path.starts_with("/api/projects/"), sentry = path.starts_with("/api/0/");
    if (posthog || sentry) {
      std::lock_guard<std::mutex> lock(mu_);
      ++requests_;
      json::Value headers = json::Value::object();
      for (const auto& [k, v] : req.headers) headers[k] = v;
      service_requests_.push_back({{"service", posthog ? "posthog" : "sentry"}, {"method", req.method},
                                   {"target", req.target}, {"headers", headers}, {"body", req.body}});
      return posthog ? posthog_.handle(req) : sentry_.handle(req);
    }
    if (path.starts_with("/drive/") || path.starts_with("/upload/")) {
      std::lock_guard<std::mutex> lock(mu_);
      ++requests_;
      return drive_.handle(r);
    }
    return HttpResponse::text(404, "Not found.");
  }

  static void reply(httplib::Response& res, const HttpResponse& a) {
    res.status = a.status;
    if (a.location) res.set_header("Location", *a.location);
    const std::string body = a.body_base64 ? base64::decode(*a.body_base64).value_or("") : a.body;
    const bool is_json = !body.empty() && (body.front() == '{' || body.front() == '[');
    res.set_content(body, is_json ? "application/json" : "application/octet-stream");
  }

  // The answer's head goes out, its body never: the client sees the
  // connection end mid-answer.
  static void drop(httplib::Response& res) {
    res.status = 200;
    res.set_content_provider(
        64, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  }

  std::optional<Fault> take_fault(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu_);
    for (Fault& f : faults_) {
      if (f.count == 0 || what.find(f.match) == std::string::npos) continue;
      if (++f.seen % f.every != 0) continue;
      if (f.count > 0) --f.count;
      ++faults_hit_;
      Fault hit = f;
      if (f.action == "hold") hit.ticket = ++holds_;
      return hit;
    }
    return std::nullopt;
  }

  // The ticket comes with the hit, under one lock: a release sent once the
  // dump shows the hit always covers the request.
  void hold(const Fault& f) {
    std::unique_lock<std::mutex> lock(mu_);
    held_.wait_for(lock, std::chrono::milliseconds(f.ms > 0 ? f.ms : 120000), [&] { return released_ >= f.ticket; });
  }

  static HttpResponse fault_answer(const Fault& f, const std::string& path) {
    if (f.action == "rate_limit") {
      json::Value error{{"reason", {{".tag", "too_many_requests"}}}};
      if (f.retry_after) error["retry_after"] = *f.retry_after;
      if (!path.starts_with("/2/")) {
        json::Value body{{"error", {{"code", 429}, {"message", "Too Many Requests"}}}};
        if (f.retry_after) body["error"]["retry_after"] = *f.retry_after;
        return HttpResponse::text(429, json::write(body));
      }
      return HttpResponse::text(429, json::write(json::Value{{"error_summary", "too_many_requests/.."}, {"error", error}}));
    }
    if (f.action == "drive_rate_limit") {
      json::Value body{{"error",
                        {{"code", 403},
                         {"message", "Rate Limit Exceeded"},
                         {"errors", json::Value::array({{{"domain", "usageLimits"}, {"reason", "rateLimitExceeded"}}})}}}};
      if (f.retry_after) body["error"]["retry_after"] = *f.retry_after;
      return HttpResponse::text(403, json::write(body));
    }
    HttpResponse a =
        HttpResponse::text(static_cast<std::uint16_t>(f.status), f.body.empty() ? "<html>busy</html>" : f.body);
    a.location = f.location;
    return a;
  }

  HttpResponse token(const httplib::Request& req, TokenRules& rules, std::map<std::string, Grant>& grants,
                     std::string& access, bool dropbox) {
    std::lock_guard<std::mutex> lock(mu_);
    ++requests_;
    token_forms_.push_back(req.body);
    httplib::Params form;
    httplib::detail::parse_query_text(req.body, form);
    auto field = [&form](const char* k) -> std::string {
      auto it = form.find(k);
      return it == form.end() ? std::string() : it->second;
    };
    auto refused = [](const std::string& why) {
      return HttpResponse::text(400, json::write(json::Value{{"error", "invalid_grant"}, {"error_description", why}}));
    };
    const std::string grant_type = field("grant_type");
    json::Value out{{"token_type", "bearer"}, {"expires_in", rules.expires_in}};
    std::optional<std::string> granted_access;
    if (grant_type == "refresh_token") {
      const std::string refresh = field("refresh_token");
      if (rules.refuse || refresh.empty() || (rules.refresh && *rules.refresh != refresh))
        return refused("refresh token is invalid");
    } else if (grant_type == "authorization_code") {
      auto it = grants.find(field("code"));
      if (it == grants.end()) return refused("code doesn't exist or has expired");
      const Grant g = it->second;
      grants.erase(it);  // a code is good once
      if (sha256_url(field("code_verifier")) != g.challenge) return refused("invalid code verifier");
      // A grant without refresh token: Google's answer to a sign-in that
      // already had offline access.
      if (!g.refresh.empty()) {
        out["refresh_token"] = g.refresh;
        rules.refresh = g.refresh;
      }
      granted_access = g.access;
      if (dropbox) out["account_id"] = g.account;
    } else {
      return HttpResponse::text(400, R"({"error":"unsupported_grant_type"})");
    }
    access = granted_access ? *granted_access : "token-" + std::to_string(++rules.issued);
    out["access_token"] = access;
    return HttpResponse::text(200, json::write(out));
  }

  HttpResponse google_authorize(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mu_);
    ++requests_;
    const std::string redirect = req.get_param_value("redirect_uri"), state = req.get_param_value("state");
    if (!redirect.starts_with("http://127.0.0.1:") || state.empty())
      return HttpResponse::text(400, "redirect_uri must be a loopback address, with a state");
    HttpResponse a = HttpResponse::text(302, "");
    const std::string query = "?state=" + httplib::detail::encode_query_param(state);
    if (authorize_answer_ == "deny") {
      a.location = redirect + query + "&error=access_denied";
      return a;
    }
    const std::string code = "g-" + std::to_string(++authorized_);
    drive_grants_[code] = Grant{req.get_param_value("code_challenge"), authorize_refresh_ ? "refresh-" + code : "",
                                std::nullopt, ""};
    a.location = redirect + query + "&code=" + code;
    return a;
  }

  // Dropbox's consent page: the person's "Allow" grants a code for the
  // challenge the page was shown.
  static void dropbox_authorize_page(const httplib::Request& req, httplib::Response& res) {
    if (!req.get_param_value("redirect_uri").starts_with("http://127.0.0.1:") || !req.has_param("state"))
      return reply(res, HttpResponse::text(400, "redirect_uri must be a loopback address, with a state"));
    std::string query;
    for (const char* k : {"redirect_uri", "state", "code_challenge"})
      query += std::string(query.empty() ? "?" : "&amp;") + k + "=" +
               httplib::detail::encode_query_param(req.get_param_value(k));
    res.set_content("<!doctype html><title>Dropbox</title><a id=\"allow\" href=\"/oauth2/authorize/allow" + query +
                        "\">Allow</a>",
                    "text/html");
  }

  HttpResponse dropbox_allow(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mu_);
    ++requests_;
    const std::string redirect = req.get_param_value("redirect_uri");
    if (!redirect.starts_with("http://127.0.0.1:")) return HttpResponse::text(400, "redirect_uri must be a loopback address");
    const std::string code = "d-" + std::to_string(++dropbox_authorized_);
    dropbox_grants_[code] = Grant{req.get_param_value("code_challenge"), "refresh-" + code, std::nullopt, "dbid:fake-account"};
    HttpResponse a = HttpResponse::text(302, "");
    a.location = redirect + "?code=" + code + "&state=" + httplib::detail::encode_query_param(req.get_param_value("state"));
    return a;
  }

  HttpResponse calendar(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mu_);
    ++requests_;
    calendar_requests_.push_back(req.target);
    if (req.get_header_value("Authorization") != "Bearer " + drive_.access)
      return HttpResponse::text(401, R"({"error":{"code":401,"message":"Invalid Credentials"}})");
    if (req.path == "/calendar/v3/users/me/calendarList")
      return HttpResponse::text(200, json::write(json::Value{{"items", calendars_}}));
    const std::string prefix = "/calendar/v3/calendars/", suffix = "/events";
    if (req.path.starts_with(prefix) && req.path.ends_with(suffix)) {
      const std::string id = req.path.substr(prefix.size(), req.path.size() - prefix.size() - suffix.size());
      auto it = calendar_events_.find(id);
      if (it == calendar_events_.end()) return HttpResponse::text(404, R"({"error":{"code":404}})");
      return HttpResponse::text(200, json::write(json::Value{{"items", it->second}}));
    }
    return HttpResponse::text(404, "Not found.");
  }

  HttpResponse google_tasks(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mu_);
    ++requests_;
    tasks_requests_.push_back(req.target);
    if (req.get_header_value("Authorization") != "Bearer " + drive_.access)
      return HttpResponse::text(401, R"({"error":{"code":401,"message":"Invalid Credentials"}})");
    auto page = [&](const json::Value& all) {
      const std::size_t from = req.has_param("pageToken") ? std::stoul(req.get_param_value("pageToken")) : 0;
      json::Value items = json::Value::array();
      for (std::size_t i = from; i < all.size() && i < from + tasks_page_; ++i) items.push_back(all[i]);
      json::Value out{{"items", items}};
      if (from + tasks_page_ < all.size()) out["nextPageToken"] = std::to_string(from + tasks_page_);
      return HttpResponse::text(200, json::write(out));
    };
    if (req.path == "/tasks/v1/users/@me/lists") return page(task_lists_);
    const std::string prefix = "/tasks/v1/lists/", suffix = "/tasks";
    if (req.path.starts_with(prefix) && req.path.ends_with(suffix)) {
      auto it = list_tasks_.find(req.path.substr(prefix.size(), req.path.size() - prefix.size() - suffix.size()));
      if (it == list_tasks_.end()) return HttpResponse::text(404, R"({"error":{"code":404}})");
      return page(it->second);
    }
    return HttpResponse::text(404, "Not found.");
  }

  HttpResponse long_poll(const std::string& body) {
    auto arg = json::parse(body);
    std::string cursor;
    int timeout_s = 30;
    if (arg.ok() && arg.value().is_object()) {
      cursor = arg.value().value("cursor", "");
      if (auto t = arg.value().find("timeout"); t != arg.value().end() && t->is_number_integer()) timeout_s = t->get<int>();
    }
    std::unique_lock<std::mutex> lock(mu_);
    ++requests_;
    ++long_polls_;
    const auto since = orvane::testing::FakeDropbox::cursor_version(cursor);
    if (poll_answer_ == "reset" || !since)
      return HttpResponse::text(409, R"({"error_summary":"reset/..","error":{".tag":"reset"}})");
    if (poll_answer_ == "backoff")
      return HttpResponse::text(200, json::write(json::Value{{"changes", false}, {"backoff", poll_backoff_}}));
    std::chrono::milliseconds wait = std::chrono::seconds(std::clamp(timeout_s, 1, 480));
    if (poll_max_ms_ > 0) wait = std::min(wait, std::chrono::milliseconds(poll_max_ms_));
    const bool changes = changed_.wait_for(lock, wait, [&] { return dropbox_.feed_version() > *since; });
    return HttpResponse::text(200, json::write(json::Value{{"changes", changes}}));
  }

  HttpResponse control(const std::string& text) {
    auto parsed = json::parse(text);
    if (!parsed.ok() || !parsed.value().is_object()) return HttpResponse::text(400, R"({"error":"not a JSON object"})");
    const json::Value& c = parsed.value();
    const std::string verb = c.value("verb", "");
    const bool drive = c.value("cloud", "dropbox") == "drive";
    std::lock_guard<std::mutex> lock(mu_);
    try {
      if (verb == "fault") {
        Fault f;
        f.match = c.value("match", "");
        f.action = c.value("do", "status");
        f.every = std::max<std::uint64_t>(1, c.value("every", 1u));
        f.count = c.value("count", -1);
        f.status = c.value("status", 503);
        f.body = c.value("body", "");
        if (c.contains("location")) f.location = c.at("location").get<std::string>();
        if (c.contains("retry_after")) f.retry_after = c.at("retry_after").get<std::uint64_t>();
        f.ms = c.value("ms", 0);
        static const std::set<std::string> actions{"status", "rate_limit", "drive_rate_limit", "drop", "lose_answer", "slow", "hold"};
        if (!actions.count(f.action)) return HttpResponse::text(400, R"({"error":"unknown fault"})");
        faults_.push_back(f);
      } else if (verb == "release") {
        released_ = holds_;
        held_.notify_all();
      } else if (verb == "clear") {
        faults_.clear();
        released_ = holds_;
        held_.notify_all();
        dropbox_.repeat_listed = drive_.repeat_listed = false;
        dropbox_.unlisted.clear();
        drive_.unlisted.clear();
        dropbox_.lag = drive_.lag = 0;
        dropbox_.reset_next = 0;
        poll_answer_ = "wait";
        changed_.notify_all();
      } else if (verb == "listing") {
        std::set<std::string> hide;
        for (const auto& p : c.value("hide", json::Value::array()))
          hide.insert(drive ? drive_name(p.get<std::string>()) : p.get<std::string>());
        (drive ? drive_.repeat_listed : dropbox_.repeat_listed) = c.value("repeat", false);
        (drive ? drive_.unlisted : dropbox_.unlisted) = std::move(hide);
      } else if (verb == "posthog") {
        const std::string project = c.at("project").get<std::string>();
        if (c.contains("flags")) posthog_.flags[project] = c.at("flags").get<std::vector<json::Value>>();
        if (c.contains("cohorts")) posthog_.cohorts[project] = c.at("cohorts").get<std::vector<json::Value>>();
        if (c.contains("cohort_page")) posthog_.cohort_page = std::max<std::size_t>(1, c.at("cohort_page").get<std::size_t>());
      } else if (verb == "sentry") {
        if (c.contains("issues")) sentry_.issues[c.at("project").get<std::string>()] = c.at("issues");
        if (c.contains("events"))
          for (const auto& [id, e] : c.at("events").items()) sentry_.events[id] = e;
      } else if (verb == "lag") {
        (drive ? drive_.lag : dropbox_.lag) = c.value("versions", 0u);
        changed_.notify_all();
      } else if (verb == "reset") {
        dropbox_.reset_next = c.value("count", 1);
      } else if (verb == "clock") {
        drive_.clock_ms = c.at("ms").get<std::int64_t>();
      } else if (verb == "tokens") {
        TokenRules& rules = drive ? drive_tokens_ : dropbox_tokens_;
        if (c.contains("access")) (drive ? drive_.access : dropbox_.access) = c.at("access").get<std::string>();
        if (c.contains("refresh")) rules.refresh = c.at("refresh").get<std::string>();
        rules.refuse = c.value("refuse", false);
        rules.expires_in = c.value("expires_in", rules.expires_in);
      } else if (verb == "code") {
        Grant g{c.at("challenge").get<std::string>(), c.value("refresh", "refresh-" + c.at("code").get<std::string>()),
                std::nullopt, c.value("account", "dbid:fake-account")};
        if (c.contains("access")) g.access = c.at("access").get<std::string>();
        (drive ? drive_grants_ : dropbox_grants_)[c.at("code").get<std::string>()] = std::move(g);
      } else if (verb == "authorize") {
        authorize_answer_ = c.value("answer", "grant");
        authorize_refresh_ = c.value("refresh", true);
        if (authorize_answer_ != "grant" && authorize_answer_ != "deny")
          return HttpResponse::text(400, R"({"error":"unknown authorize answer"})");
      } else if (verb == "calendar") {
        calendars_ = c.value("calendars", json::Value::array());
        calendar_events_.clear();
        if (c.contains("events") && c.at("events").is_object())
          for (const auto& [id, list] : c.at("events").items()) calendar_events_[id] = list;
      } else if (verb == "tasks") {
        task_lists_ = c.value("lists", json::Value::array());
        tasks_page_ = c.value("page", std::size_t{100});
        if (tasks_page_ == 0) return HttpResponse::text(400, R"({"error":"a page holds at least one entry"})");
        list_tasks_.clear();
        if (c.contains("tasks") && c.at("tasks").is_object())
          for (const auto& [id, list] : c.at("tasks").items()) list_tasks_[id] = list;
      } else if (verb == "longpoll") {
        poll_answer_ = c.value("answer", "wait");
        poll_backoff_ = c.value("backoff", 2);
        poll_max_ms_ = c.value("max_ms", 0);
        if (poll_answer_ != "wait" && poll_answer_ != "backoff" && poll_answer_ != "reset")
          return HttpResponse::text(400, R"({"error":"unknown long-poll answer"})");
      } else if (verb == "put") {
        const std::string path = c.at("path").get<std::string>();
        std::string bytes = c.contains("base64") ? base64::decode(c.at("base64").get<std::string>()).value_or("")
                                                 : c.value("text", "");
        if (drive) {
          drive_.add(drive_name(path), std::move(bytes), "");
        } else {
          dropbox_.put(path, std::move(bytes));
          changed_.notify_all();
        }
      } else {
        return HttpResponse::text(400, R"({"error":"unknown verb"})");
      }
    } catch (const std::exception& e) {
      return HttpResponse::text(400, json::write(json::Value{{"error", e.what()}}));
    }
    return HttpResponse::text(200, R"({"ok":true})");
  }

  std::string dump() {
    std::lock_guard<std::mutex> lock(mu_);
    json::Value box = json::Value::object();
    for (const auto& [p, bytes] : dropbox_.folder()) box[p] = bytes_value(bytes);
    json::Value files = json::Value::array();
    for (const auto& [id, f] : drive_.files) {
      if (f.removed) continue;
      json::Value v = bytes_value(f.bytes);
      v["id"] = id;
      v["name"] = f.name;
      v["path"] = drive_path(f.name);
      v["created"] = f.created;
      files.push_back(std::move(v));
    }
    json::Value forms = json::Value::array();
    for (const std::string& f : token_forms_) forms.push_back(f);
    return json::write(
        json::Value{{"dropbox", {{"version", dropbox_.version}, {"files", box}, {"access", dropbox_.access}}},
                    {"drive", {{"resumable_uploads", drive_.resumable_uploads}, {"files", files}, {"access", drive_.access}}},
                    {"requests", requests_},
                    {"faults_hit", faults_hit_},
                    {"long_polls", long_polls_},
                    {"calendar_requests", calendar_requests_},
                    {"tasks_requests", tasks_requests_},
                    {"token_forms", forms},
                    {"posthog", {{"flags", posthog_.flags}, {"cohorts", posthog_.cohorts}}},
                    {"sentry", {{"statuses", sentry_.statuses}}},
                    {"service_requests", service_requests_}});
  }

  std::string base() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

  std::unique_ptr<httplib::Server> server_, plain_;
  std::string scheme_;
  int port_ = -1, plain_port_ = -1;
  std::mutex mu_;
  std::condition_variable changed_;
  orvane::testing::FakeDropbox dropbox_;
  orvane::testing::FakeDrive drive_;
  std::vector<Fault> faults_;
  TokenRules dropbox_tokens_, drive_tokens_;
  std::map<std::string, Grant> dropbox_grants_, drive_grants_;
  std::string poll_answer_ = "wait";
  std::string authorize_answer_ = "grant";
  json::Value calendars_ = json::Value::array();
  std::map<std::string, json::Value> calendar_events_;
  std::vector<std::string> calendar_requests_;
  json::Value task_lists_ = json::Value::array();
  std::map<std::string, json::Value> list_tasks_;
  std::size_t tasks_page_ = 100;
  std::vector<std::string> tasks_requests_;
  bool authorize_refresh_ = true;
  std::uint64_t authorized_ = 0, dropbox_authorized_ = 0;
  int poll_backoff_ = 2;
  int poll_max_ms_ = 0;
  std::uint64_t requests_ = 0;
  std::uint64_t faults_hit_ = 0;
  std::uint64_t holds_ = 0, released_ = 0;
  std::condition_variable held_;
  std::uint64_t long_polls_ = 0;
  std::vector<std::string> token_forms_;
  orvane::testing::FakePostHog posthog_;
  orvane::testing::FakeSentry sentry_;
  json::Value service_requests_ = json::Value::array();
};

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string cert, key;
  bool plain = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (a == "--tls" && i + 2 < argc) {
      cert = argv[++i];
      key = argv[++i];
    } else if (a == "--plain") {
      plain = true;
    } else {
      std::cerr << "usage: orvane-fake-cloud [--port N] [--tls CERT KEY [--plain]]\n";
      return 2;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  FakeCloud cloud(port, cert, key, plain);
  if (!cloud.valid()) {
    std::cerr << "orvane-fake-cloud: the certificate or key cannot be read\n";
    return 1;
  }
  if (cloud.port() <= 0 || cloud.plain_port() < 0) {
    std::cerr << "orvane-fake-cloud: cannot bind 127.0.0.1" << (port ? ":" + std::to_string(port) : "") << "\n";
    return 1;
  }
  std::cout << cloud.port();
  if (cloud.plain_port() > 0) std::cout << ' ' << cloud.plain_port();
  std::cout << std::endl;
  return cloud.listen() ? 0 : 1;
}
