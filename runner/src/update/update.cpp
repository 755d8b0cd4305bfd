/*
 * Gathers the updater's settings, reads the release feed, decides whether its version is newer and
 * checks a downloaded file, without writing to the disk. The settings come first, as they carry
 * the feed address, the platform key and the public keys the later steps use. The feed gives a
 * version, an address and a signature; the version goes to the version rule, and all that was
 * downloaded is held against the signature and that same version. Each step returns its failure as
 * text with a prefix that tells where it arose.
 */
#include "update/update.h"

#include <tuple>

#include "base/base64.h"
#include "base/json.h"
#include "base/text.h"
#include "common/build_settings.h"
#include "common/data_dir.h"
#include "common/env.h"
#include "common/http.h"

namespace orvane::runner {

namespace {

// platform_key lets just "linux" through; the other names serve its failure text.
constexpr const char* kOs =
#if defined(_WIN32)
    "windows";
#elif defined(__APPLE__)
    "macos";
#elif defined(__linux__)
    "linux";
#else
    "unknown";
#endif

constexpr const char* kArch =
#if defined(__x86_64__) || defined(_M_X64)
    "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    "aarch64";
#else
    "unknown";
#endif

constexpr std::size_t kFeedLimit = 1048576;
constexpr std::chrono::milliseconds kUpdateTimeout{300000};

// Base64 that must decode to UTF-8 text, with the wrapping texts the key
// list and the signature share.
TextResult<std::string> base64_text(std::string_view b64) {
  auto bytes = base64::decode_strict(b64);
  if (!bytes.ok()) return failure("base64: " + bytes.error().message);
  if (auto why = utf8_problem(bytes.value())) return failure("not text: " + *why);
  return std::move(bytes).value();
}

// Null stands for both "not an object" and "no such key", so a feed of the wrong shape ends in an
// ordinary failure. The pointer leads into `object` and is good as long as that lives.
const json::Value* member(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The type is tested before get_ref, which must not be asked for a string on a value of another
// type.
bool non_empty_string(const json::Value* v) { return v != nullptr && v->is_string() && !v->get_ref<const std::string&>().empty(); }

}  // namespace

TextResult<std::string> platform_key() {
  if (std::string_view(kOs) == "linux" && std::string_view(kArch) != "unknown")
    return std::string(kOs) + "-" + kArch;
  return failure(std::string("self-update is not supported on ") + kOs + "/" + kArch);
}

std::filesystem::path install_root() {
  auto v = env_nonempty("ORVANE_INSTALL_ROOT");
  return v ? std::filesystem::path(*v) : std::filesystem::path("/opt/orvane");
}

TextResult<UpdateConfig> update_config() {
  UpdateConfig c;
  c.data_dir = data_dir();
  auto feed = env_nonempty("ORVANE_UPDATE_URL");
  c.feed_url = feed ? *feed : std::string(default_feed_base()) + "/updates/runner/latest.json";
  ORV_ASSIGN(c.platform_key, platform_key());
  c.running_version = std::string(runner_version());
  c.install_root = install_root();
  auto health = env_nonempty("ORVANE_HEALTH_URL");
  c.health_url = health ? *health : "http://127.0.0.1:8091/health";
  // One key line that does not parse fails the whole configuration, so no update starts with part
  // of the keys.
  ORV_ASSIGN(c.keys, load_update_keys(builtin_update_keys()));
  return c;
}

TextResult<std::vector<UpdateKey>> load_update_keys(std::string_view list) {
  // A list with nothing but blank and "#" lines gives an empty vector and no failure; run_update
  // takes that as self-update being disabled.
  std::vector<UpdateKey> keys;
  for (std::string_view line : text_lines(list)) {
    line = trim_white_space(line);
    if (line.empty() || line.front() == '#') continue;
    auto text = base64_text(line);
    if (!text.ok()) return failure("update public key: " + text.error().text);
    auto key = parse_minisign_key(text.value());
    if (!key.ok()) return failure("update public key: " + key.error().text);
    keys.push_back(std::move(key).value());
  }
  return keys;
}

TextResult<FeedRelease> read_feed(std::string_view body, std::string_view platform) {
  // Bytes that are not UTF-8 are replaced before parsing, so they alone do not make the parser
  // refuse the feed.
  auto doc = json::parse(utf8_lossy(body));
  if (!doc.ok()) return failure("latest.json: " + doc.error().message);
  const json::Value& root = doc.value();
  const json::Value* version = member(root, "version");
  // An empty version string passes here and is refused later, when decide_version finds it
  // invalid. The address and the signature must be non-empty at once, since nothing after this
  // names them as missing.
  if (version == nullptr || !version->is_string()) return failure("latest.json: no version");
  const json::Value* platforms = member(root, "platforms");
  const json::Value* entry = platforms ? member(*platforms, std::string(platform).c_str()) : nullptr;
  if (entry == nullptr) return failure("latest.json: no build for " + std::string(platform));
  const json::Value* url = member(*entry, "url");
  if (!non_empty_string(url)) return failure("latest.json: no url");
  const json::Value* signature = member(*entry, "signature");
  if (!non_empty_string(signature)) return failure("latest.json: no signature");
  return FeedRelease{version->get<std::string>(), url->get<std::string>(), signature->get<std::string>()};
}

TextResult<FeedRelease> fetch_latest(const UpdateConfig& config) {
  HttpExchange x;
  x.url = config.feed_url;
  x.timeout = kUpdateTimeout;
  x.max_body = kFeedLimit;
  auto answer = http_exchange(x);
  if (!answer.ok()) return failure(config.feed_url + ": " + answer.error().text);
  // The status is looked at before the body, so an error page is reported by its status and not as
  // broken JSON.
  if (answer->status >= 400) return failure(config.feed_url + ": HTTP status " + std::to_string(answer->status));
  return read_feed(answer->body, config.platform_key);
}

PlainVersion plain_version(std::string_view text) {
  PlainVersion v;
  // A hyphen anywhere decides before the digits are read, so "1.2.3-rc1" is a pre-release and so
  // is "x-y".
  if (text.find('-') != std::string_view::npos) {
    v.kind = PlainVersion::Kind::PreRelease;
    return v;
  }
  std::uint32_t parts[3];
  std::size_t n = 0, start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Nine digits are the limit because 999999999 still fits into 32 bits, while ten digits could
    // overflow the sum below.
    if (n == 3 || part.empty() || part.size() > 9) return v;
    std::uint32_t x = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return v;
      x = x * 10 + static_cast<std::uint32_t>(c - '0');
    }
    parts[n++] = x;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (n != 3) return v;
  // The kind and the numbers are set together at the end, so an early return leaves Invalid with
  // 0, 0, 0.
  v.kind = PlainVersion::Kind::Release;
  v.major = parts[0];
  v.minor = parts[1];
  v.patch = parts[2];
  return v;
}

TextResult<VersionDecision> decide_version(std::string_view feed, std::string_view running) {
  PlainVersion f = plain_version(feed);
  // A pre-release is a normal "do not install", while an unreadable version is a failure of the
  // feed.
  if (f.kind == PlainVersion::Kind::PreRelease) return VersionDecision{false, "ignoring pre-release " + std::string(feed)};
  if (f.kind == PlainVersion::Kind::Invalid) return failure("latest.json: invalid version '" + std::string(feed) + "'");
  PlainVersion r = plain_version(running);
  // A running version that is no plain release, such as a development build, counts as 0.0.0, so
  // any feed release above 0.0.0 is installed over it.
  if (r.kind != PlainVersion::Kind::Release) r = PlainVersion{PlainVersion::Kind::Release, 0, 0, 0};
  // Tuples compare number by number from the left: 0.10.0 is above 0.9.9, which a comparison of
  // the texts would turn round.
  auto key = [](const PlainVersion& v) { return std::tuple(v.major, v.minor, v.patch); };
  if (key(f) > key(r)) return VersionDecision{true, {}};
  std::string words = key(f) == key(r) ? "already on" : "refusing the older";
  return VersionDecision{false, words + " " + std::string(feed) + " (installed " + std::string(running) + ")"};
}

TextResult<std::string> fetch_file(const std::string& url, std::size_t limit) {
  HttpExchange x;
  x.url = url;
  x.timeout = kUpdateTimeout;
  x.max_body = limit;
  auto answer = http_exchange(x);
  if (!answer.ok()) return failure(url + ": " + answer.error().text);
  if (answer->status >= 400) return failure(url + ": HTTP status " + std::to_string(answer->status));
  return std::move(answer->body);
}

TextResult<> verify_update_file(std::string_view bytes, std::string_view signature,
                                const std::vector<UpdateKey>& keys, std::string_view version) {
  // The feed carries the whole signature file in base64, so there are two layers: this one gives
  // the file's text, and the parser then decodes the base64 lines inside it.
  auto text = base64_text(trim_white_space(signature));
  if (!text.ok()) return failure("signature: " + text.error().text);
  auto sig = parse_minisign_signature(text.value());
  if (!sig.ok()) return failure("signature: " + sig.error().text);
  bool verified = false;
  for (const auto& key : keys) {
    // The key id picks the candidates and the signature decides. A key with the right id that does
    // not verify does not end the search, so a later key with the same id still gets its turn.
    if (key.key_id == sig->key_id && minisign_verifies(key, sig.value(), bytes)) {
      verified = true;
      break;
    }
  }
  if (!verified) return failure("signature does not verify against any embedded public key");

  // The feed itself is not signed. A signed comment that names a version
  // must name the one the feed offers, so an older signed file cannot come
  // back as new; one that names none (minisign's default comment) is taken.
  for (std::string_view word : text_words(sig->trusted_comment)) {
    // Every word is looked at, so "version:0.38.0 version:0.37.0" is refused for the feed version
    // 0.38.0 although its first word fits.
    if (word.substr(0, 8) != "version:") continue;
    std::string_view named = word.substr(8);
    if (named.empty()) return failure("signature: the signed comment names an empty version (“version:”)");
    if (named != version)
      return failure("signature: the file is signed as version " + std::string(named) +
                     ", not the version the feed offers (" + std::string(version) + ")");
  }
  return {};
}

}  // namespace orvane::runner
