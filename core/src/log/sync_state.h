// Small records of the cloud sync state, the presence checks and the
// regrouped archive header, with their JSON forms. The documents around
// them (CloudState, presence records) and the meaning of each value belong
// to the sync engine; what is fixed here binds its writers, since what they
// write must read back.
//
// Records read by key (any order, unknown keys skipped, repeats refused) or
// as an array in field order; fields that may be absent may also be left off
// the end of an array. Null is a value: a null text or count is an error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/json_read.h"
#include "log/ranges.h"

namespace orvane::json {

// A word of a table, or its one-key object form; any other word reads as
// the table's last value.
template <WordEnum E>
JResult<E> read_word_or_unknown(In in) {
  const auto& words = EnumWords<E>::words;
  auto r = read_word(in, words.data(), words.size());
  if (r.ok()) return static_cast<E>(r.value());
  auto unknown = static_cast<E>(words.size() - 1);
  if (in.is_string()) return unknown;
  if (in.is_object() && in.size() == 1) {
    bool unit = false;
    auto each = in.each_member([&](std::string_view, In v) -> JResult<void> {
      unit = v.is_null();
      return {};
    });
    if (each.ok() && unit) return unknown;
  }
  return std::move(r).failure();
}

}  // namespace orvane::json

namespace orvane {

// What the engine knows of one remote file.
struct Known {
  std::string id;
  std::string rev;
  std::string created;
  bool unlisted = false;

  static json::JResult<Known> read_json(json::In in);
  json::Value to_json() const;
};

// A record the engine keeps per file (Part of the sync state).
struct ShortRead {
  std::string answer;
  std::uint32_t wait = 0;
  std::uint32_t waited = 0;

  static json::JResult<ShortRead> read_json(json::In in);
  json::Value to_json() const;
};

// What a regrouped archive file covers.
struct RegroupInfo {
  RangeMap covers;
  RangeMap rows;
  std::vector<std::string> replaces;

  static json::JResult<RegroupInfo> read_json(json::In in);
  json::Value to_json() const;
};

// Health of the runner's self-probe. A word outside the table reads as unknown.
enum class ProbeStatus { Alive, Down, Unknown };
// State of a device's sync. A word outside the table reads as unknown.
enum class HostState { Running, Asleep, Stopped, Unknown };

struct SelfProbe {
  ProbeStatus status = ProbeStatus::Unknown;
  std::int64_t at = 0;
  std::optional<std::string> reason;
  std::optional<std::int64_t> since;

  static json::JResult<SelfProbe> read_json(json::In in);
  json::Value to_json() const;
};

struct SyncCheck {
  HostState state = HostState::Running;  // also when "state" is absent
  std::optional<std::int64_t> last_success_at;
  std::int64_t expected_since = 0;
  std::optional<std::string> failure;

  static json::JResult<SyncCheck> read_json(json::In in);
  json::Value to_json() const;
};

// The device's own last published row.
struct OwnTip {
  std::uint64_t seq = 0;
  std::string hash;

  static json::JResult<OwnTip> read_json(json::In in);
  json::Value to_json() const;
};

// A full listing of the cloud folder under way.
struct FullListing {
  std::optional<std::string> start;
  std::optional<std::string> page;

  static json::JResult<FullListing> read_json(json::In in);
  json::Value to_json() const;
};

bool operator==(const Known& a, const Known& b);
bool operator==(const ShortRead& a, const ShortRead& b);
bool operator==(const RegroupInfo& a, const RegroupInfo& b);
bool operator==(const SelfProbe& a, const SelfProbe& b);
bool operator==(const SyncCheck& a, const SyncCheck& b);
bool operator==(const OwnTip& a, const OwnTip& b);
bool operator==(const FullListing& a, const FullListing& b);

namespace cloud {

// One file of the cloud folder's listing.
struct Entry {
  std::string path;
  std::string id;
  std::string rev;
  std::string created;

  static json::JResult<Entry> read_json(json::In in);
  json::Value to_json() const;
};

bool operator==(const Entry& a, const Entry& b);

}  // namespace cloud

}  // namespace orvane

template <>
struct orvane::json::EnumWords<orvane::ProbeStatus> {
  static constexpr std::array<std::string_view, 3> words = {"alive", "down", "unknown"};
};
template <>
struct orvane::json::EnumWords<orvane::HostState> {
  static constexpr std::array<std::string_view, 4> words = {"running", "asleep", "stopped", "unknown"};
};
