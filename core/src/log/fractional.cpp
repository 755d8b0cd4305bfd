#include "log/fractional.h"

namespace orvane::fractional {

namespace {

// A byte shown as the character whose code point is the byte's value.
std::string byte_as_char(unsigned char c) {
  std::string s;
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else {
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return s;
}

std::string quoted(std::string_view s) { return "\u201c" + std::string(s) + "\u201d"; }

char digit(int v) { return kDigits[static_cast<std::size_t>(v)]; }

}  // namespace

Result<int> idx(char byte) {
  unsigned char c = static_cast<unsigned char>(byte);
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  return Error::order("invalid character " + quoted(byte_as_char(c)));
}

Result<void> validate(std::string_view key) {
  if (key.empty()) return Error::order("empty key");
  if (key.back() == '0') return Error::order("key " + quoted(key) + " ends with 0");
  for (char c : key) ORV_TRY(idx(c));
  return {};
}

Result<std::string> midpoint(std::string_view a, std::optional<std::string_view> b) {
  if (!b) {
    // Past the greatest key: its leading run of "z" kept and the digit
    // after it one up (a missing one is "0"). Taken in one pass: keys at
    // the end of a long list are thousands of "z" long, and a step a
    // digit copied the tail once per digit.
    std::size_t z = 0;
    while (z < a.size() && a[z] == 'z') ++z;
    int da = 0;
    if (z < a.size()) {
      ORV_ASSIGN(da, idx(a[z]));
    }
    std::string out;
    out.reserve(z + 1);  // kept in the store as made: no doubled capacity
    out.assign(z, 'z');
    out.push_back(digit(da + 1));
    return out;
  }
  if (!b->empty()) {
    std::size_t n = 0;
    while (n < b->size()) {
      char ca = n < a.size() ? a[n] : '0';
      if (ca != (*b)[n]) break;
      ++n;
    }
    std::string_view rest_a = n < a.size() ? a.substr(n) : std::string_view();
    if (n == b->size()) return midpoint(rest_a, std::string_view());  // fails: empty bound
    if (n > 0) {
      ORV_ASSIGN(std::string tail, midpoint(rest_a, b->substr(n)));
      return std::string(b->substr(0, n)) + tail;
    }
  }
  int da = 0;
  if (!a.empty()) {
    ORV_ASSIGN(da, idx(a[0]));
  }
  std::string_view rest_a = a.empty() ? std::string_view() : a.substr(1);
  if (b->empty()) return Error::order("empty bound");
  ORV_ASSIGN(int db, idx((*b)[0]));
  if (db - da >= 2) return std::string(1, digit(a.empty() ? db - 1 : (da + db + 1) / 2));
  if (b->size() > 1) return std::string(1, (*b)[0]);
  ORV_ASSIGN(std::string tail, midpoint(rest_a, std::nullopt));
  return std::string(1, digit(da)) + tail;
}

Result<std::string> key_between(std::optional<std::string_view> lower, std::optional<std::string_view> upper) {
  if (lower) ORV_TRY(validate(*lower));
  if (upper) {
    ORV_TRY(validate(*upper));
    if (lower && !(*lower < *upper)) return Error::order(quoted(*lower) + " must precede " + quoted(*upper));
  }
  return midpoint(lower ? *lower : std::string_view(), upper);
}

}  // namespace orvane::fractional
