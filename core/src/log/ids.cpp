/*
 * Turns a device id into eight bytes, and packs a time, a counter and those bytes into id text.
 * Minter picks the time and counter for new_id and keeps both between calls; the rest holds no
 * state.
 */
#include "log/ids.h"

#include <algorithm>
#include <optional>

#include "base/text.h"

namespace orvane::ids {

namespace {

// The 16 bytes of a UUID in one of its standard text forms.
std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view s) {
  // Either wrapper must enclose the 36-character form (45 is 9 + 36, 38 is 36 + 2), so 32 bare
  // digits in braces are refused.
  if (s.size() == 45) {
    if (s.substr(0, 9) != "urn:uuid:") return std::nullopt;
    s.remove_prefix(9);
  } else if (s.size() == 38) {
    if (s.front() != '{' || s.back() != '}') return std::nullopt;
    s = s.substr(1, 36);
  }
  bool hyphenated = s.size() == 36;
  if (!hyphenated && s.size() != 32) return std::nullopt;
  std::array<std::uint8_t, 16> out{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (s[i] != '-') return std::nullopt;
      continue;
    }
    int v = hex_value(s[i]);
    if (v < 0) return std::nullopt;
    // The first digit of a pair fills the high half: '4' then 'f' gives 0x40, then 0x4f.
    out[digit / 2] = static_cast<std::uint8_t>(out[digit / 2] | (digit % 2 ? v : v << 4));
    ++digit;
  }
  return out;
}

}  // namespace

DeviceBits device_bits(std::string_view text) {
  DeviceBits out{};
  if (auto u = parse_uuid(text)) {
    for (std::size_t i = 0; i < 8; ++i) out[i] = (*u)[8 + i];
    return out;
  }
  std::uint64_t h = 0xcbf29ce484222325ull;
  // Unsigned, since a sign-extended byte from 0x80 up would flip the hash's upper bits too.
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(h >> (56 - 8 * i));
  return out;
}

std::string new_id(std::uint64_t time_ms, std::uint16_t sequence, const DeviceBits& device) {
  std::array<std::uint8_t, 16> b{};
  for (std::size_t i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(time_ms >> (40 - 8 * i));
  b[6] = static_cast<std::uint8_t>(0x80 | ((sequence >> 8) & 0x0f));
  b[7] = static_cast<std::uint8_t>(sequence & 0xff);
  for (std::size_t i = 0; i < 8; ++i) b[8 + i] = device[i];
  // The variant replaces the top two device bits: 0xff becomes 0xbf.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[b[i] >> 4]);
    out.push_back(digits[b[i] & 15]);
  }
  return out;
}

std::string Minter::next(std::uint64_t time_ms) {
  ++counter_;
  if (time_ms > time_ || used_ == 0) {
    time_ = std::max(time_ms, time_);
    used_ = 0;
  }
  // 4,096 counter steps in a row differ in their low 12 bits, even across the 16-bit wrap; one
  // more would repeat. The 4,097th id at 1000 gets 1001, and a later call with 1001 continues that
  // count.
  if (used_ == 4096) {
    ++time_;
    used_ = 0;
  }
  ++used_;
  return new_id(time_, counter_, device_);
}

}  // namespace orvane::ids
