/*
 * Turns a text into a comparison key one scalar at a time: lower case first, then the base letter,
 * then a filter that decides whether the scalar is kept.
 */
#include "base/fold.h"

#include "base/text.h"

namespace orvane {

namespace {

// Knows the lower-case forms alone, so fold_with lower-cases first: É becomes é (0xE9), then 'e'.
// One scalar gives one scalar, so æ becomes 'a'.
char32_t base_letter(char32_t c) {
  if (c >= 0xE0 && c <= 0xE6) return 'a';
  if (c == 0xE7) return 'c';
  if (c >= 0xE8 && c <= 0xEB) return 'e';
  if (c >= 0xEC && c <= 0xEF) return 'i';
  if (c == 0xF1) return 'n';
  if ((c >= 0xF2 && c <= 0xF6) || c == 0x153) return 'o';
  if (c >= 0xF9 && c <= 0xFC) return 'u';
  if (c == 0xFD || c == 0xFF) return 'y';
  return c;
}

template <class Keep>
std::string fold_with(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = base_letter(lower_scalar(next_scalar(text, i)));
    if (keep(c)) append_utf8(out, c);
  }
  return out;
}

}  // namespace

std::string fold_text(std::string_view text) {
  return fold_with(text, [](char32_t) { return true; });
}

std::string search::compact(std::string_view text) {
  return fold_with(text, [](char32_t c) { return !is_white_space(c); });
}

}  // namespace orvane
