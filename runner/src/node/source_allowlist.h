// Which client addresses the public listener serves: five fixed prefixes
// and three range lists that outside parties publish, downloaded into
// cache files of the data folder and refreshed once a day.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "common/ip_prefix.h"
#include "node/http_node.h"

namespace orvane::runner {

// Where the three lists are downloaded from. Settings, so that tests and
// private deployments can point them elsewhere.
struct RangeListSources {
  std::string openai;        // ORVANE_OPENAI_RANGES_URL
  std::string google;        // ORVANE_GOOGLE_RANGES_URL
  std::string google_cloud;  // ORVANE_GOOGLE_CLOUD_RANGES_URL

  static RangeListSources from_env();
};

struct SourceAllowlist {
  std::vector<IpPrefix> fixed;
  std::vector<IpPrefix> openai;
  std::vector<IpPrefix> google;
  std::vector<IpPrefix> google_cloud;
  std::filesystem::path data_dir;
  RangeListSources sources;
};

// The cache files in the data folder.
inline constexpr std::string_view kOpenAiCache = "openai-connectors.json";
inline constexpr std::string_view kGoogleCache = "google-goog.json";
inline constexpr std::string_view kGoogleCloudCache = "google-cloud.json";

// The prefixes of a range list's "prefixes" array, in order, entries that
// give none skipped. Fails with "{label}: {reader's message}" for a text
// that is not JSON and "{label}: no usable prefix" when nothing is usable.
TextResult<std::vector<IpPrefix>> parse_range_list(std::string_view label, std::string_view text);

// The fixed prefixes and the cached lists; a missing or unusable cache is
// an empty list, silently (the first refresh fills it).
SourceAllowlist load_allowlist(const std::filesystem::path& data_dir, RangeListSources sources);

using AllowlistClock = std::chrono::steady_clock;

// Downloads the lists and replaces those whose part fully succeeded (the
// two Google lists together), writing their caches first; one line per
// part on `err`. Gives when the next refresh is due: a day after `now`
// when both parts succeeded, else an hour.
AllowlistClock::time_point refresh_allowlist(SourceAllowlist& list, AllowlistClock::time_point now,
                                             std::ostream& err);

// `path` is the request path, with or without its query.
bool source_allowed(const SourceAllowlist& list, const IpAddress& address, std::string_view path);

// The public listener's gate: the allowlist, refreshed whenever the
// request loop finds the due time the last refresh gave has come.
class AllowlistGate final : public SourceGate {
 public:
  explicit AllowlistGate(SourceAllowlist list,
                         std::function<AllowlistClock::time_point()> clock = &AllowlistClock::now);
  bool allows(const IpAddress& client, std::string_view path) override;
  std::optional<AllowlistClock::time_point> refresh(std::ostream& err) override;
  const SourceAllowlist& list() const { return list_; }

 private:
  SourceAllowlist list_;
  std::function<AllowlistClock::time_point()> clock_;
};

}  // namespace orvane::runner
