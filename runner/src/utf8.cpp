/*
 * Scans bytes as UTF-8 with one shared routine that finds, at a given position, either a whole
 * well-formed sequence or the length of the ill-formed part there. The lossy reading steps over
 * both and puts U+FFFD in place of the latter; the check stops at the first fault and reports its
 * byte offset.
 */
#include "utf8.h"

namespace orvane::runner {

namespace {

// Length of the well-formed sequence at s[i], or 0 with `bad` set to the
// length of the maximal ill-formed part to replace (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  // Just the second byte's range depends on the lead byte: it shuts out overlong forms (E0, F0),
  // surrogates (ED) and values above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) n = 3, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) n = 3;
  else if (c == 0xED) n = 3, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF) n = 3;
  else if (c == 0xF0) n = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) n = 4, hi = 0x8F;
  else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    bool ok = i + k < s.size();
    if (ok) {
      unsigned char x = b(i + k);
      ok = k == 1 ? (x >= lo && x <= hi) : (x >= 0x80 && x <= 0xBF);
    }
    if (!ok) {
      // k is at least 1 here, so the lossy loop moves on: E2 82 41 gives 2, and 41 is read afresh.
      bad = k;
      return 0;
    }
  }
  return n;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad = 0;
    std::size_t n = sequence_at(bytes, i, bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

std::optional<std::string> utf8_problem(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad = 0;
    std::size_t n = sequence_at(bytes, i, bad);
    if (n == 0) return "invalid UTF-8 sequence at byte " + std::to_string(i);
    i += n;
  }
  return std::nullopt;
}

}  // namespace orvane::runner
