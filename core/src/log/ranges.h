// RangeSet: a set of unsigned 64-bit sequence numbers held as runs (closed
// ranges first..last), so a device with millions of rows in order costs one
// run. Runs are disjoint and never touch, so a set has one representation
// and two sets are equal exactly when their runs are. A plain value.
//
// JSON form: [[first,last],...], runs ascending; reading takes the pairs in
// any order, overlapping or touching, and drops a pair whose last is below
// its first.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/json_read.h"

namespace orvane {

class RangeSet {
 public:
  using Runs = std::map<std::uint64_t, std::uint64_t>;  // first -> last
  using const_iterator = Runs::const_iterator;

  RangeSet() = default;

  // Adds first..last, merging with runs it overlaps or touches; nothing
  // when last < first.
  void insert_range(std::uint64_t first, std::uint64_t last);
  // False when n was already there.
  bool insert(std::uint64_t n);
  // Takes n out, splitting its run; nothing when absent.
  void remove(std::uint64_t n);
  bool contains(std::uint64_t n) const;
  // Number of members (saturates at the largest value for the full range).
  std::uint64_t count() const;
  // Members inside lo..hi; 0 when hi < lo.
  std::uint64_t count_in(std::uint64_t lo, std::uint64_t hi) const;
  // The greatest member below `limit`, if any.
  std::optional<std::uint64_t> max_below(std::uint64_t limit) const;
  // True when every number of first..last is a member (false when last < first).
  bool covers(std::uint64_t first, std::uint64_t last) const;
  // True when no number of first..last is a member.
  bool misses(std::uint64_t first, std::uint64_t last) const;
  void union_with(const RangeSet& other);
  RangeSet without(const RangeSet& other) const;

  bool empty() const { return runs_.empty(); }
  std::size_t run_count() const { return runs_.size(); }
  const_iterator begin() const { return runs_.begin(); }
  const_iterator end() const { return runs_.end(); }
  const Runs& runs() const { return runs_; }
  void clear() { runs_.clear(); }

  friend bool operator==(const RangeSet& a, const RangeSet& b) { return a.runs_ == b.runs_; }

  json::Value to_json() const;
  // Its compact text, as the sync state writes it: [[1,40],[45,45]].
  void write_to(std::string& out) const;
  std::string to_text() const;
  static json::JResult<RangeSet> read_json(json::In in);

 private:
  Runs runs_;
};

// Device id -> its set, in byte order of the ids.
using RangeMap = std::map<std::string, RangeSet>;

json::Value range_map_to_json(const RangeMap& m);
// A range map as the archive catalogue stores it: device -> [[first,last],...],
// each pair entered in order.
json::JResult<RangeMap> read_catalogue_range_map(json::In in);
// True when the device's set holds n; false for an unknown device.
bool range_map_contains(const RangeMap& m, std::string_view dev, std::uint64_t n);

}  // namespace orvane
