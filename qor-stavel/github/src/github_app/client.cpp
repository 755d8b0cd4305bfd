/*
 * Signs in to GitHub as an App and carries out REST and GraphQL calls for the operations of
 * GitHubApi. Apart from token_identity, which uses the App's own JWT, the operations here go
 * through send_with_token, which takes a cached installation token or fetches one and repeats a
 * request once after a 401. Helpers above it turn the status and body into JSON or a GitHubError
 * that starts from the operation's context text. The paging helpers fail at their limits instead
 * of returning a shortened list. Threads share the token cache, guarded by cache_lock_, which is
 * not held during network calls.
 */
#include "github_app/client.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "base/base64.h"
#include "base/text.h"
#include "common/http.h"
#include "github/commits.h"
#include "text/debug_quote.h"
#include "github_app/zip_reader.h"

namespace qor_stavel {

namespace json = orvane::json;
using std::chrono::system_clock;

namespace {

// 64 MiB (64 * 1024 * 1024 bytes), the limit on one answer's body. Artifact archives come through
// the same transport whole and in memory, so it bounds them too.
constexpr std::size_t kMaxBody = 67108864;
// Ends a walk that would otherwise go on for ever, for example if next links led in a circle. At
// 100 entries a page it still lets 100000 entries through. list_open_pulls uses the same number as
// its limit on pull requests.
constexpr std::size_t kMaxPages = 1000;

// Adapts the runner's HTTP exchange to HttpTransport. It keeps no state between calls: each send
// builds its own exchange, so concurrent calls share nothing here.
class CurlTransport final : public HttpTransport {
 public:
  TextOr<TransportResponse> send(const TransportRequest& request) override {
    orvane::runner::HttpExchange x;
    x.method = request.method;
    x.url = request.url;
    x.headers = request.headers;
    if (request.body) x.body = *request.body;
    x.timeout = std::chrono::milliseconds(60000);
    x.max_body = kMaxBody;
    // next_link and the redirect in download_artifact read the answer's headers, so they have to
    // be kept.
    x.keep_headers = true;
    x.no_default_accept = true;  // a request without Accept goes without one
    auto answer = orvane::runner::http_exchange(x);
    if (!answer.ok()) return orvane::runner::failure(std::move(answer).error().text);
    TransportResponse out;
    // The status is passed on unjudged: whether a 404 or 500 is an error depends on the operation,
    // and the callers decide it.
    out.status = answer->status;
    out.headers = std::move(answer->headers);
    out.body = std::move(answer->body);
    return out;
  }
};

std::string trimmed(std::string_view s) { return std::string(orvane::trim_white_space(s)); }

// Takes the earliest error in OpenSSL's queue for this thread and empties the rest, so the next
// message does not pick up a leftover. An empty queue is reported as "no key found", worded for
// the key parser.
std::string openssl_error() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "no key found";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// Lets unique_ptr release the key through OpenSSL on every return path, including the early
// failures.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// PKCS#1 ("RSA PRIVATE KEY") or PKCS#8 ("PRIVATE KEY") holding an RSA key.
TextOr<Pkey> parse_rsa_key(const std::string& pem) {
  // Errors left by earlier OpenSSL calls on this thread would otherwise be reported as the reason
  // this key failed.
  ERR_clear_error();
  // The memory BIO reads straight from `pem` without copying it, so `pem` has to outlive the BIO;
  // both end within this call.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return orvane::runner::failure("the App private key is not an RSA PEM key: " + openssl_error());
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return orvane::runner::failure("the App private key is not an RSA PEM key: " + openssl_error());
  // The PEM reader takes other key types as well, such as elliptic-curve keys. The JWT header
  // promises RS256, so anything but RSA is turned away here with its type in the message.
  if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA)
    return orvane::runner::failure(std::string("the App private key is not an RSA PEM key: the key is of type ") +
                        OBJ_nid2sn(EVP_PKEY_base_id(key.get())));
  return key;
}

// Makes foreign text fit for one line of an error message: the words are joined by single spaces,
// so line breaks vanish, and the result is cut after 200 characters with an ellipsis added.
std::string squeeze(std::string_view text) {
  std::string out;
  for (std::string_view word : orvane::text_words(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  // Cut at 200 scalar values.
  std::size_t chars = 0;
  for (std::size_t at = 0; at < out.size(); ++at) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. The cut therefore
    // falls where a character starts, and a multi-byte character is not split: a text of 201
    // two-byte letters keeps 400 bytes.
    if ((static_cast<unsigned char>(out[at]) & 0xC0) == 0x80) continue;
    if (chars == 200) return out.substr(0, at) + "\xe2\x80\xa6";
    ++chars;
  }
  return out;
}

// Reads a key without failing: a non-object or an absent key gives a shared null value, so lookups
// can be nested, as in member(member(v, "object"), "sha"). The result refers into `v` and is valid
// only as long as `v` lives.
const json::Value& member(const json::Value& v, std::string_view key) {
  static const json::Value null;
  if (!v.is_object()) return null;
  auto it = v.find(key);
  return it == v.end() ? null : *it;
}

// Reads a date-time field and converts it to UTC; none when the field gives no date-time.
std::optional<system_clock::time_point> rfc3339_time(const json::Value& v, std::string_view key) {
  auto dt = json_date_time_field(v, key);
  if (!dt) return std::nullopt;
  using namespace std::chrono;
  sys_days d = year{dt->date.year} / month{dt->date.month} / day{dt->date.day};
  auto t = system_clock::time_point(d) + hours{dt->time.hour} + minutes{dt->time.minute} +
           seconds{dt->time.second} + duration_cast<system_clock::duration>(nanoseconds{dt->time.nanosecond});
  // Local time minus offset gives UTC: 12:00 at +02:00 has an offset of 120 minutes and becomes
  // 10:00. Without an offset the time is taken as UTC.
  if (dt->offset) t -= minutes{dt->offset->minutes};
  return t;
}

// Gives 404 its own error kind, because callers such as required_checks treat "not there"
// differently from a refusal or an outage. Other statuses keep their number and GitHub's message.
GitHubError classify_failure(const std::string& context, const TransportResponse& r) {
  if (r.status == 404) return GitHubError::not_found(context);
  return GitHubError::failure(context, github_error_detail(r), r.status);
}

// get_json's reading of an answer.
GhResult<json::Value> classify_json(const std::string& context, const TransportResponse& r) {
  // Any 2xx must carry JSON here; an empty success body would be a failure, so calls that expect a
  // 204 go through request_json.
  if (r.status >= 200 && r.status <= 299) {
    auto parsed = json::parse(r.body);
    if (!parsed.ok()) return GitHubError::failure(context, "the answer is not JSON: " + parsed.error().message);
    return std::move(parsed).value();
  }
  return classify_failure(context, r);
}

// Tells whether an address, with its scheme already removed, points at this machine.
bool loopback_host(std::string_view rest) {
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    // The host must end right there or be followed by a port or path. "localhost:8080" passes,
    // while "localhost.example" only begins with the same letters and does not.
    if (rest.starts_with(host) && (rest.size() == host.size() || rest[host.size()] == ':' || rest[host.size()] == '/'))
      return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<HttpTransport> make_curl_transport() { return std::make_unique<CurlTransport>(); }

// Takes the address from the environment, or the fallback when the variable is unset or blank, and
// checks its scheme. The App's tokens are sent to this origin, so plain http is accepted for the
// local machine only.
TextOr<std::string> github_origin(const EnvLookup& lookup, const std::string& variable, const std::string& fallback) {
  std::optional<std::string> value = lookup(variable);
  std::string origin = value && !trimmed(*value).empty() ? trimmed(*value) : fallback;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  bool https = origin.starts_with("https://") && origin.size() > 8;
  bool local = origin.starts_with("http://") && loopback_host(std::string_view(origin).substr(7));
  if (!https && !local) return orvane::runner::failure(variable + " must be an https address, or http to this machine");
  return origin;
}

// Collects the App id and private key. The key is parsed once here, so a bad key stops the client
// from being created instead of failing its first request.
TextOr<AppCredentials> github_app_credentials_from_env(const EnvLookup& lookup) {
  const std::string kId = "QOR_STAVEL_APP_ID", kKey = "QOR_STAVEL_APP_PRIVATE_KEY",
                    kPath = "QOR_STAVEL_APP_PRIVATE_KEY_PATH";
  std::optional<std::string> id = lookup(kId);
  if (!id || trimmed(*id).empty()) return orvane::runner::failure(kId + " is not set");
  std::optional<std::string> key = lookup(kKey), path = lookup(kPath);
  std::string pem;
  // The key given directly wins over the path, and a blank value counts as unset. The PEM text is
  // kept as it is; trimming serves only the blank test.
  if (key && !trimmed(*key).empty()) {
    pem = *key;
  } else if (path && !trimmed(*path).empty()) {
    std::ifstream in(trimmed(*path), std::ios::binary);
    if (!in) return orvane::runner::failure(kPath + " (" + *path + ") could not be read: " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return orvane::runner::failure(kPath + " (" + *path + ") could not be read: " + std::strerror(errno));
    pem = text.str();
    // The key file must be text throughout: a binary key is refused here with the file's name,
    // before the PEM parser sees it.
    if (!orvane::valid_utf8(pem))
      return orvane::runner::failure(kPath + " (" + *path + ") could not be read: stream did not contain valid UTF-8");
  } else {
    return orvane::runner::failure("neither " + kPath + " nor " + kKey + " is set");
  }
  // The parsed key is dropped again; only the PEM text is stored, and make_app_jwt parses it anew
  // for each token.
  auto parsed = parse_rsa_key(pem);
  if (!parsed.ok()) return std::move(parsed).failure();
  return AppCredentials{trimmed(*id), std::move(pem)};
}

// Builds the short-lived token with which the App identifies itself: base64url header, claims and
// RS256 signature, joined by dots. `now` comes from the caller, so token times follow the client's
// clock.
TextOr<std::string> make_app_jwt(const AppCredentials& credentials, system_clock::time_point now) {
  ORV_ASSIGN(Pkey key, parse_rsa_key(credentials.private_key_pem));
  std::int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // duration_cast rounds toward zero, which for times before 1970 is forward: -1.5 s becomes -1.
  // Since that lies after `now`, it is lowered to -2. Later times are already rounded down.
  if (now.time_since_epoch().count() < 0 && std::chrono::system_clock::time_point(std::chrono::seconds(secs)) > now)
    --secs;  // the fraction is dropped toward the past
  // Written by hand: the members' order is fixed, and the core's writer
  // orders keys.
  std::string claims = "{\"iat\":" + std::to_string(secs - 60) + ",\"exp\":" + std::to_string(secs + 540) +
                       ",\"iss\":";
  // The writer adds the quotes and escapes the id, so any text in it stays one JSON string. With
  // `secs` 1000 the claims read iat 940 and exp 1540: a start 60 s back allows for clocks that
  // differ, and the whole span is 600 s.
  json::write_string(claims, credentials.app_id);
  claims += "}";
  // The signature covers exactly these bytes, header and claims already encoded and joined by the
  // dot, and the same text is sent ahead of it.
  std::string input = orvane::base64::encode_url(R"({"typ":"JWT","alg":"RS256"})") + "." +
                      orvane::base64::encode_url(claims);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::size_t len = 0;
  // With no output buffer the first EVP_DigestSign only reports how long the signature can be; the
  // second call below writes it.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
    return orvane::runner::failure("the App JWT could not be signed: " + openssl_error());
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
    return orvane::runner::failure("the App JWT could not be signed: " + openssl_error());
  // The second call sets `len` to the bytes really written, which can be fewer than the length
  // announced.
  sig.resize(len);
  return input + "." + orvane::base64::encode_url(sig);
}

// Percent-encodes everything but the unreserved characters, byte by byte. With `keep_slash`
// "release notes/v1" becomes "release%20notes/v1"; without it the slash turns into %2F too, so the
// value stays one path segment or query value.
std::string encode_path_segment(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a byte above 127 in a signed char would be negative and `c >> 4` would index
  // outside the hex table. "é" is two bytes and gives "%C3%A9".
  for (unsigned char c : text) {
    bool stays = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~' || (keep_slash && c == '/');
    if (stays) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Turns an error answer into one line, such as "HTTP 404: Not Found", from GitHub's `message` and,
// if present, its `errors`.
std::string github_error_detail(const TransportResponse& response) {
  auto parsed = json::parse(response.body);
  std::string message;
  std::string suffix;
  if (parsed.ok() && parsed->is_object() && member(*parsed, "message").is_string()) {
    message = member(*parsed, "message").get<std::string>();
  } else {
    // An answer that is not GitHub's JSON, such as a proxy's HTML page, is quoted itself; bytes
    // that are not UTF-8 are replaced so the message stays valid text.
    message = orvane::utf8_lossy(response.body);
  }
  // `errors` names the field that was refused, which a general message such as "Validation Failed"
  // does not, so it is added as JSON.
  if (parsed.ok() && parsed->is_object() && parsed->contains("errors") && !member(*parsed, "errors").is_null())
    suffix = "; errors: " + json::write(member(*parsed, "errors"));
  // squeeze bounds the length, so a long body cannot flood the log.
  return squeeze("HTTP " + std::to_string(response.status) + ": " + message + suffix);
}

// Finds the address of the next page in the "link" header, or none on the last page. Entries are
// split at commas and each has its target in angle brackets: from `<A>; rel="prev", <B>;
// rel="next"` it returns B. The result is a full address, not a path.
std::optional<std::string> next_link(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    // Header names are compared in lower case, as HTTP does not fix their case.
    if (orvane::ascii_lower(name) != "link") continue;
    std::string_view rest = value;
    while (true) {
      std::size_t comma = rest.find(',');
      std::string_view part = rest.substr(0, comma);
      std::size_t semi = part.find(';');
      if (semi != std::string_view::npos && part.substr(semi + 1).find("rel=\"next\"") != std::string_view::npos) {
        std::string_view target = orvane::trim_white_space(part.substr(0, semi));
        while (!target.empty() && target.front() == '<') target.remove_prefix(1);
        while (!target.empty() && target.back() == '>') target.remove_suffix(1);
        return std::string(target);
      }
      // No comma left means this was the last entry, so the walk ends without a next page.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return std::nullopt;  // only the first "link" header counts
  }
  return std::nullopt;
}

std::string text_field_or_empty(const json::Value& v, std::string_view key) { return json_text_or_empty(v, key); }

// Folds an empty text into "none", for fields where the two mean the same to callers, such as a
// conclusion not yet given.
std::optional<std::string> nonempty_text_field(const json::Value& v, std::string_view key) {
  std::string s = json_text_or_empty(v, key);
  if (s.empty()) return std::nullopt;
  return s;
}

// Needs only a login; an absent or different `type` just makes the user not a bot. A deleted
// account, which GitHub may give as null, comes out as none.
std::optional<GitHubUser> read_user_login(const json::Value& v) {
  const json::Value& login = member(v, "login");
  if (!login.is_string()) return std::nullopt;
  const json::Value& type = member(v, "type");
  return GitHubUser{login.get<std::string>(), type.is_string() && type.get<std::string>() == "Bot"};
}

// Trees, blobs and unreadable types all become Other, since callers only need to tell commits from
// tags.
ObjectKind object_kind_of(const json::Value& type) {
  if (type.is_string() && type.get<std::string>() == "commit") return ObjectKind::Commit;
  if (type.is_string() && type.get<std::string>() == "tag") return ObjectKind::Tag;
  return ObjectKind::Other;
}

// Reads one ref and strips `prefix` from its name: "refs/heads/release/1.2" with prefix
// "refs/heads/" gives "release/1.2". None for an entry without ref or sha, or outside the prefix.
std::optional<RefEntry> read_ref_entry(const json::Value& v, std::string_view prefix) {
  const json::Value& ref = member(v, "ref");
  const json::Value& sha = member(member(v, "object"), "sha");
  if (!ref.is_string() || !sha.is_string()) return std::nullopt;
  const std::string& r = ref.get_ref<const std::string&>();
  if (!r.starts_with(prefix)) return std::nullopt;
  return RefEntry{r.substr(prefix.size()), sha.get<std::string>(), object_kind_of(member(member(v, "object"), "type"))};
}

// ---- the client ----

TextOr<std::unique_ptr<GitHubClient>> GitHubClient::create(const EnvLookup& lookup,
                                                           std::unique_ptr<HttpTransport> transport) {
  // Credentials and addresses are checked before the client exists, so a client that was handed
  // out has a parsed key and accepted origins.
  ORV_ASSIGN(AppCredentials credentials, github_app_credentials_from_env(lookup));
  ORV_ASSIGN(std::string base, github_origin(lookup, "ORVANE_GITHUB_API_URL", "https://api.github.com"));
  ORV_ASSIGN(std::string web, github_origin(lookup, "ORVANE_GITHUB_WEB_URL", "https://github.com"));
  std::unique_ptr<GitHubClient> client(new GitHubClient());
  client->credentials_ = std::move(credentials);
  client->api_base_ = std::move(base);
  client->web_base_ = std::move(web);
  // A transport passed in replaces the network, and none means curl.
  client->transport_ = transport ? std::move(transport) : make_curl_transport();
  return client;
}

// The one source of time for tokens and their expiry; a clock set in clock_ replaces the system's.
system_clock::time_point GitHubClient::now() const { return clock_ ? clock_() : system_clock::now(); }

TextOr<std::string> GitHubClient::app_jwt() const { return make_app_jwt(credentials_, now()); }

// Called after a 401, so that the next installation_token asks GitHub instead of handing out the
// refused token again.
void GitHubClient::forget_token(const RepoRef& repo) {
  std::lock_guard lock(cache_lock_);
  cache_.erase(repo);
}

// Gives the token for the App's installation on `repo`, from the cache or in two steps: look up
// the installation id with a JWT, then exchange it for a token. Tokens are cached per repository,
// even when one installation covers several.
TextOr<std::string> GitHubClient::installation_token(const RepoRef& repo) {
  const system_clock::time_point at = now();
  {
    // The lock covers the lookup alone and is released before the requests below. Two threads that
    // miss together may each fetch a token, and the later one stored is kept.
    std::lock_guard lock(cache_lock_);
    auto it = cache_.find(repo);
    // A token counts as used up 300 s before it expires, so one handed out here still lasts
    // through the request. With an expiry of 12:00 it is reused until 11:55.
    if (it != cache_.end() && at < it->second.expiry - std::chrono::seconds(300)) return it->second.token;
  }
  // Owner and name go into the path unencoded: only GitHub names pass.
  if (!is_github_name(repo.owner) || !is_github_name(repo.name))
    return orvane::runner::failure("the App's installation on " + repo.display() + ": not a GitHub repository name");
  // The same instant serves the cache test, the JWT and the fallback expiry.
  ORV_ASSIGN(std::string jwt, make_app_jwt(credentials_, at));
  // The installation is looked up with the JWT, as there is no installation token yet.
  auto lookup = build_github_request("GET", "/repos/" + repo.display() + "/installation", jwt, std::nullopt, std::nullopt);
  if (!lookup.ok()) return orvane::runner::failure("the App's installation on " + repo.display() + ": " + lookup.error().text);
  // Both steps read their answer alike: exactly the expected status and a JSON body, or a text to
  // put into the step's own message.
  auto body_of = [](const TransportResponse& r, std::uint16_t want) -> TextOr<json::Value> {
    if (r.status != want) return orvane::runner::failure(github_error_detail(r));
    auto parsed = json::parse(r.body);
    if (!parsed.ok()) return orvane::runner::failure("not JSON: " + parsed.error().message);
    return std::move(parsed).value();
  };
  auto installation = body_of(*lookup, 200);
  if (!installation.ok())
    return orvane::runner::failure("the App is not installed on " + repo.display() + " (" + installation.error().text + ")");
  auto id = orvane::json::as_u64(member(*installation, "id"));
  if (!id) return orvane::runner::failure("no installation id for " + repo.display());
  // The empty object asks for a token without narrowing it to fewer repositories or permissions
  // than the installation has.
  auto exchange = build_github_request("POST", "/app/installations/" + std::to_string(*id) + "/access_tokens", jwt,
                                       std::string("{}"), std::nullopt);
  if (!exchange.ok()) return orvane::runner::failure("installation token for " + repo.display() + ": " + exchange.error().text);
  // 201, because GitHub creates the token; a 200 would be treated as a refusal.
  auto granted = body_of(*exchange, 201);
  if (!granted.ok())
    return orvane::runner::failure("installation token for " + repo.display() + " refused (" + granted.error().text + ")");
  const json::Value& token = member(*granted, "token");
  if (!token.is_string()) return orvane::runner::failure("installation token missing in GitHub's answer");
  // If GitHub's expiry cannot be read, 30 minutes are assumed. With the 300 s margin such a token
  // is reused for 25 minutes.
  system_clock::time_point expiry = rfc3339_time(*granted, "expires_at").value_or(at + std::chrono::minutes(30));
  // Taken again for the store only. The assignment below replaces an older entry for the same
  // repository.
  std::lock_guard lock(cache_lock_);
  cache_[repo] = CachedToken{token.get<std::string>(), expiry};
  return token.get<std::string>();
}

// Puts the fixed headers on one request and sends it without judging the status. `token` may be
// the JWT or an installation token, as both travel as Bearer. `target` is either a path, put
// behind the API origin, or a full address that next_link returned.
TextOr<TransportResponse> GitHubClient::build_github_request(const std::string& method, const std::string& target,
                                                             const std::string& token,
                                                             const std::optional<std::string>& body,
                                                             std::optional<std::string_view> accept) {
  TransportRequest request;
  request.method = method;
  if (!target.starts_with("/")) {
    // Anything but a path comes from a "link" header: the token goes
    // nowhere but the API origin (a link ".x.com/" would otherwise make
    // the host api.github.com.x.com).
    if (!target.starts_with(api_base_ + "/")) return orvane::runner::failure("refusing to send the token to " + target);
    request.url = target;
  } else {
    request.url = api_base_ + target;
  }
  request.headers = {{"Accept", std::string(accept.value_or("application/vnd.github+json"))},
                     {"Authorization", "Bearer " + token},
                     {"X-GitHub-Api-Version", "2022-11-28"},
                     {"User-Agent", std::string(kUserAgent)}};
  // The content type is sent only along with a body, so GET and most DELETE calls go without it.
  if (body) request.headers.emplace_back("Content-Type", "application/json");
  request.body = body;
  return transport_->send(request);
}

// Sends with the repository's installation token and repeats once when it is refused. Only 401
// leads to a second try; a 403 or a 5xx goes straight back to the caller.
TextOr<TransportResponse> GitHubClient::send_with_token(const RepoRef& repo, const std::string& method,
                                                        const std::string& target,
                                                        const std::optional<json::Value>& body,
                                                        std::optional<std::string_view> accept) {
  ORV_ASSIGN(std::string token, installation_token(repo));
  std::optional<std::string> bytes;
  // Written once, so both attempts send the same bytes.
  if (body) bytes = json::write(*body);
  auto first = build_github_request(method, target, token, bytes, accept);
  // Transport errors are not retried: whether a write reached GitHub is then unknown, and a repeat
  // could carry it out twice.
  if (!first.ok() || first->status != 401) return first;
  forget_token(repo);
  // Fetches anew, since the entry was just dropped. The second answer is returned whatever its
  // status, so a lasting 401 ends here.
  ORV_ASSIGN(std::string fresh, installation_token(repo));
  return build_github_request(method, target, fresh, bytes, accept);
}

// Sends one request and accepts only the statuses the caller lists. Unlike get_json it reports a
// 404 as a plain failure with its status, not as not-found.
GhResult<json::Value> GitHubClient::request_json(const RepoRef& repo, const std::string& context,
                                                 const std::string& method, const std::string& path,
                                                 const std::optional<json::Value>& body,
                                                 std::vector<std::uint16_t> accepted) {
  auto sent = send_with_token(repo, method, path, body);
  if (!sent.ok()) return GitHubError::failure(context, sent.error().text);
  for (std::uint16_t s : accepted) {
    if (s != sent->status) continue;
    auto parsed = json::parse(sent->body);
    // An accepted answer without readable JSON becomes null instead of an error. A 204 has no
    // body, and callers that need a field, such as an id, test for it themselves.
    return parsed.ok() ? std::move(parsed).value() : json::Value();
  }
  return GitHubError::failure(context, github_error_detail(*sent), sent->status);
}

// Gives the parsed body together with the raw response, because get_all_pages needs the headers to
// find the next page. Errors follow classify_json, so a 404 comes back as not-found.
GhResult<std::pair<json::Value, TransportResponse>> GitHubClient::get_json(const RepoRef& repo,
                                                                            const std::string& context,
                                                                            const std::string& path) {
  auto sent = send_with_token(repo, "GET", path, std::nullopt);
  if (!sent.ok()) return GitHubError::failure(context, sent.error().text);
  ORV_ASSIGN(json::Value value, classify_json(context, *sent));
  return std::make_pair(std::move(value), std::move(sent).value());
}

// Follows the next links from `first_path` and joins the pages into one list. `list_key` names the
// member holding the list when the answer is an object, such as "jobs"; without it the answer
// itself must be the array.
GhResult<json::Array> GitHubClient::get_all_pages(const RepoRef& repo, const std::string& context,
                                                  const std::string& first_path, std::optional<std::string> list_key,
                                                  std::size_t max_entries) {
  json::Array all;
  std::size_t pages = 0;
  std::optional<std::string> target = first_path;
  while (target) {
    // Counted before the request: page 1000 is still read and a 1001st is refused.
    if (++pages > kMaxPages)
      return GitHubError::failure(context, "more than " + std::to_string(kMaxPages) + " pages: the list would be cut");
    ORV_ASSIGN(auto page, get_json(repo, context, *target));
    // With a key the list is copied out of the page, without one the page's value is moved. The
    // headers in page.second are untouched either way and are read below.
    json::Value list = list_key ? member(page.first, *list_key) : std::move(page.first);
    if (!list.is_array()) return GitHubError::failure(context, "the answer is not a list");
    for (auto& element : list) all.push_back(std::move(element));
    // Tested after each page, so a far too long list stops early. Exactly `max_entries` passes and
    // one more fails: callers get the whole list or an error.
    if (all.size() > max_entries)
      return GitHubError::failure(context,
                                  "more than " + std::to_string(max_entries) + " entries: the list would be cut");
    // From the second page on the target is the full address out of the header, which
    // build_github_request checks against the API origin.
    target = next_link(page.second.headers);
  }
  return all;
}

// Posts a query and returns its `data`. GraphQL reports errors with status 200, so the status says
// little and the `errors` list has to be judged as well.
GhResult<json::Value> GitHubClient::graphql_query(const RepoRef& repo, const std::string& context,
                                                  const std::string& query, const json::Value& variables,
                                                  bool keep_data_despite_not_found) {
  json::Value body = json::Value::object();
  body["query"] = query;
  body["variables"] = variables;
  auto sent = send_with_token(repo, "POST", "/graphql", body);
  if (!sent.ok()) return GitHubError::failure(context, sent.error().text);
  ORV_ASSIGN(json::Value answer, classify_json(context, *sent));
  const json::Value& data = member(answer, "data");
  const json::Value& errors = member(answer, "errors");
  // Errors count even when data came along: GraphQL can answer in part, and a partial answer must
  // not pass for a whole one.
  if (errors.is_array() && !errors.empty()) {
    bool all_not_found = true;
    std::string joined;
    for (const json::Value& e : errors) {
      const json::Value& type = member(e, "type");
      // Stays true only while each error is typed NOT_FOUND; one of another type makes the whole
      // answer a failure.
      all_not_found = all_not_found && type.is_string() && type.get<std::string>() == "NOT_FOUND";
      const json::Value& m = member(e, "message");
      if (m.is_string()) joined += (joined.empty() ? "" : "; ") + m.get<std::string>();
    }
    // Among mixed errors the not-found ones are part of the message too; errors without a text add
    // nothing to it.
    if (!all_not_found) return GitHubError::failure(context, squeeze(joined));
    // For queries on several objects at once, as in sync_pull, one that is gone comes back null
    // while the others keep their data.
    if (keep_data_despite_not_found && !data.is_null()) return data;
    return GitHubError::not_found(context);
  }
  if (data.is_null()) return GitHubError::failure(context, "GraphQL answered no data");
  return data;
}

// ---- operations ----

GhResult<AppIdentity> GitHubClient::token_identity() {
  const std::string context = "the GitHub App";
  auto jwt = app_jwt();
  if (!jwt.ok()) return GitHubError::failure(context, jwt.error().text);
  auto sent = build_github_request("GET", "/app", *jwt, std::nullopt, std::nullopt);
  if (!sent.ok()) return GitHubError::failure(context, sent.error().text);
  ORV_ASSIGN(json::Value app, classify_json(context, *sent));
  auto id = json::as_u64(member(app, "id"));
  // The numeric id is written as text to match the configured one, which stands in when the answer
  // has no readable id.
  return AppIdentity{text_field_or_empty(app, "slug"), id ? std::to_string(*id) : credentials_.app_id};
}

GhResult<std::string> GitHubClient::default_branch(const RepoRef& repo) {
  const std::string context = "repository " + repo.display();
  ORV_ASSIGN(auto answer, get_json(repo, context, "/repos/" + repo.display()));
  auto branch = nonempty_text_field(answer.first, "default_branch");
  if (!branch) return GitHubError::failure(context, "no default branch in the answer");
  return *branch;
}

// The token in use belongs to the installation on `repo`, so the figures are that installation's.
// Both quotas must be present, otherwise the whole call fails.
GhResult<std::vector<RateQuota>> GitHubClient::rate_limit(const RepoRef& repo) {
  const std::string context = "the GitHub quota of " + repo.display() + "'s reader";
  ORV_ASSIGN(auto answer, get_json(repo, context, "/rate_limit"));
  std::vector<RateQuota> out;
  for (const char* name : {"core", "graphql"}) {
    const json::Value& r = member(member(answer.first, "resources"), name);
    auto limit = json::as_u64(member(r, "limit"));
    auto remaining = json::as_u64(member(r, "remaining"));
    auto reset = json::as_i64(member(r, "reset"));
    // All three numbers are required, and a reset time outside these bounds is refused instead of
    // being turned into a time point.
    if (!limit || !remaining || !reset || *reset < -377705116800LL || *reset > 253402300799LL)
      return GitHubError::failure(context, std::string("no `") + name + "` quota");
    out.push_back(RateQuota{name, *limit, *remaining, std::chrono::sys_seconds(std::chrono::seconds(*reset))});
  }
  return out;
}

// The common reading behind list_branches and list_tags; `kind` is "heads" or "tags" and serves
// both the request path and the prefix taken off each name.
GhResult<std::vector<RefEntry>> GitHubClient::list_refs(const RepoRef& repo, const std::string& kind,
                                                        const std::string& prefix, std::size_t cap,
                                                        const std::string& context) {
  std::string path = "/repos/" + repo.display() + "/git/matching-refs/" + kind;
  // Slashes stay, because a prefix such as "release/" spans path segments. Without a prefix the
  // path ends at the kind and matches every ref of it.
  if (!prefix.empty()) path += "/" + encode_path_segment(prefix, true);
  path += "?per_page=100";
  ORV_ASSIGN(json::Array list, get_all_pages(repo, context, path, std::nullopt, cap));
  std::vector<RefEntry> out;
  const std::string entry_prefix = "refs/" + kind + "/";
  for (const json::Value& element : list) {
    // One unreadable entry fails the list, since skipping it would look as if the branch or tag
    // did not exist.
    auto entry = read_ref_entry(element, entry_prefix);
    if (!entry) return GitHubError::failure(context, "a malformed entry in the list");
    out.push_back(std::move(*entry));
  }
  return out;
}

GhResult<std::vector<RefEntry>> GitHubClient::list_branches(const RepoRef& repo, const std::string& prefix) {
  return list_refs(repo, "heads", prefix, 10000, "branches " + prefix + "* of " + repo.display());
}

// The limit is ten times that of branches, as tags pile up with releases while branches are
// deleted.
GhResult<std::vector<RefEntry>> GitHubClient::list_tags(const RepoRef& repo, const std::string& prefix) {
  return list_refs(repo, "tags", prefix, 100000, "tags " + prefix + "* of " + repo.display());
}

GhResult<std::string> GitHubClient::read_file(const RepoRef& repo, const std::string& path, const std::string& ref) {
  return read_file_at(repo, repo, path, ref);
}

// `repo` supplies the token and `file_repo` the path, so that installation must be able to read
// the other repository. read_file is the case where both are the same.
GhResult<std::string> GitHubClient::read_file_at(const RepoRef& repo, const RepoRef& file_repo,
                                                 const std::string& path, const std::string& ref) {
  const std::string context = path + " at " + ref + " in " + file_repo.display();
  // installation_token checks the names of `repo` only. `file_repo` goes into the path unencoded
  // as well, so it needs its own check.
  if (!is_github_name(file_repo.owner) || !is_github_name(file_repo.name))
    return GitHubError::failure(context, "not a GitHub repository name");
  // The path keeps its slashes, while in the query value `ref` they are encoded: "feature/a" is
  // sent as "feature%2Fa". The raw media type makes the answer the file's bytes instead of JSON
  // with base64.
  auto sent = send_with_token(repo, "GET",
                              "/repos/" + file_repo.display() + "/contents/" + encode_path_segment(path, true) +
                                  "?ref=" + encode_path_segment(ref, false),
                              std::nullopt, kRawAccept);
  if (!sent.ok()) return GitHubError::failure(context, sent.error().text);
  if (sent->status == 200) {
    // Callers get a string they may treat as text, so a binary file is a failure, not a string of
    // broken characters.
    if (!orvane::valid_utf8(sent->body)) return GitHubError::failure(context, "the file is not UTF-8 text");
    return std::move(sent->body);
  }
  return classify_failure(context, *sent);
}

// Reads a directory through the contents API, which answers with an array for a directory and an
// object for a file; that difference is how "not a directory" is noticed.
GhResult<std::vector<std::string>> GitHubClient::list_directory(const RepoRef& repo, const std::string& dir,
                                                                const std::string& ref) {
  const std::string context = dir + "/ at " + ref + " in " + repo.display();
  // "docs//" is requested as "docs"; a path of slashes alone ends up empty, which asks for the
  // repository's root.
  std::string stripped = dir;
  while (!stripped.empty() && stripped.back() == '/') stripped.pop_back();
  auto sent = send_with_token(repo, "GET",
                              "/repos/" + repo.display() + "/contents/" + encode_path_segment(stripped, true) +
                                  "?ref=" + encode_path_segment(ref, false),
                              std::nullopt);
  if (!sent.ok()) return GitHubError::failure(context, sent.error().text);
  // 404 becomes not-found, so a caller can tell an absent directory from a failed read.
  if (sent->status != 200) return classify_failure(context, *sent);
  auto parsed = json::parse(sent->body);
  if (!parsed.ok()) return GitHubError::failure(context, "the answer is not JSON");
  if (!parsed->is_array()) return GitHubError::failure(context, "not a directory");
  std::vector<std::string> names;
  for (const json::Value& e : *parsed) {
    const json::Value& type = member(e, "type");
    // Keeps plain files; directories, symlinks and submodules have other types and are passed
    // over.
    if (!type.is_string() || type.get<std::string>() != "file") continue;
    std::string name = text_field_or_empty(e, "name");
    if (!name.empty()) names.push_back(std::move(name));
  }
  // Sorted by bytes, so the result does not depend on GitHub's order.
  std::sort(names.begin(), names.end());
  return names;
}

// Downloads an artifact's zip and takes one file's text out of it. GitHub answers with a redirect
// to a storage host, which is followed by hand so that the second request can go out with other
// headers.
GhResult<std::string> GitHubClient::download_artifact(const RepoRef& repo, std::uint64_t artifact,
                                                     const std::string& file) {
  const std::string context = file + " in artifact " + std::to_string(artifact) + " of " + repo.display();
  auto sent = send_with_token(repo, "GET", "/repos/" + repo.display() + "/actions/artifacts/" +
                                               std::to_string(artifact) + "/zip",
                              std::nullopt);
  if (!sent.ok()) return GitHubError::failure(context, sent.error().text);
  TransportResponse answer = std::move(sent).value();
  const std::uint16_t s = answer.status;
  // An answer that is not a redirect skips this block and is judged below as it stands.
  if (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) {
    const std::string* location = nullptr;
    for (const auto& [name, value] : answer.headers)
      if (orvane::ascii_lower(name) == "location") {
        location = &value;
        break;
      }
    if (location == nullptr) return GitHubError::failure(context, "a redirect with no location", s);
    // The blob's host gets neither the token nor the API's headers.
    TransportRequest blob{"GET", *location, {{"User-Agent", std::string(kUserAgent)}}, std::nullopt};
    auto fetched = transport_->send(blob);
    if (!fetched.ok()) return GitHubError::failure(context, fetched.error().text);
    answer = std::move(fetched).value();
  }
  if (answer.status == 200) {
    // The reader gives one of three results: the text, "no such entry" or a message. Only the
    // second becomes not-found, so callers can tell a missing file from a damaged archive.
    ZipText read = read_zip_text(answer.body, file);
    if (auto* text = std::get_if<std::string>(&read)) return std::move(*text);
    if (std::holds_alternative<ZipAbsent>(read)) return GitHubError::not_found(context);
    return GitHubError::failure(context, std::get<ZipMessage>(read).text);
  }
  // An artifact that is gone or expired is a plain failure with its status, because not-found is
  // kept for a file absent from the archive.
  if (answer.status == 404 || answer.status == 410)
    return GitHubError::failure(context, "the artifact could not be downloaded", answer.status);
  return GitHubError::failure(context, github_error_detail(answer), answer.status);
}

namespace {

// Shared by issue_comments and create_comment. Only the id is required, as update_comment cannot
// address a comment without it; other fields fall back to empty.
std::optional<IssueComment> read_comment(const json::Value& v) {
  auto id = json::as_u64(member(v, "id"));
  if (!id) return std::nullopt;
  return IssueComment{*id, read_user_login(member(v, "user")), text_field_or_empty(v, "body"),
                      rfc3339_time(v, "created_at"), text_field_or_empty(v, "html_url")};
}

// Does not fail: absent fields become empty text, false or none. The values are in the order of
// GitHubRelease's members, so a new member there has to be added at the same place here.
GitHubRelease read_release(const json::Value& v) {
  // Anything but a JSON true counts as false, including an absent flag.
  auto flag = [&](const char* key) { return member(v, key).is_boolean() && member(v, key).get<bool>(); };
  return GitHubRelease{json::as_u64(member(v, "id")), text_field_or_empty(v, "tag_name"),
                       text_field_or_empty(v, "html_url"), text_field_or_empty(v, "body"), flag("draft"),
                       flag("prerelease"), rfc3339_time(v, "published_at"), read_user_login(member(v, "author"))};
}

}  // namespace

// Pull requests share numbers and comments with issues, so this serves both. Review comments on
// the diff are not part of it.
GhResult<std::vector<IssueComment>> GitHubClient::issue_comments(const RepoRef& repo, std::uint64_t number) {
  const std::string context = "comments of #" + std::to_string(number) + " of " + repo.display();
  ORV_ASSIGN(json::Array list,
             get_all_pages(repo, context,
                           "/repos/" + repo.display() + "/issues/" + std::to_string(number) + "/comments?per_page=100",
                           std::nullopt, 10000));
  std::vector<IssueComment> out;
  for (const json::Value& e : list) {
    auto comment = read_comment(e);
    if (!comment) return GitHubError::failure(context, "a malformed entry in the list");
    out.push_back(std::move(*comment));
  }
  return out;
}

GhResult<GitHubRelease> GitHubClient::release_by_tag(const RepoRef& repo, const std::string& tag) {
  const std::string context = "release " + tag + " of " + repo.display();
  ORV_ASSIGN(auto answer,
             get_json(repo, context, "/repos/" + repo.display() + "/releases/tags/" + encode_path_segment(tag, false)));
  return read_release(answer.first);
}

// Publishes at once, as `draft` is false. 201 is required, so a refusal, for instance because the
// tag already has a release, is a failure with GitHub's message.
GhResult<GitHubRelease> GitHubClient::create_release(const RepoRef& repo, const std::string& tag,
                                                     const std::string& name, const std::string& body) {
  ORV_ASSIGN(json::Value answer,
             request_json(repo, "release " + tag, "POST", "/repos/" + repo.display() + "/releases",
                          json::Value{{"tag_name", tag}, {"name", name}, {"body", body}, {"draft", false},
                                      {"prerelease", false}},
                          {201}));
  return read_release(answer);
}

GhResult<void> GitHubClient::delete_release(const RepoRef& repo, std::uint64_t id) {
  return write(repo, "deletion of release " + std::to_string(id), "DELETE",
               "/repos/" + repo.display() + "/releases/" + std::to_string(id), std::nullopt, 204);
}

// Adds to the labels already there and does not replace them. GitHub answers 200 with the
// resulting list, which is dropped.
GhResult<void> GitHubClient::add_labels(const RepoRef& repo, std::uint64_t number,
                                        const std::vector<std::string>& labels) {
  return write(repo, "labels on #" + std::to_string(number), "POST",
               "/repos/" + repo.display() + "/issues/" + std::to_string(number) + "/labels",
               json::Value{{"labels", json::Value(labels)}}, 200);
}

// The label is one path segment, so its slashes are encoded: "needs/triage" becomes
// "needs%2Ftriage". A label that is not on the issue makes GitHub answer 404, a failure here.
GhResult<void> GitHubClient::remove_label(const RepoRef& repo, std::uint64_t number, const std::string& label) {
  return write(repo, "removal of label " + label + " from #" + std::to_string(number), "DELETE",
               "/repos/" + repo.display() + "/issues/" + std::to_string(number) + "/labels/" +
                   encode_path_segment(label, false),
               std::nullopt, 200);
}

GhResult<IssueComment> GitHubClient::create_comment(const RepoRef& repo, std::uint64_t number,
                                                    const std::string& body) {
  const std::string context = "comment on #" + std::to_string(number);
  ORV_ASSIGN(json::Value answer,
             request_json(repo, context, "POST",
                          "/repos/" + repo.display() + "/issues/" + std::to_string(number) + "/comments",
                          json::Value{{"body", body}}, {201}));
  auto comment = read_comment(answer);
  // The comment exists by now although its id is unknown; the 201 in the error shows that, so a
  // caller should not simply post it again.
  if (!comment) return GitHubError::failure(context, "GitHub answered no comment id", 201);
  return std::move(*comment);
}

GhResult<void> GitHubClient::update_comment(const RepoRef& repo, std::uint64_t id, const std::string& body) {
  return write(repo, "update of comment " + std::to_string(id), "PATCH",
               "/repos/" + repo.display() + "/issues/comments/" + std::to_string(id), json::Value{{"body", body}},
               200);
}

// Needs `value` to be a text, and an empty text is a valid value; that is why it is not read
// through nonempty_text_field.
GhResult<ActionsVariable> GitHubClient::actions_variable(const RepoRef& repo, const std::string& name) {
  const std::string context = "variable " + name + " of " + repo.display();
  ORV_ASSIGN(auto answer, get_json(repo, context,
                                   "/repos/" + repo.display() + "/actions/variables/" + encode_path_segment(name, false)));
  const json::Value& value = member(answer.first, "value");
  if (!value.is_string()) return GitHubError::failure(context, "no value in the answer");
  return ActionsVariable{text_field_or_empty(answer.first, "name"), value.get<std::string>(),
                         nonempty_text_field(answer.first, "updated_at")};
}

// Reads a single page of up to 100 runs and does not follow the next link. `workflow` can be a
// file name or an id, encoded as one segment.
GhResult<std::vector<ActionsRun>> GitHubClient::workflow_runs(const RepoRef& repo, const std::string& workflow,
                                                              const RunFilters& filters) {
  const std::string context = "runs of " + workflow + " in " + repo.display();
  std::string path = "/repos/" + repo.display() + "/actions/workflows/" + encode_path_segment(workflow, false) +
                     "/runs?per_page=100";
  // Goes through the three filters as pairs of query key and pointer to the optional, so each set
  // one is appended as "&key=value" and an unset one leaves no trace.
  for (const auto& [key, value] : {std::pair{"branch", &filters.branch}, std::pair{"head_sha", &filters.head_sha},
                                   std::pair{"event", &filters.event}})
    if (*value) path += std::string("&") + key + "=" + encode_path_segment(**value, false);
  ORV_ASSIGN(auto answer, get_json(repo, context, path));
  const json::Value& runs = member(answer.first, "workflow_runs");
  if (!runs.is_array()) return GitHubError::failure(context, "no run list in the answer");
  std::vector<ActionsRun> out;
  for (const json::Value& r : runs) {
    auto id = json::as_u64(member(r, "id"));
    // A run without an id could not be asked for its jobs or artifacts, so it fails the call; the
    // other fields may be absent.
    if (!id) return GitHubError::failure(context, "a malformed entry in the list");
    out.push_back(ActionsRun{*id, text_field_or_empty(r, "head_sha"), text_field_or_empty(r, "head_branch"),
                             text_field_or_empty(r, "event"), text_field_or_empty(r, "status"),
                             nonempty_text_field(r, "conclusion"), json::as_u64(member(r, "run_attempt")).value_or(1),
                             text_field_or_empty(r, "html_url"), rfc3339_time(r, "created_at"),
                             rfc3339_time(r, "updated_at")});
  }
  return out;
}

// The answer is an object with the list under "jobs", hence the list key. A job needs no id, since
// callers look at names and conclusions only.
GhResult<std::vector<ActionsJob>> GitHubClient::run_jobs(const RepoRef& repo, std::uint64_t run) {
  const std::string context = "jobs of run " + std::to_string(run) + " of " + repo.display();
  ORV_ASSIGN(json::Array list,
             get_all_pages(repo, context,
                           "/repos/" + repo.display() + "/actions/runs/" + std::to_string(run) + "/jobs?per_page=100",
                           "jobs", 10000));
  std::vector<ActionsJob> out;
  for (const json::Value& j : list)
    out.push_back(ActionsJob{text_field_or_empty(j, "name"), nonempty_text_field(j, "conclusion")});
  return out;
}

// Here the list sits under "artifacts". Each entry needs its id, as download_artifact takes it; an
// absent `expired` counts as not expired.
GhResult<std::vector<ActionsArtifact>> GitHubClient::run_artifacts(const RepoRef& repo, std::uint64_t run) {
  const std::string context = "artifacts of run " + std::to_string(run) + " of " + repo.display();
  ORV_ASSIGN(json::Array list, get_all_pages(repo, context,
                                             "/repos/" + repo.display() + "/actions/runs/" + std::to_string(run) +
                                                 "/artifacts?per_page=100",
                                             "artifacts", 10000));
  std::vector<ActionsArtifact> out;
  for (const json::Value& a : list) {
    auto id = json::as_u64(member(a, "id"));
    if (!id) return GitHubError::failure(context, "a malformed entry in the list");
    const json::Value& expired = member(a, "expired");
    out.push_back(ActionsArtifact{*id, text_field_or_empty(a, "name"), expired.is_boolean() && expired.get<bool>()});
  }
  return out;
}

// Starts a workflow on `ref`, which names a branch or tag. 204 carries no body, so success means
// that GitHub took the request, not that a run was seen.
GhResult<void> GitHubClient::dispatch_workflow(const RepoRef& repo, const std::string& workflow,
                                               const std::string& ref,
                                               const std::vector<std::pair<std::string, std::string>>& inputs) {
  // By name; the last value of a repeated name wins.
  json::Value given = json::Value::object();
  for (const auto& [name, value] : inputs) given[name] = value;
  return write(repo, "dispatch of " + workflow + " on " + ref, "POST",
               "/repos/" + repo.display() + "/actions/workflows/" + encode_path_segment(workflow, false) +
                   "/dispatches",
               json::Value{{"ref", ref}, {"inputs", std::move(given)}}, 204);
}

// Sends the expected head sha along, and GitHub refuses the merge when the head has moved, so
// commits pushed after the caller's decision are not merged unseen. Methods other than Squash are
// sent as "merge".
GhResult<std::string> GitHubClient::merge_pull(const RepoRef& repo, std::uint64_t number,
                                               const std::string& head_sha, MergeMethod method) {
  const std::string context = "merge of PR #" + std::to_string(number);
  ORV_ASSIGN(json::Value answer,
             request_json(repo, context, "PUT",
                          "/repos/" + repo.display() + "/pulls/" + std::to_string(number) + "/merge",
                          json::Value{{"sha", head_sha}, {"merge_method", method == MergeMethod::Squash ? "squash" : "merge"}},
                          {200}));
  const json::Value& merged = member(answer, "merged");
  auto sha = nonempty_text_field(answer, "sha");
  // A 200 alone is not enough: both `merged: true` and a sha must be there, because the caller
  // goes on with that sha.
  if (!merged.is_boolean() || !merged.get<bool>() || !sha)
    return GitHubError::failure(context, "GitHub did not confirm the merge", 200);
  return *sha;
}

// Switches a pull request between draft and ready. REST offers no such call, so the GraphQL node
// id is read first and then passed to the mutation.
GhResult<void> GitHubClient::set_pull_draft(const RepoRef& repo, std::uint64_t number, bool draft) {
  const std::string context = (draft ? "draft of PR #" : "ready for review of PR #") + std::to_string(number);
  auto node = graphql_query(
      repo, context,
      "query($owner:String!,$name:String!,$number:Int!){repository(owner:$owner,name:$name){pullRequest(number:$number){"
      "id}}}",
      json::Value{{"owner", repo.owner}, {"name", repo.name}, {"number", number}}, false);
  // Every error of the lookup, a not-found included, becomes a plain failure under this
  // operation's context.
  if (!node.ok()) return GitHubError::failure(context, node.error().display());
  const json::Value& id = member(member(member(*node, "repository"), "pullRequest"), "id");
  if (!id.is_string()) return GitHubError::failure(context, "no PR node id");
  // The name is used twice: it is the mutation to call and, in the answer, the key under `data`
  // that holds the result.
  const std::string mutation = draft ? "convertPullRequestToDraft" : "markPullRequestReadyForReview";
  // Sent through request_json, which looks at the status only. GraphQL errors arrive with status
  // 200 and are caught below, where the answer then lacks the expected isDraft.
  ORV_ASSIGN(json::Value answer,
             request_json(repo, context, "POST", "/graphql",
                          json::Value{{"query", "mutation($id:ID!){" + mutation +
                                                    "(input:{pullRequestId:$id}){pullRequest{isDraft}}}"},
                                      {"variables", {{"id", id}}}},
                          {200}));
  // The state GitHub reports must equal the one asked for. A pull request already in that state
  // passes too, if GitHub answers with it.
  const json::Value& is_draft = member(member(member(member(answer, "data"), mutation), "pullRequest"), "isDraft");
  if (!is_draft.is_boolean() || is_draft.get<bool>() != draft)
    return GitHubError::failure(context, draft ? "GitHub did not confirm draft conversion"
                                               : "GitHub did not confirm the PR is ready for review");
  return {};
}

GhResult<void> GitHubClient::convert_to_draft(const RepoRef& repo, std::uint64_t number) {
  return set_pull_draft(repo, number, true);
}

GhResult<void> GitHubClient::mark_ready_for_review(const RepoRef& repo, std::uint64_t number) {
  return set_pull_draft(repo, number, false);
}

// Merges the base into the head branch, provided the head is still `head_sha`. 202 means accepted:
// the merge commit appears afterwards, so the new head has to be read again.
GhResult<void> GitHubClient::update_pull_branch(const RepoRef& repo, std::uint64_t number,
                                                const std::string& head_sha) {
  return write(repo, "update of the branch of PR #" + std::to_string(number), "PUT",
               "/repos/" + repo.display() + "/pulls/" + std::to_string(number) + "/update-branch",
               json::Value{{"expected_head_sha", head_sha}}, 202);
}

// `head` and `base` are branch names. An existing pull request for the same pair makes GitHub
// refuse, which comes back as a failure with its message.
GhResult<std::uint64_t> GitHubClient::create_pull(const RepoRef& repo, const std::string& head,
                                                  const std::string& base, const std::string& title,
                                                  const std::string& body) {
  const std::string context = "PR " + head + " -> " + base;
  ORV_ASSIGN(json::Value answer,
             request_json(repo, context, "POST", "/repos/" + repo.display() + "/pulls",
                          json::Value{{"head", head}, {"base", base}, {"title", title}, {"body", body}}, {201}));
  auto number = json::as_u64(member(answer, "number"));
  // The pull request was created, as the 201 says, but without its number the caller could not go
  // on with it.
  if (!number) return GitHubError::failure(context, "GitHub answered no PR number", 201);
  return *number;
}

// Takes user logins only; teams would need another member in the body.
GhResult<void> GitHubClient::request_review(const RepoRef& repo, std::uint64_t number,
                                            const std::vector<std::string>& reviewers) {
  return write(repo, "review request on PR #" + std::to_string(number), "POST",
               "/repos/" + repo.display() + "/pulls/" + std::to_string(number) + "/requested_reviewers",
               json::Value{{"reviewers", json::Value(reviewers)}}, 201);
}

GhResult<void> GitHubClient::dismiss_review(const RepoRef& repo, std::uint64_t number, std::uint64_t review,
                                            const std::string& message) {
  return write(repo, "dismissal of review " + std::to_string(review) + " on PR #" + std::to_string(number), "PUT",
               "/repos/" + repo.display() + "/pulls/" + std::to_string(number) + "/reviews/" +
                   std::to_string(review) + "/dismissals",
               json::Value{{"message", message}, {"event", "DISMISS"}}, 200);
}

// Needs the target's sha; the other fields may come out empty. The tagger is optional in Git, so
// `tagged_at` can be none.
GhResult<TagObject> GitHubClient::get_tag_object(const RepoRef& repo, const std::string& sha) {
  const std::string context = "tag object " + sha + " of " + repo.display();
  ORV_ASSIGN(auto answer,
             get_json(repo, context, "/repos/" + repo.display() + "/git/tags/" + encode_path_segment(sha, false)));
  const json::Value& v = answer.first;
  const json::Value& target = member(member(v, "object"), "sha");
  if (!target.is_string()) return GitHubError::failure(context, "no target object");
  return TagObject{text_field_or_empty(v, "tag"), text_field_or_empty(v, "message"), target.get<std::string>(),
                   rfc3339_time(member(v, "tagger"), "date"), object_kind_of(member(member(v, "object"), "type"))};
}

// `ref` may be a sha, branch or tag; its slashes are kept in the path. The sha returned is the
// resolved one, so a branch name is pinned by reading it here.
GhResult<CommitDetail> GitHubClient::get_commit(const RepoRef& repo, const std::string& ref) {
  const std::string context = "commit " + ref + " of " + repo.display();
  ORV_ASSIGN(auto answer,
             get_json(repo, context, "/repos/" + repo.display() + "/commits/" + encode_path_segment(ref, true)));
  const json::Value& v = answer.first;
  auto sha = nonempty_text_field(v, "sha");
  if (!sha) return GitHubError::failure(context, "no sha");
  // An absent list is an error, while an empty one is a root commit; treating both alike would
  // make any commit look like a root.
  const json::Value& parents = member(v, "parents");
  if (!parents.is_array()) return GitHubError::failure(context, "no parent list in the answer");
  CommitDetail out{*sha, text_field_or_empty(member(v, "commit"), "message"), {},
                   rfc3339_time(member(member(v, "commit"), "committer"), "date")};
  for (const json::Value& p : parents) out.parents.push_back(text_field_or_empty(p, "sha"));
  return out;
}

namespace {

// Maps GitHub's word to the enum and refuses unknown words: a default such as Identical could make
// a caller skip commits.
orvane::Result<ComparisonStatus, GitHubError> parse_comparison_status(const std::string& context,
                                                                      const json::Value& answer) {
  const json::Value& s = member(answer, "status");
  if (s.is_string()) {
    const std::string& t = s.get_ref<const std::string&>();
    if (t == "ahead") return ComparisonStatus::Ahead;
    if (t == "behind") return ComparisonStatus::Behind;
    if (t == "identical") return ComparisonStatus::Identical;
    if (t == "diverged") return ComparisonStatus::Diverged;
  }
  // An unknown text is shown quoted, as in Some("x"), and an absent or non-text status as None.
  return GitHubError::failure(context, "unknown comparison status " +
                                           (s.is_string() ? "Some(" + debug_quoted(s.get<std::string>()) + ")"
                                                          : std::string("None")));
}

}  // namespace

// Compares from the merge base of the two ("base...head"). The commits come over as many pages as
// `total_commits` demands, while files, counts and the base commit are taken from the first
// answer.
GhResult<Comparison> GitHubClient::compare_commits(const RepoRef& repo, const std::string& base,
                                                   const std::string& head) {
  const std::string context = base + "..." + head + " in " + repo.display();
  const std::string first = "/repos/" + repo.display() + "/compare/" + encode_path_segment(base, true) + "..." +
                            encode_path_segment(head, true) + "?per_page=100";
  ORV_ASSIGN(auto answer, get_json(repo, context, first));
  const json::Value& v = answer.first;
  ORV_ASSIGN(ComparisonStatus status, parse_comparison_status(context, v));
  // The total decides when the loop below is done, so without it a cut list could not be told from
  // a whole one.
  auto total = json::as_u64(member(v, "total_commits"));
  if (!total) return GitHubError::failure(context, "no commit count in the answer");
  Comparison out;
  out.status = status;
  if (member(v, "commits").is_array()) out.commits = read_compare_commits(member(v, "commits").get_ref<const json::Array&>());
  // With 250 commits the first answer holds 100, and pages 2 and 3 bring 100 and 50. When the
  // first page already has them all, no further request is made.
  for (std::uint64_t page = 2; out.commits.size() < *total; ++page) {
    ORV_ASSIGN(auto more, get_json(repo, context, first + "&page=" + std::to_string(page)));
    const json::Value& commits = member(more.first, "commits");
    // An empty page before the total is reached would otherwise keep the loop asking for ever; the
    // message says how far it got.
    if (!commits.is_array() || commits.empty())
      return GitHubError::failure(context, "GitHub listed " + std::to_string(out.commits.size()) + " of " +
                                               std::to_string(*total) + " commits");
    for (CommitSummary& c : read_compare_commits(commits.get_ref<const json::Array&>())) out.commits.push_back(std::move(c));
  }
  const json::Value& files = member(v, "files");
  if (!files.is_array()) return GitHubError::failure(context, "no file list in the answer");
  for (const json::Value& f : files) out.files.push_back(text_field_or_empty(f, "filename"));
  out.ahead_by = json::as_u64(member(v, "ahead_by")).value_or(0);
  out.behind_by = json::as_u64(member(v, "behind_by")).value_or(0);
  out.base_committed_at = rfc3339_time(member(member(member(v, "base_commit"), "commit"), "committer"), "date");
  // Reaching the limit counts as cut, even if a comparison happens to have exactly 300 files; 299
  // counts as whole.
  out.files_truncated = out.files.size() >= 300;
  return out;
}

// Asks for one commit per page, as only the status is used, and that covers the whole comparison
// whatever the page size.
GhResult<ComparisonStatus> GitHubClient::compare_counts(const RepoRef& repo, const std::string& base,
                                                        const std::string& head) {
  const std::string context = base + "..." + head + " in " + repo.display();
  ORV_ASSIGN(auto answer, get_json(repo, context,
                                   "/repos/" + repo.display() + "/compare/" + encode_path_segment(base, true) + "..." +
                                       encode_path_segment(head, true) + "?per_page=1"));
  return parse_comparison_status(context, answer.first);
}

// Reads all commits reachable from `ref`, then the complete file tree at `ref`. Both must be
// whole: too many commits, or a tree GitHub cut, fail the call.
GhResult<CommitHistory> GitHubClient::commit_history_tree(const RepoRef& repo, const std::string& ref) {
  const std::string context = "the history of " + ref + " in " + repo.display();
  ORV_ASSIGN(json::Array list, get_all_pages(repo, context,
                                             "/repos/" + repo.display() + "/commits?sha=" +
                                                 encode_path_segment(ref, false) + "&per_page=100",
                                             std::nullopt, 100000));
  // Checked before read_compare_commits gets the list, so an entry without a sha fails the call
  // here.
  for (const json::Value& c : list)
    if (!nonempty_text_field(c, "sha")) return GitHubError::failure(context, "a commit without its sha");
  CommitHistory out;
  out.commits = read_compare_commits(list);
  // GitHub lists the newest first; CommitHistory promises the oldest first.
  std::reverse(out.commits.begin(), out.commits.end());
  ORV_ASSIGN(auto tree, get_json(repo, context,
                                 "/repos/" + repo.display() + "/git/trees/" + encode_path_segment(ref, false) +
                                     "?recursive=1"));
  // An answer that does not state `truncated` is refused as well, since missing paths would read
  // as deleted files.
  const json::Value& truncated = member(tree.first, "truncated");
  if (!truncated.is_boolean() || truncated.get<bool>())
    return GitHubError::failure(context, "GitHub cut the tree, or did not say whether it did");
  const json::Value& entries = member(tree.first, "tree");
  if (!entries.is_array()) return GitHubError::failure(context, "no tree in the answer");
  for (const json::Value& e : entries) {
    const json::Value& type = member(e, "type");
    // Directories have entries of their own in a recursive tree. Without them files, symlinks and
    // submodules remain.
    if (type.is_string() && type.get<std::string>() == "tree") continue;
    out.paths.push_back(text_field_or_empty(e, "path"));
  }
  return out;
}

// An annotated tag takes two writes: first the tag object with its message, then the ref that
// points at it. The order is fixed, because the ref needs the object's sha; until the second write
// succeeds the tag is not visible by name.
GhResult<void> GitHubClient::create_tag(const RepoRef& repo, const std::string& tag, const std::string& target_sha,
                                        const std::string& message) {
  const std::string object_context = "tag object " + tag;
  ORV_ASSIGN(json::Value object,
             request_json(repo, object_context, "POST", "/repos/" + repo.display() + "/git/tags",
                          json::Value{{"tag", tag}, {"message", message}, {"object", target_sha}, {"type", "commit"}},
                          {201}));
  auto sha = nonempty_text_field(object, "sha");
  if (!sha) return GitHubError::failure(object_context, "GitHub returned no tag object sha", 201);
  // The ref gets the tag object's sha, not `target_sha`; with the latter the tag would be
  // lightweight and lose its message.
  return write(repo, "creation of tag " + tag, "POST", "/repos/" + repo.display() + "/git/refs",
               json::Value{{"ref", "refs/tags/" + tag}, {"sha", *sha}}, 201);
}

// Finds pull requests changed since the checkpoint. With one it reads the newest first until it
// meets older ones; without one it starts from the oldest and stops once it has `limit`. Both ways
// the result is the oldest `limit` changes, so a caller can move its checkpoint forward without a
// gap.
GhResult<std::vector<PullUpdate>> GitHubClient::pulls_updated_since(
    const RepoRef& repo, std::optional<system_clock::time_point> checkpoint, const std::vector<std::uint64_t>& taken,
    std::uint64_t limit) {
  const std::string context = "PRs updated since the sync checkpoint of " + repo.display();
  const std::string direction = checkpoint ? "desc" : "asc";
  std::vector<PullUpdate> kept;
  // The list shifts while it is read: a pull request updated between two requests moves the
  // others, and one of them can appear again on the next page.
  std::set<std::uint64_t> seen;
  bool ended = false;
  for (std::size_t page = 1; !ended; ++page) {
    ORV_ASSIGN(auto answer, get_json(repo, context,
                                     "/repos/" + repo.display() + "/pulls?state=all&sort=updated&direction=" +
                                         direction + "&per_page=100&page=" + std::to_string(page)));
    const json::Value& list = answer.first;
    if (!list.is_array()) return GitHubError::failure(context, "the PR list is not an array");
    for (const json::Value& p : list) {
      auto number = json::as_u64(member(p, "number"));
      // An entry without a number could not be acted on; it is skipped and does not fail the list.
      if (!number) continue;
      auto updated = rfc3339_time(p, "updated_at");
      if (checkpoint && updated) {
        // In descending order all that follows is older still, so the first older entry ends the
        // reading of pages as well.
        if (*updated < *checkpoint) {
          ended = true;
          break;
        }
        // Times have whole seconds, so several pull requests can share the checkpoint's. With 12
        // in `taken`, #12 at exactly that time is skipped and #15 at the same time is kept. A
        // later update of #12 has a later time and is kept too.
        if (*updated == *checkpoint && std::find(taken.begin(), taken.end(), *number) != taken.end()) continue;
      }
      // insert reports whether the number is new; the first sighting is the one kept.
      if (!seen.insert(*number).second) continue;
      kept.push_back(PullUpdate{*number, updated});
    }
    if (ended) break;
    // Only without a checkpoint: the order is ascending then, so the first `limit` are the oldest.
    // In descending order the oldest come last, and stopping here would lose them.
    if (!checkpoint && kept.size() >= limit) break;
    // A page that is not full is the last one, which saves the request for an empty page.
    if (list.size() < 100) break;
    if (page == kMaxPages)
      return GitHubError::failure(context, "more than " + std::to_string(kMaxPages) + " pages: the list would be cut");
  }
  // Oldest first; an entry without a time before all others.
  std::stable_sort(kept.begin(), kept.end(), [](const PullUpdate& a, const PullUpdate& b) {
    // Tests "both times equal" first, so that equal times, or two absent ones, fall through to the
    // number. The order is therefore the same on each call.
    if (a.updated_at != b.updated_at) return !a.updated_at || (b.updated_at && *a.updated_at < *b.updated_at);
    return a.number < b.number;
  });
  // Cut after sorting: with a limit of 2 and changes at 10:03, 10:02 and 10:01, those of 10:01 and
  // 10:02 remain and 10:03 is left for the next call.
  if (kept.size() > limit) kept.resize(limit);
  return kept;
}

// Lists the paths a pull request touches. 2999 entries pass and 3000 fail, so the caller does not
// work with a list that may be incomplete.
GhResult<std::vector<std::string>> GitHubClient::pull_files(const RepoRef& repo, std::uint64_t number) {
  const std::string context = "files of PR #" + std::to_string(number) + " of " + repo.display();
  ORV_ASSIGN(json::Array list,
             get_all_pages(repo, context,
                           "/repos/" + repo.display() + "/pulls/" + std::to_string(number) + "/files?per_page=100",
                           std::nullopt, 2999));
  std::vector<std::string> paths;
  for (const json::Value& f : list) {
    auto name = nonempty_text_field(f, "filename");
    if (!name) return GitHubError::failure(context, "a file entry without a name");
    // A rename touches its old path too, so a caller matching paths sees both. The old one goes
    // first, and the result can be longer than the list of entries.
    if (auto moved = nonempty_text_field(f, "previous_filename")) paths.push_back(std::move(*moved));
    paths.push_back(std::move(*name));
  }
  return paths;
}

// Finds the pull requests GitHub links to a commit; one commit can belong to several, so a caller
// has to choose by base or merge time.
GhResult<std::vector<CommitPull>> GitHubClient::pulls_of_commit(const RepoRef& repo, const std::string& sha) {
  const std::string context = "PRs of commit " + sha + " in " + repo.display();
  ORV_ASSIGN(json::Array list, get_all_pages(repo, context,
                                             "/repos/" + repo.display() + "/commits/" +
                                                 encode_path_segment(sha, false) + "/pulls?per_page=100",
                                             std::nullopt, 1000));
  std::vector<CommitPull> out;
  for (const json::Value& p : list) {
    auto number = json::as_u64(member(p, "number"));
    if (!number) return GitHubError::failure(context, "a malformed entry in the list");
    out.push_back(CommitPull{*number, text_field_or_empty(p, "html_url"), text_field_or_empty(p, "title"),
                             text_field_or_empty(p, "body"), rfc3339_time(p, "merged_at"),
                             nonempty_text_field(p, "merge_commit_sha"), text_field_or_empty(member(p, "base"), "ref"),
                             text_field_or_empty(member(p, "head"), "ref")});
  }
  return out;
}

// For operations whose answer holds nothing of interest: exactly one status counts as success and
// the body is dropped. A 404 is a failure with its status, so deleting something already gone does
// not succeed quietly.
GhResult<void> GitHubClient::write(const RepoRef& repo, const std::string& context, const std::string& method,
                                   const std::string& path, const std::optional<json::Value>& body,
                                   std::uint16_t accepted) {
  auto answer = request_json(repo, context, method, path, body, {accepted});
  if (!answer.ok()) return std::move(answer).failure();
  return {};
}

// `force` lets the branch go to a commit that does not descend from its present tip; without it
// GitHub accepts fast-forwards only. The branch must already exist.
GhResult<void> GitHubClient::reset_branch(const RepoRef& repo, const std::string& branch, const std::string& sha) {
  return write(repo, "reset of branch " + branch, "PATCH",
               "/repos/" + repo.display() + "/git/refs/heads/" + encode_path_segment(branch, true),
               json::Value{{"sha", sha}, {"force", true}}, 200);
}

GhResult<void> GitHubClient::delete_branch(const RepoRef& repo, const std::string& branch) {
  return write(repo, "deletion of branch " + branch, "DELETE",
               "/repos/" + repo.display() + "/git/refs/heads/" + encode_path_segment(branch, true), std::nullopt, 204);
}

// The body takes the full ref name, "refs/heads/" included and unencoded, while the update and
// delete paths use "heads/" plus the encoded name. An existing branch is refused.
GhResult<void> GitHubClient::create_branch(const RepoRef& repo, const std::string& branch, const std::string& sha) {
  return write(repo, "creation of branch " + branch, "POST", "/repos/" + repo.display() + "/git/refs",
               json::Value{{"ref", "refs/heads/" + branch}, {"sha", sha}}, 201);
}

GhResult<void> GitHubClient::delete_tag(const RepoRef& repo, const std::string& tag) {
  return write(repo, "deletion of tag " + tag, "DELETE",
               "/repos/" + repo.display() + "/git/refs/tags/" + encode_path_segment(tag, true), std::nullopt, 204);
}

// Creates or replaces one file, which makes one commit on the branch. It first reads the file's
// blob sha, because GitHub wants it for a replacement and refuses when the file has changed since.
GhResult<std::string> GitHubClient::commit_files(const RepoRef& repo, const std::string& branch,
                                                 const std::string& path, const std::string& content,
                                                 const std::string& message) {
  const std::string context = path + " on " + branch;
  const std::string target = "/repos/" + repo.display() + "/contents/" + encode_path_segment(path, true);
  // The file's current sha, so the write replaces what was read.
  auto current = send_with_token(repo, "GET", target + "?ref=" + encode_path_segment(branch, false), std::nullopt);
  if (!current.ok()) return GitHubError::failure(context, current.error().text);
  // Left empty on a 404: the file does not exist yet, and a request without `sha` creates it.
  std::optional<std::string> sha;
  if (current->status == 200) {
    auto parsed = json::parse(current->body);
    if (parsed.ok()) sha = nonempty_text_field(*parsed, "sha");
  } else if (current->status != 404) {
    return GitHubError::failure(context, github_error_detail(*current), current->status);
  }
  // The contents API takes file content in base64, so any bytes get through, not only text.
  json::Value body{{"message", message}, {"content", orvane::base64::encode(content)}, {"branch", branch}};
  if (sha) body["sha"] = *sha;
  // 200 answers a replaced file and 201 a new one; both carry the commit.
  ORV_ASSIGN(json::Value answer, request_json(repo, context, "PUT", target, body, {200, 201}));
  return text_field_or_empty(member(answer, "commit"), "sha");
}

// Builds a commit through the Git data API in four steps: read the parent's tree, make a new tree,
// make the commit, move the branch. The branch changes only in the last step, so a failure before
// it leaves the branch as it was.
GhResult<std::string> GitHubClient::commit_with_blobs(const RepoRef& repo, const std::string& branch,
                                                      const std::string& parent, const std::vector<FileContent>& files,
                                                      const std::string& message) {
  const std::string at = "/repos/" + repo.display() + "/git/";
  ORV_ASSIGN(json::Value base, request_json(repo, "the commit " + parent, "GET",
                                            at + "commits/" + encode_path_segment(parent, true), std::nullopt, {200}));
  // GitHub makes the blobs from the entries' contents: no request per file.
  json::Value entries = json::Value::array();
  for (const FileContent& f : files)
    entries.push_back(json::Value{{"path", f.path}, {"mode", "100644"}, {"type", "blob"}, {"content", f.content}});
  // `base_tree` carries over all files not listed in `entries`; without it the commit would hold
  // only the given files and delete the rest.
  json::Value tree_body{{"base_tree", text_field_or_empty(member(base, "tree"), "sha")}, {"tree", entries}};
  ORV_ASSIGN(json::Value tree,
             request_json(repo, "the tree of a commit on " + branch, "POST", at + "trees", tree_body, {201}));
  const std::string commit_context = "a commit on " + branch;
  // `parent` as the single parent makes the move below a fast-forward exactly when the branch
  // still stands at `parent` or at one of its ancestors.
  json::Value commit_body{{"message", message},
                          {"tree", text_field_or_empty(tree, "sha")},
                          {"parents", json::Value::array({parent})}};
  ORV_ASSIGN(json::Value commit, request_json(repo, commit_context, "POST", at + "commits", commit_body, {201}));
  std::string sha = text_field_or_empty(commit, "sha");
  // Stops before the branch is touched, since there would be nothing to move it to.
  if (sha.empty()) return GitHubError::failure(commit_context, "GitHub returned no commit sha", 201);
  // Not forced: a branch that moved since the parent was read stays put.
  ORV_ASSIGN(json::Value moved, request_json(repo, branch + " moved to " + sha, "PATCH",
                                             at + "refs/heads/" + encode_path_segment(branch, true),
                                             json::Value{{"sha", sha}, {"force", false}}, {200}));
  (void)moved;
  return sha;
}

// ---- pull-request reads over GraphQL ----

namespace {

// What get_pull and list_pulls_graphql read of a pull request. The field names must match those in
// read_pull_record. Each connection asks for hasNextPage, by which a part longer than its page is
// recorded in cut_parts.
const char* const kPullFragment =
    "fragment Pull on PullRequest {\n"
    "  number url title body state isDraft\n"
    "  author { __typename login }\n"
    "  baseRefName headRefName headRefOid isCrossRepository\n"
    "  labels(first: 50) { pageInfo { hasNextPage } nodes { name } }\n"
    "  mergeable mergeStateStatus additions deletions createdAt updatedAt mergedAt\n"
    "  mergedBy { __typename login }\n"
    "  mergeCommit { oid }\n"
    "  reviews(first: 100) { pageInfo { hasNextPage } nodes { databaseId author { __typename login } state body "
    "commit { oid } submittedAt } }\n"
    "  reviewThreads(first: 100) { pageInfo { hasNextPage } nodes { isResolved isOutdated path } }\n";

// The shorter form for sync_pull, which asks for several pull requests in one query. The three
// connections stay in with `first: 0`, because read_pull_record fails when a node list is absent.
// The mergeable fields are left out, so they read as Unknown and empty.
const char* const kSyncPullFragment =
    "fragment SyncPull on PullRequest {\n"
    "  number url title body state isDraft\n"
    "  author { __typename login }\n"
    "  baseRefName headRefName headRefOid isCrossRepository\n"
    "  additions deletions createdAt updatedAt mergedAt\n"
    "  mergedBy { __typename login }\n"
    "  mergeCommit { oid }\n"
    "  labels(first: 0) { pageInfo { hasNextPage } nodes { name } }\n"
    "  reviews(first: 0) { pageInfo { hasNextPage } nodes { state } }\n"
    "  reviewThreads(first: 0) { pageInfo { hasNextPage } nodes { isResolved } }\n";

// The last commit's checks: the same in both fragments.
const char* const kChecksTail =
    "  commits(last: 1) { nodes { commit { oid statusCheckRollup { contexts(first: 100) {\n"
    "    pageInfo { hasNextPage }\n"
    "    nodes {\n"
    "      __typename\n"
    "      ... on CheckRun { name status conclusion startedAt detailsUrl checkSuite { workflowRun { workflow { name } "
    "} } }\n"
    "      ... on StatusContext { context state targetUrl createdAt }\n"
    "    }\n"
    "  } } } } }\n"
    "}";

// The tail closes the brace that the fragment's text leaves open, so neither part is valid GraphQL
// alone.
std::string pull_fragment() { return std::string(kPullFragment) + kChecksTail; }
std::string sync_pull_fragment() { return std::string(kSyncPullFragment) + kChecksTail; }

// Absent, null and non-boolean values all count as false.
bool true_flag(const json::Value& v, std::string_view key) {
  const json::Value& f = member(v, key);
  return f.is_boolean() && f.get<bool>();
}

// Keeps an empty text as a value, unlike nonempty_text_field, which turns it into none.
std::optional<std::string> text_of(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// None for a null author, as GitHub gives for a deleted account.
std::optional<PullAuthor> read_pull_author(const json::Value& v) {
  auto login = text_of(member(v, "login"));
  if (!login) return std::nullopt;
  const bool bot = text_of(member(v, "__typename")) == std::optional<std::string>("Bot");
  // GraphQL names a bot without the suffix and REST with it. "helper" becomes "helper[bot]", so
  // logins from both can be compared; one that has the suffix already is left alone.
  if (bot && !login->ends_with("[bot]")) *login += "[bot]";
  return PullAuthor{*login, bot};
}

// `nodes` points into the answer it was read from, so a Connection must not outlive that value.
// `cut` means that GitHub has more than it sent.
struct Connection {
  const json::Value* nodes;
  bool cut;
};

// Reads a connection strictly: a missing node list or hasNextPage is an error, since either would
// let an incomplete list pass for a whole one.
orvane::runner::TextResult<Connection> graphql_connection(const json::Value& object, const std::string& key) {
  const json::Value& c = member(object, key);
  const json::Value& nodes = member(c, "nodes");
  if (!nodes.is_array()) return orvane::runner::failure("`" + key + "` carries no node list");
  const json::Value& next = member(member(c, "pageInfo"), "hasNextPage");
  if (!next.is_boolean()) return orvane::runner::failure("`" + key + "` does not say whether it was cut");
  return Connection{&nodes, next.get<bool>()};
}

// Brings check runs and commit statuses into one shape. A node that is not a StatusContext is read
// as a check run.
CheckContext read_check_context(const json::Value& n) {
  CheckContext c;
  if (text_of(member(n, "__typename")) == std::optional<std::string>("StatusContext")) {
    c.kind = CheckContextKind::StatusContext;
    c.name = text_field_or_empty(n, "context");
    // A commit status has a single state, such as "SUCCESS" or "PENDING", and it goes into
    // `conclusion`. A caller must therefore look at `kind` before taking a conclusion to mean
    // finished.
    c.conclusion = nonempty_text_field(n, "state");
    c.url = nonempty_text_field(n, "targetUrl");
    c.started_at = rfc3339_time(n, "createdAt");
    return c;
  }
  c.name = text_field_or_empty(n, "name");
  // Only runs of GitHub Actions have a workflow; for other Apps a link of this chain is null, and
  // member passes the null down to give none.
  c.workflow = text_of(member(member(member(member(n, "checkSuite"), "workflowRun"), "workflow"), "name"));
  c.status = nonempty_text_field(n, "status");
  c.conclusion = nonempty_text_field(n, "conclusion");
  c.url = nonempty_text_field(n, "detailsUrl");
  // GitHub writes a run not yet started as the year 1.
  auto dt = json_date_time_field(n, "startedAt");
  // The year is tested before the conversion, so a queued run has no start time instead of one two
  // thousand years back.
  if (dt && dt->date.year > 1) c.started_at = rfc3339_time(n, "startedAt");
  return c;
}

// Turns one GraphQL node into a PullRecord. Fields whose absence could mislead (number,
// connections, state, merge time of a merged one, line counts) are required; the others fall back
// to empty, false or none.
orvane::runner::TextResult<PullRecord> read_pull_record(const json::Value& node) {
  using orvane::runner::failure;
  PullRecord p;
  auto number = json::as_u64(member(node, "number"));
  if (!number) return failure("a PR without a number");
  p.number = *number;
  const std::string pr = "PR #" + std::to_string(p.number);
  ORV_ASSIGN(Connection labels, graphql_connection(node, "labels"));
  // A cut part is recorded, not refused: the record stays useful, and the caller can decide
  // whether the part matters.
  if (labels.cut) p.cut_parts.push_back("labels");
  for (const json::Value& l : *labels.nodes) p.labels.push_back(text_field_or_empty(l, "name"));
  ORV_ASSIGN(Connection reviews, graphql_connection(node, "reviews"));
  if (reviews.cut) p.cut_parts.push_back("reviews");
  for (const json::Value& r : *reviews.nodes)
    p.reviews.push_back(PullReview{json::as_u64(member(r, "databaseId")), read_pull_author(member(r, "author")),
                                   text_field_or_empty(r, "state"), text_field_or_empty(r, "body"),
                                   text_of(member(member(r, "commit"), "oid")), rfc3339_time(r, "submittedAt")});
  ORV_ASSIGN(Connection threads, graphql_connection(node, "reviewThreads"));
  if (threads.cut) p.cut_parts.push_back("reviewThreads");
  for (const json::Value& t : *threads.nodes)
    p.review_threads.push_back(
        ReviewThread{nonempty_text_field(t, "path"), true_flag(t, "isResolved"), true_flag(t, "isOutdated")});
  // Read before the checks, as the comparison below needs it.
  p.head_sha = text_field_or_empty(node, "headRefOid");
  const json::Value& commits = member(member(node, "commits"), "nodes");
  static const json::Value none;
  const json::Value& last = commits.is_array() && !commits.empty() ? member(commits[0], "commit") : none;
  auto oid = text_of(member(last, "oid"));
  // The last commit listed and the head can disagree for a moment after a push. No checks are then
  // taken over and the part is marked, so a green result of the old commit is not credited to the
  // new head.
  if (!oid || *oid != p.head_sha) {
    // The checks would be of another commit than the head.
    p.cut_parts.push_back("checks");
  } else if (const json::Value& rollup = member(last, "statusCheckRollup"); !rollup.is_null()) {
    // No rollup at all means the head has no checks: the list stays empty without a mark.
    ORV_ASSIGN(Connection contexts, graphql_connection(rollup, "contexts"));
    if (contexts.cut) p.cut_parts.push_back("checks");
    for (const json::Value& n : *contexts.nodes) p.checks.push_back(read_check_context(n));
  }
  auto state = text_of(member(node, "state"));
  if (state == std::optional<std::string>("OPEN")) p.state = PullState::Open;
  else if (state == std::optional<std::string>("CLOSED")) p.state = PullState::Closed;
  else if (state == std::optional<std::string>("MERGED")) p.state = PullState::Merged;
  else return failure(pr + " has an unknown state " + (state ? "Some(" + debug_quoted(*state) + ")" : "None"));
  p.merged_at = rfc3339_time(node, "mergedAt");
  // Callers such as pulls_merged_into filter by the merge time, so a merged record without one is
  // refused.
  if (p.state == PullState::Merged && !p.merged_at) return failure(pr + " is merged but carries no merge time");
  auto mergeable = text_of(member(node, "mergeable"));
  // Everything else, "UNKNOWN" and an absent field included, becomes Unknown, so a conflict is
  // neither claimed nor ruled out.
  p.mergeable = mergeable == std::optional<std::string>("MERGEABLE")     ? Mergeability::Mergeable
                : mergeable == std::optional<std::string>("CONFLICTING") ? Mergeability::Conflicting
                                                                         : Mergeability::Unknown;
  p.url = text_field_or_empty(node, "url");
  p.title = text_field_or_empty(node, "title");
  p.body = text_field_or_empty(node, "body");
  p.draft = true_flag(node, "isDraft");
  p.author = read_pull_author(member(node, "author"));
  p.base_ref = text_field_or_empty(node, "baseRefName");
  p.head_ref = text_field_or_empty(node, "headRefName");
  const json::Value& cross = member(node, "isCrossRepository");
  p.cross_repository = cross.is_boolean() ? cross.get<bool>() : true;
  p.merge_state = text_field_or_empty(node, "mergeStateStatus");
  auto additions = json::as_u64(member(node, "additions"));
  // Zero is a real size, so an absent count is an error instead of making the change look empty.
  if (!additions) return failure(pr + " carries no `additions`");
  auto deletions = json::as_u64(member(node, "deletions"));
  if (!deletions) return failure(pr + " carries no `deletions`");
  p.additions = *additions;
  p.deletions = *deletions;
  p.created_at = rfc3339_time(node, "createdAt");
  p.updated_at = rfc3339_time(node, "updatedAt");
  p.merged_by = read_pull_author(member(node, "mergedBy"));
  p.merge_commit = text_of(member(member(node, "mergeCommit"), "oid"));
  return p;
}

// Drops repeats in the paged lists. It scans the kept records one by one, which the limits on
// those lists keep affordable.
bool has_number(const std::vector<PullRecord>& kept, std::uint64_t number) {
  return std::any_of(kept.begin(), kept.end(), [&](const PullRecord& p) { return p.number == number; });
}

}  // namespace

GhResult<std::optional<std::uint64_t>> GitHubClient::list_pulls_graphql(
    const RepoRef& repo, const std::string& context, const std::string& states,
    const std::optional<std::string>& base, std::size_t page_size, const std::function<PullVisit(PullRecord)>& visit) {
  // `$base` is declared only when it is used, because GraphQL rejects a query that declares a
  // variable and does not use it. The filter and the entry in `variables` follow the same
  // condition.
  std::string query = "query($owner: String!, $name: String!, $cursor: String" +
                      std::string(base ? ", $base: String!" : "") + ") {\n" +
                      "  repository(owner: $owner, name: $name) {\n" + "    pullRequests(states: [" + states +
                      "], first: " + std::to_string(page_size) + ", after: $cursor" +
                      (base ? ", baseRefName: $base" : "") +
                      ", orderBy: {field: UPDATED_AT, direction: DESC}) {\n" + "      totalCount\n" +
                      "      pageInfo { hasNextPage endCursor }\n" + "      nodes { ...Pull }\n" + "    }\n" +
                      "  }\n" + "}\n" + pull_fragment();
  // A null cursor asks for the first page; each later page puts the previous endCursor in its
  // place.
  json::Value variables{{"owner", repo.owner}, {"name", repo.name}, {"cursor", nullptr}};
  if (base) variables["base"] = *base;
  std::optional<std::uint64_t> total;
  for (std::size_t page = 1; page <= kMaxPages; ++page) {
    ORV_ASSIGN(json::Value data, graphql_query(repo, context, query, variables, false));
    const json::Value& repository = member(data, "repository");
    auto connection = graphql_connection(repository, "pullRequests");
    if (!connection.ok()) return GitHubError::failure(context, connection.error().text);
    // Read again with each page, so the caller gets the count belonging to the last page read, the
    // closest to the moment the walk ended.
    total = json::as_u64(member(member(repository, "pullRequests"), "totalCount"));
    for (const json::Value& node : *connection->nodes) {
      auto record = read_pull_record(node);
      if (!record.ok()) return GitHubError::failure(context, record.error().text);
      // The visitor steers the walk: true goes on, false ends it as a success, and a text ends it
      // as a failure with that message.
      PullVisit answer = visit(std::move(record).value());
      if (auto* text = std::get_if<std::string>(&answer)) return GitHubError::failure(context, *text);
      // Lets callers stop at a time limit without reading the remaining pages, which works because
      // the order is newest update first.
      if (!std::get<bool>(answer)) return total;
    }
    if (!connection->cut) return total;
    const json::Value& cursor = member(member(member(repository, "pullRequests"), "pageInfo"), "endCursor");
    // Without a cursor the next request would bring the first page again.
    if (!cursor.is_string()) return GitHubError::failure(context, "a next page without a cursor");
    variables["cursor"] = cursor;
  }
  return GitHubError::failure(context, "more than " + std::to_string(kMaxPages) + " pages: the list would be cut");
}

// Lists all open pull requests, at most 1000, optionally of one base branch. It gives a complete
// list or an error, so a pull request absent from it can be taken as not open.
GhResult<std::vector<PullRecord>> GitHubClient::list_open_pulls(const RepoRef& repo,
                                                                const std::optional<std::string>& base) {
  const std::string context = "open PRs of " + repo.display();
  std::vector<PullRecord> kept;
  ORV_ASSIGN(auto total, list_pulls_graphql(repo, context, "OPEN", base, 50, [&](PullRecord p) -> PullVisit {
               // An update during the walk moves a pull request to the front and can push another
               // onto the next page, where it shows up twice.
               if (!has_number(kept, p.number)) kept.push_back(std::move(p));
               if (kept.size() > kMaxPages) return std::string("more than 1000 open PRs");
               return true;
             }));
  // The count tells whether anything slipped through. With 60 open, one that jumps from the second
  // page to the front while the pages are read is missed: 59 kept against 60 counted, and the call
  // fails so that the caller can repeat it.
  if (!total || *total != kept.size())
    return GitHubError::failure(context, "the list moved while it was read (" + std::to_string(kept.size()) +
                                             " read, GitHub counts " +
                                             (total ? std::to_string(*total) : std::string("nothing")) + ")");
  return kept;
}

// Reads one pull request with the full fragment, so labels, reviews, threads and checks are
// present up to their page sizes.
GhResult<PullRecord> GitHubClient::get_pull(const RepoRef& repo, std::uint64_t number) {
  const std::string context = "PR #" + std::to_string(number) + " of " + repo.display();
  ORV_ASSIGN(json::Value data,
             graphql_query(repo, context,
                           "query($owner: String!, $name: String!, $number: Int!) {\n"
                           "  repository(owner: $owner, name: $name) { pullRequest(number: $number) { ...Pull } }\n"
                           "}\n" + pull_fragment(),
                           json::Value{{"owner", repo.owner}, {"name", repo.name}, {"number", number}}, false));
  const json::Value& node = member(member(data, "repository"), "pullRequest");
  // GitHub usually reports an unknown number as an error, which graphql_query turns into
  // not-found; a plain null is given the same meaning here.
  if (node.is_null()) return GitHubError::not_found(context);
  auto record = read_pull_record(node);
  if (!record.ok()) return GitHubError::failure(context, record.error().text);
  return std::move(record).value();
}

// Reads several pull requests in a single query, each under an alias of its position: numbers 7
// and 9 become "p0: pullRequest(number: 7)" and "p1: pullRequest(number: 9)". The whole batch
// shares one request.
GhResult<std::vector<PullRecord>> GitHubClient::sync_pull(const RepoRef& repo,
                                                          const std::vector<std::uint64_t>& numbers) {
  std::string list;
  for (std::uint64_t n : numbers) list += (list.empty() ? "#" : ", #") + std::to_string(n);
  const std::string context = "PRs " + list + " of " + repo.display();
  std::vector<PullRecord> out;
  // Without numbers the query would have an empty selection, which GraphQL does not allow, so
  // nothing is sent.
  if (numbers.empty()) return out;
  std::string query = "query($owner: String!, $name: String!) {\n  repository(owner: $owner, name: $name) {\n";
  for (std::size_t i = 0; i < numbers.size(); ++i)
    query += "    p" + std::to_string(i) + ": pullRequest(number: " + std::to_string(numbers[i]) +
             ") { ...SyncPull }\n";
  query += "  }\n}\n" + sync_pull_fragment();
  // The last argument keeps the data when some numbers are not found; any other error still fails
  // the batch.
  ORV_ASSIGN(json::Value data,
             graphql_query(repo, context, query, json::Value{{"owner", repo.owner}, {"name", repo.name}}, true));
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const json::Value& node = member(member(data, "repository"), "p" + std::to_string(i));
    // This number was not found; it is skipped and the others keep their order.
    if (node.is_null()) continue;
    auto record = read_pull_record(node);
    if (!record.ok()) return GitHubError::failure(context, record.error().text);
    // The short form asks for none of these.
    for (const char* part : {"labels", "reviews", "reviewThreads"}) record->cut_parts.push_back(part);
    out.push_back(std::move(record).value());
  }
  return out;
}

// Walks merged pull requests by last update and keeps those merged at or after `since`. Without
// `since` all of them are wanted, and only `limit` bounds the walk.
GhResult<std::vector<PullRecord>> GitHubClient::pulls_merged_into(const RepoRef& repo,
                                                                  const std::optional<std::string>& base,
                                                                  std::optional<system_clock::time_point> since,
                                                                  std::uint64_t limit) {
  const std::string context = (base ? "PRs merged into " + *base + " of " : std::string("PRs merged of ")) +
                              repo.display();
  std::vector<PullRecord> kept;
  ORV_ASSIGN(auto total, list_pulls_graphql(repo, context, "MERGED", base, 50, [&](PullRecord p) -> PullVisit {
               // Later entries were updated even earlier, and a merge is itself an update, so none
               // of them can have been merged after `since`: the walk ends.
               if (since && p.updated_at && *p.updated_at < *since) return false;
               // Merged before `since` but touched afterwards, for example by a comment. It is
               // skipped and the walk goes on, as more recent merges may still follow.
               if (since && p.merged_at && *p.merged_at < *since) return true;
               if (!has_number(kept, p.number)) kept.push_back(std::move(p));
               // Tested after adding: exactly `limit` records pass and one more fails the call.
               if (kept.size() > limit)
                 return "more than " + std::to_string(limit) + " merged PRs: the list would be cut";
               return true;
             }));
  (void)total;
  return kept;
}

// Like pulls_merged_into, but by update time alone: a PullRecord has no closing time, so one
// closed before `since` and touched later is included.
GhResult<std::vector<PullRecord>> GitHubClient::pulls_closed_unmerged(const RepoRef& repo,
                                                                      system_clock::time_point since,
                                                                      std::uint64_t limit) {
  const std::string context = "PRs closed without merge of " + repo.display();
  std::vector<PullRecord> kept;
  ORV_ASSIGN(auto total, list_pulls_graphql(repo, context, "CLOSED", std::nullopt, 10, [&](PullRecord p) -> PullVisit {
               // Closing is an update too, so an entry last updated before `since` was closed
               // before it, and so were all that follow.
               if (p.updated_at && *p.updated_at < since) return false;
               if (!has_number(kept, p.number)) kept.push_back(std::move(p));
               if (kept.size() > limit)
                 return "more than " + std::to_string(limit) + " closed PRs: the list would be cut";
               return true;
             }));
  (void)total;
  return kept;
}

// ---- checks, required checks and rulesets ----

namespace {

// Texts of an array that are texts; anything else is skipped.
void add_texts(std::set<std::string>& into, const json::Value& list, std::string_view key) {
  if (!list.is_array()) return;
  for (const json::Value& e : list) {
    // With an empty key the elements themselves are the texts; otherwise each element is an object
    // that has the text under `key`. One helper thus reads both forms of the required checks.
    const json::Value& v = key.empty() ? e : member(e, key);
    if (v.is_string()) into.insert(v.get<std::string>());
  }
}

// Stricter than add_texts: one element that is not a text voids the whole list, since a lost
// pattern would change which branches a ruleset covers.
std::optional<std::vector<std::string>> text_list(const json::Value& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const json::Value& e : v) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

// A ruleset's own answer; none when it is malformed.
std::optional<BranchRuleset> read_ruleset(const json::Value& v) {
  // Rules are read before the identity fields, but the order does not show: any flaw gives none,
  // and the caller names the ruleset in its message.
  const json::Value& rules = member(v, "rules");
  if (!v.is_object() || !rules.is_array()) return std::nullopt;
  BranchRuleset r;
  for (const json::Value& rule : rules) {
    const json::Value& type = member(rule, "type");
    if (!type.is_string()) return std::nullopt;
    r.rule_types.insert(type.get<std::string>());
    // Every rule's type is recorded above; only this type has contexts to collect.
    if (type.get<std::string>() != "required_status_checks") continue;
    const json::Value& checks = member(member(rule, "parameters"), "required_status_checks");
    if (!checks.is_array()) return std::nullopt;
    for (const json::Value& c : checks) {
      // A check without a context would make the requirement look smaller than it is, so the
      // ruleset counts as malformed.
      if (!member(c, "context").is_string()) return std::nullopt;
      r.required_contexts.insert(member(c, "context").get<std::string>());
    }
  }
  auto id = json::as_u64(member(v, "id"));
  const json::Value& ref_name = member(member(v, "conditions"), "ref_name");
  auto include = text_list(member(ref_name, "include"));
  auto exclude = text_list(member(ref_name, "exclude"));
  // `include` and `exclude` must be present but may be empty, which text_list tells apart: an
  // empty array gives an empty list, an absent one none.
  if (!id || !member(v, "name").is_string() || !member(v, "target").is_string() ||
      !member(v, "enforcement").is_string() || !include || !exclude)
    return std::nullopt;
  r.id = *id;
  r.name = member(v, "name").get<std::string>();
  r.target = member(v, "target").get<std::string>();
  r.enforcement = member(v, "enforcement").get<std::string>();
  r.include = std::move(*include);
  r.exclude = std::move(*exclude);
  r.current_user_can_bypass = text_of(member(v, "current_user_can_bypass"));
  const json::Value& actors = member(v, "bypass_actors");
  if (actors.is_array()) {
    for (const json::Value& a : actors) {
      auto type = text_of(member(a, "actor_type"));
      auto mode = text_of(member(a, "bypass_mode"));
      // Bypass actors are read leniently: an absent list stays empty and an incomplete entry is
      // left out. An empty list therefore does not prove that nobody may bypass.
      if (type && mode) r.bypass_actors.push_back(BypassActor{*type, json::as_u64(member(a, "actor_id")), *mode});
    }
  }
  return r;
}

// The common body for creating and updating. The status is fixed to "completed", which is why a
// conclusion is always sent with it.
json::Value check_run_body(const CheckRunReport& report, bool with_head) {
  json::Value body{{"name", report.name},
                   {"status", "completed"},
                   {"conclusion", report.conclusion},
                   {"external_id", report.external_id},
                   {"output", {{"title", report.title}, {"summary", report.summary}}}};
  // Only a new run says which commit it belongs to; an update leaves the key out.
  if (with_head) body["head_sha"] = report.head_sha;
  if (report.details_url) body["details_url"] = *report.details_url;
  return body;
}

}  // namespace

// Collects the checks a branch demands from two places, classic branch protection and rulesets,
// since either can demand checks by itself. The contexts form a union and strict holds if either
// asks for it.
GhResult<RequiredChecks> GitHubClient::required_checks(const RepoRef& repo, const std::string& branch) {
  const std::string context = "required checks of " + branch + " in " + repo.display();
  const std::string at = "/repos/" + repo.display() + "/branches/" + encode_path_segment(branch, false);
  RequiredChecks out;
  // Kept as a result and not passed on at once, because not-found is an ordinary answer here.
  auto protection = get_json(repo, context, at + "/protection/required_status_checks");
  if (protection.ok()) {
    const json::Value& v = protection->first;
    const json::Value& strict = member(v, "strict");
    out.strict = strict.is_boolean() && strict.get<bool>();
    // Protection can name its checks twice, as plain texts in `contexts` and as objects in
    // `checks`; the set removes the repeats.
    add_texts(out.contexts, member(v, "contexts"), "");
    add_texts(out.contexts, member(v, "checks"), "context");
  } else if (!protection.error().is_not_found()) {
    return std::move(protection).failure();
  }
  auto rules = get_all_pages(repo, context,
                             "/repos/" + repo.display() + "/rules/branches/" + encode_path_segment(branch, false) +
                                 "?per_page=100",
                             std::nullopt, 10000);
  if (!rules.ok()) {
    // Not-found is rewritten as a plain failure, so that a caller does not read it as "nothing is
    // required".
    if (rules.error().is_not_found()) return GitHubError::failure(context, "the rules of the branch: not found");
    return std::move(rules).failure();
  }
  for (const json::Value& rule : *rules) {
    if (text_of(member(rule, "type")) != std::optional<std::string>("required_status_checks")) continue;
    const json::Value& parameters = member(rule, "parameters");
    // Only ever raises the flag, so a rule that is not strict does not undo what protection or
    // another rule demanded.
    if (true_flag(parameters, "strict_required_status_checks_policy")) out.strict = true;
    add_texts(out.contexts, member(parameters, "required_status_checks"), "context");
  }
  return out;
}

// Lists the rulesets, those inherited from the organisation included, and asks for each one
// separately by id, so the cost is one request per ruleset on top of the listing.
GhResult<std::vector<BranchRuleset>> GitHubClient::rulesets(const RepoRef& repo) {
  const std::string context = "rulesets of " + repo.display();
  auto listing =
      get_all_pages(repo, context, "/repos/" + repo.display() + "/rulesets?includes_parents=true&per_page=100",
                    std::nullopt, 1000);
  if (!listing.ok()) {
    // As in required_checks, a 404 must not look like "no rulesets", so it becomes a plain
    // failure.
    if (listing.error().is_not_found()) return GitHubError::failure(context, "the list: not found");
    return std::move(listing).failure();
  }
  std::vector<BranchRuleset> out;
  for (const json::Value& entry : *listing) {
    auto id = json::as_u64(member(entry, "id"));
    if (!id) return GitHubError::failure(context, "a ruleset without an id");
    const std::string which = "ruleset " + std::to_string(*id);
    auto answer = get_json(repo, context,
                           "/repos/" + repo.display() + "/rulesets/" + std::to_string(*id) + "?includes_parents=true");
    if (!answer.ok()) {
      // The listing has just named this ruleset, so its absence now is an error of the whole read,
      // not a reason to skip it.
      if (answer.error().is_not_found()) return GitHubError::failure(context, which + ": not found");
      return std::move(answer).failure();
    }
    // A ruleset on no branch names (a push ruleset) has nothing to say
    // about branches: it is left out, not a failure of the whole list.
    const json::Value& conditions = member(answer->first, "conditions");
    // The test for an object comes first: an answer that is no object would also show a null
    // ref_name, and must reach read_ruleset to be reported as malformed.
    if (answer->first.is_object() && member(conditions, "ref_name").is_null()) continue;
    auto ruleset = read_ruleset(answer->first);
    if (!ruleset) return GitHubError::failure(context, which + ": a malformed answer");
    out.push_back(std::move(*ruleset));
  }
  return out;
}

// Finds the runs of one check name on a commit. `filter=latest` asks for the newest run only, but
// several Apps may use the same name, so the result is still a list and `app_slug` tells them
// apart.
GhResult<std::vector<CheckRun>> GitHubClient::check_runs(const RepoRef& repo, const std::string& ref,
                                                         const std::string& name) {
  const std::string context = "check runs " + name + " of " + ref + " in " + repo.display();
  ORV_ASSIGN(json::Array list,
             get_all_pages(repo, context,
                           "/repos/" + repo.display() + "/commits/" + encode_path_segment(ref, false) +
                               "/check-runs?check_name=" + encode_path_segment(name, false) +
                               "&filter=latest&per_page=100",
                           std::string("check_runs"), 1000));
  std::vector<CheckRun> out;
  for (const json::Value& r : list) {
    auto id = json::as_u64(member(r, "id"));
    if (!id) return GitHubError::failure(context, "a malformed entry in the list");
    // Empty texts become none for conclusion and external id, so a run still in progress has no
    // conclusion.
    out.push_back(CheckRun{*id, text_field_or_empty(r, "name"), text_of(member(member(r, "app"), "slug")),
                           nonempty_text_field(r, "conclusion"), nonempty_text_field(r, "external_id")});
  }
  return out;
}

// Creates a finished check run on report.head_sha and gives its id, which update_check_run needs
// to change it later.
GhResult<std::uint64_t> GitHubClient::create_check_run(const RepoRef& repo, const CheckRunReport& report) {
  const std::string context = "check run " + report.name + " on " + report.head_sha;
  ORV_ASSIGN(json::Value answer, request_json(repo, context, "POST", "/repos/" + repo.display() + "/check-runs",
                                              check_run_body(report, true), {201}));
  auto id = json::as_u64(member(answer, "id"));
  if (!id) return GitHubError::failure(context, "GitHub answered no check run id", 201);
  return *id;
}

// Sends the whole report again apart from the commit, so title, summary and conclusion are all
// replaced. `details_url` goes along only when set, so an unset one is not sent as empty.
GhResult<void> GitHubClient::update_check_run(const RepoRef& repo, std::uint64_t id, const CheckRunReport& report) {
  return write(repo, "update of check run " + std::to_string(id) + " (" + report.name + ")", "PATCH",
               "/repos/" + repo.display() + "/check-runs/" + std::to_string(id), check_run_body(report, false), 200);
}

}  // namespace qor_stavel
