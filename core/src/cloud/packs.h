// Packs: files of exactly 1,000 consecutive rows of one device,
// "packs/<device>/<first>-<first+999>.jsonl" with first = 1000k + 1, which
// the main device writes so that another device reads a long history in few
// downloads. Pure computations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/fact.h"
#include "log/ranges.h"

namespace orvane::packs {

inline constexpr std::uint64_t kRows = 1000;

// Checks nothing.
std::string path(std::string_view device, std::uint64_t first);
// (device, first, last) of a well-formed pack name, else none.
std::optional<std::tuple<std::string, std::uint64_t, std::uint64_t>> range_of(std::string_view path);
// The firsts of the packs a set holds in full, ascending.
std::vector<std::uint64_t> aligned_in(const RangeSet& set);
// The body of a pack from its 1,000 facts in any order; none when they are
// not exactly one aligned block of one device.
std::optional<std::string> build(const std::vector<Fact>& facts);
// The 1,000 facts of a pack, checked against its name; none when anything
// is off.
std::optional<std::vector<Fact>> read(std::string_view path, std::string_view text);

}  // namespace orvane::packs
