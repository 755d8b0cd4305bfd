/*
 * Gets an installation token for one repository with two GitHub calls that carry the App's JWT:
 * the first finds the installation's id, the second trades that id for a token. A process-wide map
 * behind one mutex is asked first and filled last. The lock is not held during the network calls,
 * so two threads that miss together may both fetch, and the later store wins. A failure returns
 * before the store, so it leaves the map as it was.
 */
#include "integrations/github_app_tokens.h"

#include <chrono>
#include <map>
#include <mutex>

#include "base/text.h"
#include "common/env.h"
#include "common/http.h"
#include "github/commits.h"
#include "github/repo_ref.h"
#include "github_app/client.h"

namespace orvane::runner {

namespace {

// A token as GitHub granted it, with its expiry in milliseconds since 1970.
struct Entry {
  std::string token;
  std::int64_t expires_at = 0;
};

// Every use of cache() must hold this lock. Both are function-local statics, so they are built on
// first use, whatever the order of static initialisation.
std::mutex& cache_lock() {
  static std::mutex m;
  return m;
}
std::map<std::string, Entry>& cache() {
  static std::map<std::string, Entry> c;
  return c;
}

std::int64_t system_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::optional<std::string> github_app_env_lookup(const std::string& name) {
  std::optional<std::string> v = env_text(name.c_str());
  if (v && !is_blank(*v)) return v;
  // The default path stands in only while the key itself is unset: any value env_text returns for
  // that variable, even a blank one, turns the default off.
  if (name == "QOR_STAVEL_APP_PRIVATE_KEY_PATH" && !env_text("QOR_STAVEL_APP_PRIVATE_KEY"))
    return std::string("/etc/orvane/qor-stavel-app.pem");
  return std::nullopt;
}

HttpRequest github_app_request(const std::string& api_base, const std::string& method, const std::string& path,
                               const std::string& bearer) {
  HttpRequest r;
  r.method = method;
  r.url = api_base + path;
  r.headers = {{"Accept", "application/vnd.github+json"},
               {"X-GitHub-Api-Version", "2022-11-28"},
               {"Authorization", "Bearer " + bearer},
               {"User-Agent", "orvane-runner"}};
  if (method == "POST") r.body = "{}";
  return r;
}

TextResult<json::Value> github_answer_json(const HttpResponse& answer, std::uint16_t expected,
                                           const std::string& context) {
  // The match is exact: the installation lookup expects 200 and the token grant 201, so even
  // another 2xx is a failure.
  if (answer.status != expected) return failure(context + ": GitHub said " + std::to_string(answer.status));
  auto parsed = json::parse(answer.body);
  if (!parsed.ok()) return failure(context + ": " + parsed.error().message);
  return std::move(parsed).value();
}

std::optional<std::int64_t> expires_at_ms(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // The date reader takes a field of an object, so the text is wrapped in a one-field holder.
  json::Value holder{{"t", *text}};
  auto dt = qor_stavel::json_date_time_field(holder, "t");
  if (!dt) return std::nullopt;
  using namespace std::chrono;
  sys_days d = year{dt->date.year} / month{dt->date.month} / day{dt->date.day};
  std::int64_t ms = duration_cast<milliseconds>(d.time_since_epoch()).count() +
                    ((dt->time.hour * 60 + dt->time.minute) * 60 + dt->time.second) * 1000LL +
                    dt->time.nanosecond / 1000000;
  // Local time minus its offset is UTC. 01:00 on 2 January 1970 with an offset of 60 minutes gives
  // 86400000 + 3600000 - 3600000 = 86400000. Without an offset the time counts as UTC already.
  if (dt->offset) ms -= dt->offset->minutes * 60000LL;
  return ms;
}

TextResult<cloud::Tokens> github_installation_token(const std::string& repo) {
  return github_installation_token(repo, system_ms);
}

TextResult<cloud::Tokens> github_installation_token(const std::string& repo,
                                                    const std::function<std::int64_t()>& now_ms) {
  const std::int64_t now = now_ms();
  {
    std::lock_guard lock(cache_lock());
    auto it = cache().find(repo);
    // With expires_at 1000000 the token is reused while now is below 700000; at exactly 700000 a
    // new one is fetched.
    if (it != cache().end() && it->second.expires_at - 300000 > now)
      return cloud::Tokens{it->second.token, it->second.expires_at, "", std::nullopt};
  }
  const std::string lookup_context = "the App's installation on " + repo;
  // The key goes into the path unencoded: only GitHub names pass.
  std::size_t slash = repo.find('/');
  // The cache may be asked before this check, because only names that pass it are ever stored.
  if (slash == std::string::npos || !qor_stavel::is_github_name(repo.substr(0, slash)) ||
      !qor_stavel::is_github_name(repo.substr(slash + 1)))
    return failure(lookup_context + ": not a GitHub repository name");
  auto credentials = qor_stavel::github_app_credentials_from_env(github_app_env_lookup);
  if (!credentials.ok()) return std::move(credentials).failure();
  ORV_ASSIGN(std::string base,
             qor_stavel::github_origin(github_app_env_lookup, "ORVANE_GITHUB_API_URL", "https://api.github.com"));
  // The JWT is dated by the real clock even when the caller passes its own now_ms, since GitHub
  // judges it by real time.
  ORV_ASSIGN(std::string jwt, qor_stavel::make_app_jwt(*credentials, std::chrono::system_clock::now()));

  ORV_ASSIGN(HttpResponse found, http_send(github_app_request(base, "GET", "/repos/" + repo + "/installation", jwt)));
  ORV_ASSIGN(json::Value installation, github_answer_json(found, 200, lookup_context));
  // A body that is no object, or has no id, is handed on as a JSON null, so the index runs only on
  // a key that exists.
  auto id = json::as_u64(installation.is_object() && installation.contains("id") ? installation["id"] : json::Value());
  if (!id) return failure(lookup_context + ": no id");

  const std::string token_context = "an installation token on " + repo;
  ORV_ASSIGN(HttpResponse granted,
             http_send(github_app_request(base, "POST", "/app/installations/" + std::to_string(*id) + "/access_tokens",
                                          jwt)));
  ORV_ASSIGN(json::Value answer, github_answer_json(granted, 201, token_context));
  if (!answer.is_object() || !answer.contains("token") || !answer["token"].is_string())
    return failure(token_context + ": no token");
  std::optional<std::string> expires;
  if (answer.contains("expires_at") && answer["expires_at"].is_string()) expires = answer["expires_at"].get<std::string>();
  // A missing or unreadable expiry counts as 30 minutes from now; less the five-minute margin,
  // such a token is reused for 25 minutes. The argument is evaluated either way, so each
  // successful fetch reads now_ms a second time.
  std::int64_t expiry = expires_at_ms(expires).value_or(now_ms() + 1800000);
  std::string token = answer["token"].get<std::string>();
  {
    std::lock_guard lock(cache_lock());
    // The cache takes a copy here, before the return below moves the token away.
    cache()[repo] = Entry{token, expiry};
  }
  return cloud::Tokens{std::move(token), expiry, "", std::nullopt};
}

// An unknown repository is no error. After a removal the next request for that name goes to GitHub
// again.
void cached_token_remove(const std::string& repo) {
  std::lock_guard lock(cache_lock());
  cache().erase(repo);
}

}  // namespace orvane::runner
