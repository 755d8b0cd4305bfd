/*
 * Keeps sets of 64-bit numbers as runs in an ordered map, from each run's first number to its
 * last, both inclusive. Runs never overlap or touch, because additions go through insert_range(),
 * which merges them; the lookups depend on this. Most of them find the one run that can hold a
 * number by taking the first run that starts after it and stepping back one. The JSON readers
 * enter their pairs through insert_range() too, so input out of order or overlapping ends up in
 * the same form.
 */
#include "log/ranges.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace orvane {

namespace {
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Stops at the top instead of wrapping to 0, which would make a run ending at kMax fail the tests
// for touching.
std::uint64_t plus_one(std::uint64_t n) { return n == kMax ? kMax : n + 1; }
}  // namespace

void RangeSet::insert_range(std::uint64_t first, std::uint64_t last) {
  // A reversed pair is dropped silently, and so are such pairs read from JSON.
  if (last < first) return;
  // Appending right after the last run is the common case (rows in order).
  if (!runs_.empty()) {
    auto back = std::prev(runs_.end());
    if (back->first <= first && first <= plus_one(back->second)) {
      if (last > back->second) back->second = last;
      return;
    }
  }
  std::uint64_t start = first;
  auto it = runs_.upper_bound(first);
  // The run before may reach or touch `first`; the merge then starts from it.
  if (it != runs_.begin()) {
    auto prev = std::prev(it);
    if (plus_one(prev->second) >= first) {
      start = prev->first;
      it = prev;
    }
  }
  std::uint64_t lo = first, hi = last;
  std::uint64_t stop = plus_one(last);
  // Swallows every run that overlaps or touches the new one, widening lo and hi. Adding 4-6 to
  // {1-3, 7-9} starts at 1-3 with stop = 7, takes in both runs and leaves 1-9.
  while (it != runs_.end() && it->first >= start && it->first <= stop) {
    lo = std::min(lo, it->first);
    hi = std::max(hi, it->second);
    it = runs_.erase(it);
  }
  runs_.emplace_hint(it, lo, hi);
}

bool RangeSet::insert(std::uint64_t n) {
  if (contains(n)) return false;
  insert_range(n, n);
  return true;
}

// Removing a number from inside a run splits it: 5 out of 3-8 leaves 3-4 and 6-8. The tests
// against s and e also keep n - 1 and n + 1 from wrapping at either end of the number range.
void RangeSet::remove(std::uint64_t n) {
  auto it = runs_.upper_bound(n);
  if (it == runs_.begin()) return;
  --it;
  std::uint64_t s = it->first, e = it->second;
  if (e < n) return;
  auto hint = runs_.erase(it);
  if (n < e) hint = runs_.emplace_hint(hint, n + 1, e);
  if (s < n) runs_.emplace_hint(hint, s, n - 1);
}

bool RangeSet::contains(std::uint64_t n) const {
  if (runs_.empty()) return false;
  // Numbers at or past the last run's start are answered without a search.
  auto back = std::prev(runs_.end());
  if (n >= back->first) return n <= back->second;
  auto it = runs_.upper_bound(n);
  if (it == runs_.begin()) return false;
  --it;
  return n <= it->second;
}

std::uint64_t RangeSet::count() const {
  std::uint64_t total = 0;
  for (const auto& [s, e] : runs_) {
    std::uint64_t n = e - s;  // one less than the run's size
    // The count stops at kMax instead of wrapping. The full run 0 to kMax has one number more than
    // fits, hence the test of n itself before 1 is added.
    if (n == kMax || total > kMax - n - 1) return kMax;
    total += n + 1;
  }
  return total;
}

std::uint64_t RangeSet::count_in(std::uint64_t lo, std::uint64_t hi) const {
  if (hi < lo) return 0;
  auto it = runs_.upper_bound(lo);
  // The run before may start below lo and still reach into the window. If it ends before lo, the
  // clipped e falls below s and adds nothing. For {1-3, 7-9} and the window 3 to 7, the clipped
  // runs are 3-3 and 7-7, so the total is 2.
  if (it != runs_.begin()) --it;
  std::uint64_t total = 0;
  for (; it != runs_.end() && it->first <= hi; ++it) {
    std::uint64_t s = std::max(it->first, lo), e = std::min(it->second, hi);
    if (e >= s) total += e - s + 1;
  }
  return total;
}

std::optional<std::uint64_t> RangeSet::max_below(std::uint64_t limit) const {
  auto it = runs_.lower_bound(limit);  // first run starting at or above limit
  // Also the way out for limit 0, since no run starts below it, so limit - 1 can't wrap.
  if (it == runs_.begin()) return std::nullopt;
  --it;
  // With the run 1-9, limit 5 gives 4; with 1-3, limit 7 gives 3.
  return std::min(it->second, limit - 1);
}

bool RangeSet::covers(std::uint64_t first, std::uint64_t last) const {
  if (last < first) return false;
  auto it = runs_.upper_bound(first);
  if (it == runs_.begin()) return false;
  --it;
  // One run is enough to look at: touching runs are merged, so a covered range can't be spread
  // over two.
  return it->second >= last;
}

bool RangeSet::misses(std::uint64_t first, std::uint64_t last) const {
  if (last < first) return true;
  return count_in(first, last) == 0;
}

void RangeSet::union_with(const RangeSet& other) {
  // insert_range() erases and re-enters runs, which must not happen to the map being walked.
  if (this == &other) return;
  for (const auto& [s, e] : other.runs_) insert_range(s, e);
}

RangeSet RangeSet::without(const RangeSet& other) const {
  RangeSet out;
  for (const auto& [s, e] : runs_) {
    // p is the first number of the run not yet decided. For 1-10 without {3-4, 8-12}: 1-2 is kept
    // and p becomes 5, then 5-7 is kept, and 8-12 reaches past the end, so nothing follows.
    std::uint64_t p = s;
    bool done = false;
    auto it = other.runs_.upper_bound(s);
    if (it != other.runs_.begin()) --it;
    for (; it != other.runs_.end() && it->first <= e; ++it) {
      std::uint64_t a = it->first, z = it->second;
      if (z < p) continue;
      if (p < a) out.insert_range(p, a - 1);
      // Leaving here also keeps z + 1 below from wrapping when z is kMax.
      if (z >= e) {
        done = true;
        break;
      }
      p = z + 1;
    }
    if (!done) out.insert_range(p, e);
  }
  return out;
}

json::Value RangeSet::to_json() const {
  json::Value out = json::Value::array();
  for (const auto& [s, e] : runs_) out.push_back(json::Value::array({s, e}));
  return out;
}

void RangeSet::write_to(std::string& out) const {
  // Room for the 20 digits of the largest 64-bit number; to_chars writes no terminator, so r.ptr
  // marks the end.
  char buf[24];
  out.push_back('[');
  bool first = true;
  for (const auto& [s, e] : runs_) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('[');
    auto r = std::to_chars(buf, buf + sizeof buf, s);
    out.append(buf, r.ptr);
    out.push_back(',');
    r = std::to_chars(buf, buf + sizeof buf, e);
    out.append(buf, r.ptr);
    out.push_back(']');
  }
  out.push_back(']');
}

std::string RangeSet::to_text() const {
  std::string s;
  write_to(s);
  return s;
}

namespace {
// One [first, last] pair, read as a two-element tuple (or, in the archive
// catalogue's maps, a fixed-length array: the texts differ).
json::JResult<std::pair<std::uint64_t, std::uint64_t>> read_pair(json::In in,
                                                                 std::string_view shape = "a tuple of size 2") {
  if (!in.is_array()) return json::invalid_type(in, shape);
  std::size_t n = in.size();
  if (n < 2) return in.error(json::invalid_length(n, shape).message);
  ORV_ASSIGN(std::uint64_t first, json::read<std::uint64_t>(in.item(0)));
  ORV_ASSIGN(std::uint64_t last, json::read<std::uint64_t>(in.item(1)));
  // Checked after both numbers are read, so a bad number is reported before a surplus element.
  // Input that knows its position points at the third element; other input gets the length error.
  if (n > 2) {
    if (in.positioned()) return in.item(2).error_at_start("trailing characters");
    return json::invalid_length(n, "fewer elements in array");
  }
  return std::make_pair(first, last);
}
}  // namespace

json::JResult<RangeSet> RangeSet::read_json(json::In in) {
  if (!in.is_array()) return json::invalid_type(in, "a sequence");
  RangeSet out;
  std::size_t n = in.size();
  // Every pair is read before any is entered: a bad pair refuses the whole set.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  pairs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    ORV_ASSIGN(auto p, read_pair(in.item(i)));
    pairs.push_back(p);
  }
  for (const auto& [s, e] : pairs) out.insert_range(s, e);
  return out;
}

json::JResult<RangeMap> read_catalogue_range_map(json::In in) {
  if (!in.is_object()) return json::invalid_type(in, "a map");
  RangeMap out;
  ORV_TRY(in.each_member([&](std::string_view dev, json::In v) -> json::JResult<void> {
    if (!v.is_array()) return json::invalid_type(v, "a sequence");
    // Made before the pairs are read, so a device with an empty list still gets an entry, with an
    // empty set.
    RangeSet& set = out[std::string(dev)];
    for (std::size_t i = 0; i < v.size(); ++i) {
      ORV_ASSIGN(auto p, read_pair(v.item(i), "an array of length 2"));
      set.insert_range(p.first, p.second);
    }
    return {};
  }));
  return out;
}

json::Value range_map_to_json(const RangeMap& m) {
  json::Value out = json::Value::object();
  for (const auto& [dev, set] : m) out[dev] = set.to_json();
  return out;
}

// A device missing from the map counts as holding nothing.
bool range_map_contains(const RangeMap& m, std::string_view dev, std::uint64_t n) {
  auto it = m.find(std::string(dev));
  return it != m.end() && it->second.contains(n);
}

}  // namespace orvane
