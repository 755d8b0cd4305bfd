// Bytewise order (as std::string compares) of texts that begin with long
// runs of one byte. Ordering keys made one after the other grow such runs
// ("zzz…z3", up to kilobytes) and differ only near their ends, so comparing
// them byte by byte reads the runs again and again. Measured once, a text's
// run is its first byte, its length and the byte after it; two texts whose
// runs differ are ordered by those alone, and only texts with equal runs
// read on, from the runs' end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace orvane::leading {

struct Run {
  std::size_t length = 0;  // how many bytes the text begins with equal to its first
  int first = -1;          // that first byte; -1: the text is empty
  int after = -1;          // the byte just after the run; -1: the text ends there
};

// The text a run of `length` bytes `byte` followed by `rest` stands for.
inline std::string with_run(std::size_t length, char byte, std::string_view rest) {
  std::string out;
  out.reserve(length + rest.size());
  out.append(length, byte);
  out.append(rest);
  return out;
}

inline Run run_of(std::string_view text) {
  Run r;
  if (text.empty()) return r;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  r.first = bytes[0];
  // Eight bytes at a time: the runs are long.
  const std::uint64_t all = 0x0101010101010101ull * bytes[0];
  std::size_t n = 0;
  for (std::uint64_t w; n + 8 <= text.size(); n += 8) {
    std::memcpy(&w, bytes + n, 8);
    if (w != all) break;
  }
  while (n < text.size() && bytes[n] == bytes[0]) ++n;
  r.length = n;
  if (n < text.size()) r.after = bytes[n];
  return r;
}

// <0, 0, >0 as a's text against b's, given each text's run and its bytes
// from the run's end on (`rest`, text.substr(run.length)).
inline int compare(const Run& a, std::string_view a_rest, const Run& b, std::string_view b_rest) {
  if (a.first != b.first) return a.first < b.first ? -1 : 1;  // empty: -1, first
  if (a.length == b.length) {
    if (a.after != b.after) return a.after < b.after ? -1 : 1;  // ended: -1, first
    const int c = a_rest.compare(b_rest);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  // Where the shorter run ends, that text holds another byte (or ends)
  // while the other still holds the run's byte: that byte decides.
  const bool a_shorter = a.length < b.length;
  const Run& s = a_shorter ? a : b;
  const bool shorter_less = s.after < s.first;
  return shorter_less == a_shorter ? -1 : 1;
}

}  // namespace orvane::leading
