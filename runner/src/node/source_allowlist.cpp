#include "node/source_allowlist.h"

#include <algorithm>

#include "base/json.h"
#include "common/env.h"
#include "common/http.h"
#include "common/log_line.h"
#include "log/fs.h"
#include "mcp/mcp_apps.h"

namespace orvane::runner {

namespace {

constexpr std::chrono::milliseconds kFetchTimeout{10000};
constexpr std::chrono::hours kFullRefresh{24};
constexpr std::chrono::hours kRetry{1};

std::vector<IpPrefix> fixed_prefixes() {
  std::vector<IpPrefix> out;
  for (const char* text : {"160.79.104.0/21", "100.64.0.0/10", "fd7a:115c:a1e0::/48", "127.0.0.0/8", "::1/128"})
    out.push_back(parse_ip_prefix(text).value());
  return out;
}

bool in_any(const std::vector<IpPrefix>& prefixes, const IpAddress& a) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const IpPrefix& p) { return p.contains(a); });
}

std::vector<IpPrefix> load_cache(const std::filesystem::path& data_dir, std::string_view name) {
  auto text = fs::read_file((data_dir / name).string());
  if (!text.ok()) return {};
  auto list = parse_range_list(name, text.value());
  return list.ok() ? std::move(list).value() : std::vector<IpPrefix>{};
}

TextResult<std::string> download(const std::string& url, std::string_view label) {
  auto got = fetch_text(url, kFetchTimeout);
  if (!got.ok()) return failure(std::string(label) + ": " + got.error().text);
  return got;
}

TextResult<> write_cache(const std::filesystem::path& data_dir, std::string_view name, std::string_view text) {
  auto w = fs::write_atomic((data_dir / name).string(), text);
  if (!w.ok()) return failure(std::string(name) + ": " + w.error().text());
  return {};
}

// Every step of a part, stopping at the first failure.
TextResult<std::vector<IpPrefix>> refresh_openai(const SourceAllowlist& list) {
  ORV_ASSIGN(std::string text, download(list.sources.openai, "OpenAI list"));
  ORV_ASSIGN(auto prefixes, parse_range_list("OpenAI list", text));
  ORV_TRY(write_cache(list.data_dir, kOpenAiCache, text));
  return prefixes;
}

TextResult<std::pair<std::vector<IpPrefix>, std::vector<IpPrefix>>> refresh_google(const SourceAllowlist& list) {
  ORV_ASSIGN(std::string goog_text, download(list.sources.google, "Google list"));
  ORV_ASSIGN(std::string cloud_text, download(list.sources.google_cloud, "Google Cloud list"));
  ORV_ASSIGN(auto goog, parse_range_list("Google list", goog_text));
  ORV_ASSIGN(auto cloud, parse_range_list("Google Cloud list", cloud_text));
  ORV_TRY(write_cache(list.data_dir, kGoogleCloudCache, cloud_text));
  ORV_TRY(write_cache(list.data_dir, kGoogleCache, goog_text));
  return std::pair{std::move(goog), std::move(cloud)};
}

}  // namespace

RangeListSources RangeListSources::from_env() {
  auto pick = [](const char* name, const char* fallback) { return env_nonempty(name).value_or(fallback); };
  return {pick("ORVANE_OPENAI_RANGES_URL", "https://openai.com/chatgpt-connectors.json"),
          pick("ORVANE_GOOGLE_RANGES_URL", "https://www.gstatic.com/ipranges/goog.json"),
          pick("ORVANE_GOOGLE_CLOUD_RANGES_URL", "https://www.gstatic.com/ipranges/cloud.json")};
}

TextResult<std::vector<IpPrefix>> parse_range_list(std::string_view label, std::string_view text) {
  auto doc = json::parse(text);
  if (!doc.ok()) return failure(std::string(label) + ": " + doc.error().message);
  std::vector<IpPrefix> out;
  const json::Value& v = doc.value();
  if (v.is_object()) {
    auto it = v.find("prefixes");
    if (it != v.end() && it->is_array())
      for (const json::Value& entry : *it)
        if (auto p = ip_prefix_from_json(entry)) out.push_back(*p);
  }
  if (out.empty()) return failure(std::string(label) + ": no usable prefix");
  return out;
}

SourceAllowlist load_allowlist(const std::filesystem::path& data_dir, RangeListSources sources) {
  SourceAllowlist list;
  list.fixed = fixed_prefixes();
  list.openai = load_cache(data_dir, kOpenAiCache);
  list.google = load_cache(data_dir, kGoogleCache);
  list.google_cloud = load_cache(data_dir, kGoogleCloudCache);
  list.data_dir = data_dir;
  list.sources = std::move(sources);
  return list;
}

AllowlistClock::time_point refresh_allowlist(SourceAllowlist& list, AllowlistClock::time_point now,
                                             std::ostream& err) {
  bool all_ok = true;
  if (auto openai = refresh_openai(list); openai.ok()) {
    list.openai = std::move(openai).value();
    err << "orvane-runner: OpenAI connector ranges: " << list.openai.size() << " prefixes\n";
  } else {
    all_ok = false;
    err << "orvane-runner: OpenAI connector ranges NOT refreshed (" << log_safe(openai.error().text) << "); "
        << list.openai.size() << " prefixes in use\n";
  }
  if (auto google = refresh_google(list); google.ok()) {
    auto [goog, cloud] = std::move(google).value();
    list.google = std::move(goog);
    list.google_cloud = std::move(cloud);
    err << "orvane-runner: Google service ranges: " << list.google.size() << " prefixes\n";
  } else {
    all_ok = false;
    err << "orvane-runner: Google service ranges NOT refreshed (" << log_safe(google.error().text) << "); "
        << list.google.size() << " prefixes in use\n";
  }
  err.flush();
  return now + (all_ok ? AllowlistClock::duration(kFullRefresh) : AllowlistClock::duration(kRetry));
}

bool source_allowed(const SourceAllowlist& list, const IpAddress& address, std::string_view path) {
  if (in_any(list.fixed, address) || in_any(list.openai, address)) return true;
  // The Google ranges never open the authorization page.
  if (path.substr(0, path.find('?')) == "/oauth/authorize") return false;
  // Without the cloud list, Google's own ranges cannot be told from
  // addresses anyone can rent.
  if (list.google_cloud.empty()) return false;
  return in_any(list.google, address) && !in_any(list.google_cloud, address);
}

AllowlistGate::AllowlistGate(SourceAllowlist list, std::function<AllowlistClock::time_point()> clock)
    : list_(std::move(list)), clock_(std::move(clock)) {}

bool AllowlistGate::allows(const IpAddress& client, std::string_view path) {
  return source_allowed(list_, client, path);
}

std::optional<AllowlistClock::time_point> AllowlistGate::refresh(std::ostream& err) {
  return refresh_allowlist(list_, clock_(), err);
}

}  // namespace orvane::runner
