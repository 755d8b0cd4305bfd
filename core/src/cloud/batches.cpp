/*
 * Turns file names of the cloud folder into sequence ranges and back, and picks from them what to
 * upload and what to download. Both choices rest on device_of and seq_range: a name that either
 * one rejects counts neither as published nor as wanted. An upload compares the log's rows with
 * the listed names merged onto `base`. Nothing is kept between calls, so the next batch moves on
 * only once the last one shows up in `names` or `base`.
 */
#include "cloud/batches.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"

namespace orvane::sync {

namespace {

constexpr std::string_view kFacts = "facts/";

// Digits after an optional "+", no overflow.
std::optional<std::uint64_t> read_number(std::string_view s) {
  // from_chars takes no leading plus, so it is dropped here; a lone "+" becomes empty and is
  // refused.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  // A long row of digits can pass the loop and still exceed 64 bits; from_chars then reports an
  // error and no number is given.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

void write_padded(std::string& out, std::uint64_t n) {
  std::string digits = std::to_string(n);
  // The guard keeps the unsigned 12 - size from wrapping: 42 gets ten zeros, a 13-digit number
  // none.
  if (digits.size() < 12) out.append(12 - digits.size(), '0');
  out.append(digits);
}

std::string batch_path(std::string_view device, std::uint64_t first, std::uint64_t last) {
  std::string out(kFacts);
  out.append(device).push_back('/');
  write_padded(out, first);
  out.push_back('-');
  write_padded(out, last);
  out.append(".jsonl");
  return out;
}

std::optional<std::string_view> device_of(std::string_view path) {
  if (path.substr(0, kFacts.size()) != kFacts) return std::nullopt;
  std::string_view rest = path.substr(kFacts.size());
  return rest.substr(0, rest.find('/'));
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> seq_range(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  constexpr std::string_view kExt = ".jsonl";
  if (name.size() < kExt.size() || name.substr(name.size() - kExt.size()) != kExt) return std::nullopt;
  name.remove_suffix(kExt.size());
  // The first dash splits, so a second one falls to read_number, which refuses it: "5-7-9" gives
  // none.
  auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto first = read_number(name.substr(0, dash));
  auto last = read_number(name.substr(dash + 1));
  if (!first || !last) return std::nullopt;
  return std::make_pair(*first, *last);
}

RangeMap published_rows(const std::vector<std::string>& names, const RangeMap& base) {
  RangeMap out = base;
  for (const std::string& name : names) {
    auto dev = device_of(name);
    auto range = seq_range(name);
    if (dev && range) out[std::string(*dev)].insert_range(range->first, range->second);
  }
  return out;
}

std::vector<std::string> batches_to_pull(const std::vector<std::string>& names, const RangeMap& held) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    auto dev = device_of(name);
    auto range = seq_range(name);
    if (!dev || !range) continue;
    auto it = held.find(std::string(*dev));
    if (it == held.end()) {
      out.push_back(name);
      continue;
    }
    auto [first, last] = *range;
    // With 1-5 held, a file 4-8 has 2 of its 5 rows here and is pulled. Testing the order first
    // keeps the subtraction from wrapping on a reversed range.
    if (first <= last && it->second.count_in(first, last) < last - first + 1) out.push_back(name);
  }
  return out;
}

Result<std::optional<Batch>> batch_to_push_covered(const FactLog& log, std::string_view own_device,
                                                   const std::vector<std::string>& names, const RangeMap& base) {
  const RangeMap published = published_rows(names, base);
  // Lives outside the lambda because published_of returns a reference to it.
  const RangeSet none;
  auto published_of = [&](const std::string& dev) -> const RangeSet& {
    auto it = published.find(dev);
    return it == published.end() ? none : it->second;
  };
  std::vector<std::string> candidates;
  for (const auto& [dev, held] : log.loaded()) {
    if (held.without(published_of(dev)).empty()) continue;
    if (dev == own_device) {
      candidates.insert(candidates.begin(), dev);
    } else {
      candidates.push_back(dev);
    }
  }
  for (const std::string& dev : candidates) {
    const RangeSet& pub = published_of(dev);
    std::vector<const Fact*> rows;
    for (std::size_t i = 0; i < log.size(); ++i) {
      const Fact& f = log.at(i);
      if (f.dev == dev && !pub.contains(f.seq)) rows.push_back(&f);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Fact* a, const Fact* b) { return a->seq < b->seq; });
    // Rows 7, 8, 9, 12 give a run of 3, and 12 waits for a later call. A repeated number also ends
    // the run, so the file name's range matches its rows one to one.
    std::size_t run = rows.empty() ? 0 : 1;
    while (run < rows.size() && rows[run]->seq == rows[run - 1]->seq + 1) ++run;
    if (run == 0) continue;
    // A long backlog goes up in several files, so that no upload grows
    // past what a cloud takes in one request.
    run = std::min(run, kBatchRows);
    Batch b;
    for (std::size_t i = 0; i < run; ++i) {
      write_fact_to(b.body, *rows[i]);
      b.body.push_back('\n');
      // Shortening run ends the loop after this row, and the path and row count below follow it.
      // The row that reaches the limit stays in, so a batch has at least one row.
      if (b.body.size() >= kBatchBytes) run = i + 1;
    }
    b.path = batch_path(dev, rows.front()->seq, rows[run - 1]->seq);
    b.rows = run;
    return std::optional<Batch>(std::move(b));
  }
  return std::optional<Batch>();
}

std::vector<Fact> read_batch(std::string_view text) {
  std::vector<Fact> out;
  for (std::string_view line : text_lines(text)) {
    auto f = read_fact(line);
    if (f.ok()) out.push_back(std::move(f).value());
  }
  return out;
}

}  // namespace orvane::sync
