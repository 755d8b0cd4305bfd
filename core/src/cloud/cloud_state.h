// CloudState: what the sync engine remembers between passes, one compact
// JSON text per cloud provider kept by the host. Keys come in a fixed
// order; empty members are left out; maps keyed by name in byte order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "log/ranges.h"
#include "log/sync_state.h"

namespace orvane::cloud {

// A file that could not be read or applied, and the notice about it.
struct RetryFile {
  std::string reason;
  std::uint32_t failures = 0;
  std::optional<std::string> task;

  static json::JResult<RetryFile> read_json(json::In in);
};
bool operator==(const RetryFile& a, const RetryFile& b);

struct CloudState {
  static constexpr std::uint32_t kVersion = 2;

  std::uint32_t version = kVersion;
  std::string device;
  std::string cloud;  // the provider's label
  std::optional<std::string> account;
  std::optional<std::string> cursor;
  std::optional<FullListing> listing;
  std::map<std::string, Known> remote;
  std::vector<Entry> duplicates;
  std::map<std::string, RetryFile> retry;
  std::map<std::string, RegroupInfo> regroups;
  RangeMap covered;
  std::map<std::string, ShortRead> read_short;
  std::optional<RangeSet> vouched;
  std::optional<OwnTip> tip;
  std::map<std::string, ShortRead> sweep_stuck;
  std::set<std::string> compare_archives;
  std::set<std::string> bad_packs;

  std::string to_json() const;
  // None for a text that is not this form (a required key missing, a key
  // twice, a wrong type) or of another version.
  static std::optional<CloudState> from_json(std::string_view text);
  // The same, with the reason.
  static json::JResult<CloudState> read_text(std::string_view text);
  static json::JResult<CloudState> read_json(json::In in);
};
bool operator==(const CloudState& a, const CloudState& b);

// The compact forms inside the state, in its key order (also for records
// that other files carry: the regrouped header's RegroupInfo).
void write_known(std::string& out, const Known& k);
void write_entry(std::string& out, const Entry& e);
void write_short_read(std::string& out, const ShortRead& s);
void write_regroup_info(std::string& out, const RegroupInfo& r);
void write_range_map(std::string& out, const RangeMap& m);

}  // namespace orvane::cloud
