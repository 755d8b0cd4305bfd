/*
 * Tracks where the facts of an open operation lie in the log, as runs of neighbours, so that they
 * can be cut back to an earlier count or collected for the append.
 */
#include "store/operation.h"

#include <algorithm>
#include <map>

#include "base/error.h"

namespace orvane {

void Operation::add(std::size_t at, std::uint64_t seq) {
  ++facts;
  if (!runs.empty()) {
    Run& last = runs.back();
    // Place and number must both follow on: facts at 10, 11, 12 numbered 5, 6, 7 are one run of
    // three, while one at 13 numbered 9 starts another.
    if (last.at + last.count == at && last.seq + last.count == seq) {
      ++last.count;
      return;
    }
  }
  runs.push_back(Run{at, seq, 1});
}

void Operation::cut_to(std::size_t n) {
  while (facts > n) {
    Run& last = runs.back();
    // With runs of 3 and 2, cutting to 2 drops the whole last run, then one fact of the first. The
    // log itself is not touched here.
    const std::size_t drop = std::min(last.count, facts - n);
    last.count -= drop;
    facts -= drop;
    if (last.count == 0) runs.pop_back();
  }
}

Result<std::vector<const Fact*>> Operation::facts_in(const FactLog& log, const std::string& device) const {
  const Sym dev(device);
  std::vector<const Fact*> out;
  out.reserve(facts);
  bool moved = false;
  for (const Run& r : runs) {
    for (std::size_t k = 0; k < r.count && !moved; ++k) {
      const Fact* f = r.at + k < log.size() ? &log.at(r.at + k) : nullptr;
      // Number and device must both match; the first mismatch ends the quick pass, and what it
      // collected is thrown away.
      moved = !f || f->seq != r.seq + k || f->dev != dev;
      out.push_back(f);
    }
  }
  if (!moved) return out;
  // The log was folded anew since (an eviction): each fact found by its number.
  std::map<std::uint64_t, const Fact*> by_seq;
  for (const Run& r : runs)
    for (std::size_t k = 0; k < r.count; ++k) by_seq.emplace(r.seq + k, nullptr);
  for (std::size_t p = 0; p < log.size(); ++p) {
    const Fact& f = log.at(p);
    if (f.dev != dev) continue;
    if (auto it = by_seq.find(f.seq); it != by_seq.end()) it->second = &f;
  }
  out.clear();
  for (const Run& r : runs) {
    for (std::size_t k = 0; k < r.count; ++k) {
      const Fact* f = by_seq.at(r.seq + k);
      if (!f) return Error::journal("a fact of the operation left memory before it was written");
      out.push_back(f);
    }
  }
  return out;
}

}  // namespace orvane
