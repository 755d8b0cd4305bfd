#include "log/fractional.h"

#include <algorithm>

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

namespace {

// How many digits a key made on the open side of `key` uses: the run of the
// outermost digit ("z" past a list's end, "0" before its start), then one
// digit more than the run is long, at most one digit more than `key` has.
// Each longer run then holds some 62 times more keys than the one before: a
// list's end climbs through 61 one-digit keys, ~3,700 of up to three digits,
// ~230,000 of up to five, so keys grow with the logarithm of the count of
// appends (one digit per run, as keys once had, grew one character every
// 61). Past a run of 7 the digits after it stay 8, room for 62^8 keys: the
// long runs that older keys have do not make their successors longer still.
std::size_t open_width(std::string_view key, char outermost) {
  std::size_t run = 0;
  while (run < key.size() && key[run] == outermost) ++run;
  return std::min(run + std::min<std::size_t>(run, 7) + 1, key.size() + 1);
}

// The first `width` digits of `key`, padded with "0"; a byte among them
// that is no digit is told.
Result<std::string> cut(std::string_view key, std::size_t width) {
  std::string out;
  out.reserve(width);  // kept in the store as made: no doubled capacity
  out.assign(key.substr(0, std::min(width, key.size())));
  for (char c : out) ORV_TRY(idx(c));
  out.resize(width, '0');
  return out;
}

void drop_trailing_zeros(std::string& key) {
  while (!key.empty() && key.back() == '0') key.pop_back();
}

// Above `a` with no upper bound: `a` cut to its width, one up in the last
// digit. The carry stops at the latest on the digit after the run of "z".
Result<std::string> after(std::string_view a) {
  ORV_ASSIGN(std::string out, cut(a, open_width(a, 'z')));
  for (std::size_t i = out.size(); i-- > 0;) {
    ORV_ASSIGN(int d, idx(out[i]));
    if (d < 61) {
      out[i] = digit(d + 1);
      break;
    }
    out[i] = '0';
  }
  drop_trailing_zeros(out);
  return out;
}

// Below `b` (not empty) with no lower bound: `b` cut to its width, one down
// in the last digit; the borrow stops at the latest on b's first digit that
// is not "0". Only a "1" leading digit can leave nothing: then b's own first
// digit when b goes on past it, else one digit more ("1" gives "0z").
Result<std::string> before(std::string_view b) {
  for (std::size_t width = open_width(b, '0');; ++width) {
    ORV_ASSIGN(std::string out, cut(b, width));
    for (std::size_t i = out.size(); i-- > 0;) {
      ORV_ASSIGN(int d, idx(out[i]));
      if (d > 0) {
        out[i] = digit(d - 1);
        break;
      }
      out[i] = 'z';
    }
    drop_trailing_zeros(out);
    if (!out.empty()) return out;
    if (b.size() > width) return std::string(b.substr(0, width));
  }
}

}  // namespace

Result<std::string> midpoint(std::string_view a, std::optional<std::string_view> b) {
  if (!b) return after(a);
  if (b->empty()) return Error::order("empty bound");
  if (a.empty()) return before(*b);
  std::size_t n = 0;
  while (n < a.size() && n < b->size() && a[n] == (*b)[n]) ++n;
  if (n == b->size()) return Error::order("empty bound");  // a is not below b
  // The common prefix, then a key between the rests; when b goes on past
  // all of a, below b's rest with its run of "0" counted whole.
  if (n > 0) {
    ORV_ASSIGN(std::string tail, midpoint(a.substr(n), b->substr(n)));
    return std::string(b->substr(0, n)) + tail;
  }
  ORV_ASSIGN(int da, idx(a[0]));
  ORV_ASSIGN(int db, idx((*b)[0]));
  if (db - da >= 2) return std::string(1, digit((da + db + 1) / 2));
  if (b->size() > 1) return std::string(1, (*b)[0]);
  ORV_ASSIGN(std::string tail, after(a.substr(1)));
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
