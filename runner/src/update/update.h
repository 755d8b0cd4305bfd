// What the self-update reads before it touches the disk: its settings, the
// built-in keys, the feed "latest.json", the version rule and the check of
// a downloaded file. Every failure is one line of text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "update/minisign.h"

namespace orvane::runner {

using UpdateKey = MinisignKey;

struct UpdateConfig {
  std::filesystem::path data_dir;
  std::string feed_url;
  std::string platform_key;
  std::string running_version;
  std::filesystem::path install_root;
  std::string health_url;
  std::vector<UpdateKey> keys;
  std::chrono::seconds health_wait{60};
  std::chrono::seconds health_poll{1};
};

struct FeedRelease {
  std::string version;
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

struct PlainVersion {
  enum class Kind { Release, PreRelease, Invalid };
  Kind kind = Kind::Invalid;
  std::uint32_t major = 0, minor = 0, patch = 0;
};

// The feed's name for this build ("linux-x86_64"), or "self-update is not
// supported on {os}/{arch}".
TextResult<std::string> platform_key();

// "ORVANE_INSTALL_ROOT" when set and not empty, else "/opt/orvane".
std::filesystem::path install_root();

// Reads the settings; the platform key is checked first, then the keys.
TextResult<UpdateConfig> update_config();

// The keys of a key list (the built-in one is builtin_update_keys()): one
// base64 public-key file a line, blank and "#" lines skipped. The first
// line that does not decode fails the whole list ("update public key: …").
TextResult<std::vector<UpdateKey>> load_update_keys(std::string_view list);

// GETs the feed (at most 1 MiB) and reads this platform's entry.
TextResult<FeedRelease> fetch_latest(const UpdateConfig& config);
// The reading alone, of a feed body already fetched.
TextResult<FeedRelease> read_feed(std::string_view body, std::string_view platform);

PlainVersion plain_version(std::string_view text);

// Whether the feed's version is to be installed over the running one; when
// not, why ("already on 0.37.0 (installed 0.37.0)").
struct VersionDecision {
  bool install = false;
  std::string reason;
};
TextResult<VersionDecision> decide_version(std::string_view feed, std::string_view running);

// GET with the updater's limits (300 s, at most `limit` bytes, status 400
// and above refused); failures read "{url}: {why}".
TextResult<std::string> fetch_file(const std::string& url, std::size_t limit);

// Succeeds when a key of the list made the signature (prehashed mode,
// global signature included) and the signed trusted comment names no
// version other than the one the feed offers: each of its words
// "version:{v}" must have v equal to `version`, so a validly signed file of
// another release cannot be passed off as this one.
TextResult<> verify_update_file(std::string_view bytes, std::string_view signature,
                                const std::vector<UpdateKey>& keys, std::string_view version);

}  // namespace orvane::runner
