/*
 * Names, builds and reads packs, with range_of as the single judge of what a valid name is. build
 * passes its own name through it before writing, and read takes from it the device and first row
 * that the text must match. aligned_in supplies the starts of blocks that can be packed.
 */
#include "cloud/packs.h"

#include <algorithm>

#include "base/text.h"
#include "cloud/batches.h"

namespace orvane::packs {

namespace {

constexpr std::uint64_t kTwo52 = std::uint64_t{1} << 52;
constexpr std::string_view kPrefix = "packs/";

}  // namespace

std::string path(std::string_view device, std::uint64_t first) {
  std::string out(kPrefix);
  out.append(device).push_back('/');
  sync::write_padded(out, first);
  out.push_back('-');
  sync::write_padded(out, first + kRows - 1);
  out.append(".jsonl");
  return out;
}

std::optional<std::tuple<std::string, std::uint64_t, std::uint64_t>> range_of(std::string_view p) {
  if (p.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = p.substr(kPrefix.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  std::string_view name = rest.substr(slash + 1);
  if (name.find('/') != std::string_view::npos) return std::nullopt;
  auto range = sync::seq_range(name);
  if (!range) return std::nullopt;
  auto [first, last] = *range;
  if (first < 1 || first % kRows != 1) return std::nullopt;
  // The first test comes before the sum, so adding 999 cannot wrap. The last row must stay below
  // 2^52.
  if (first > kTwo52 || last != first + kRows - 1 || last >= kTwo52) return std::nullopt;
  return std::make_tuple(std::string(rest.substr(0, slash)), first, last);
}

std::vector<std::uint64_t> aligned_in(const RangeSet& set) {
  std::vector<std::uint64_t> out;
  for (const auto& [s, e0] : set) {
    std::uint64_t e = std::min(e0, kTwo52 - 1);
    if (e < s) continue;
    // Rounds up to the next 1000k + 1: a range from 2 starts at 1001, one from 1001 at 1001, one
    // from 1002 at 2001. Starts of 0 and 1 are split off because s - 2 would wrap.
    std::uint64_t start = s <= 1 ? 1 : ((s - 2) / kRows + 1) * kRows + 1;
    for (; start + kRows - 1 <= e; start += kRows) out.push_back(start);
  }
  return out;
}

std::optional<std::string> build(const std::vector<Fact>& facts) {
  std::vector<const Fact*> rows;
  rows.reserve(facts.size());
  for (const Fact& f : facts) rows.push_back(&f);
  std::stable_sort(rows.begin(), rows.end(), [](const Fact* a, const Fact* b) { return a->seq < b->seq; });
  // Of facts with the same seq the first in the input stays, thanks to the stable sort.
  rows.erase(std::unique(rows.begin(), rows.end(), [](const Fact* a, const Fact* b) { return a->seq == b->seq; }),
             rows.end());
  if (rows.empty()) return std::nullopt;
  const Fact& head = *rows.front();
  // The round trip through the name refuses a misaligned start, and also a device that is empty or
  // contains a slash.
  if (!range_of(path(head.dev.view(), head.seq))) return std::nullopt;
  // Seqs are distinct and ascending by now, so 1,000 rows whose last is the first plus 999 leave
  // no room for a gap.
  if (rows.size() != kRows || rows.back()->seq != head.seq + kRows - 1) return std::nullopt;
  for (const Fact* f : rows)
    if (!(f->dev == head.dev)) return std::nullopt;
  std::string body;
  body.reserve(256000);
  for (const Fact* f : rows) {
    write_fact_to(body, *f);
    body.push_back('\n');
  }
  return body;
}

std::optional<std::vector<Fact>> read(std::string_view p, std::string_view text) {
  auto range = range_of(p);
  if (!range) return std::nullopt;
  const auto& [device, first, last] = *range;
  std::vector<std::string_view> lines;
  for (std::string_view line : text_lines(text))
    if (!trim_white_space(line).empty()) lines.push_back(line);
  if (lines.size() != kRows) return std::nullopt;
  std::vector<Fact> out;
  out.reserve(kRows);
  for (std::string_view line : lines) {
    auto f = read_fact(line);
    // An unreadable line is only dropped here; the count below then falls short of 1,000 and the
    // whole pack is refused.
    if (f.ok()) out.push_back(std::move(f).value());
  }
  if (out.size() != kRows) return std::nullopt;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (!(out[i].dev == device) || out[i].seq != first + i) return std::nullopt;
  (void)last;
  return out;
}

}  // namespace orvane::packs
