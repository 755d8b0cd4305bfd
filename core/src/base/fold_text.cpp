/*
 * Folds UTF-8 text into a form for comparison, with one branch per range of scalars. ASCII bytes
 * are handled without decoding, accented Latin letters go through two tables indexed by the
 * scalar's offset in its range, and other scalars are merely lower-cased.
 */
#include "base/fold_text.h"

#include "base/text.h"

namespace orvane {
namespace {

// Base letters of U+0100..U+017F; '1' stands for "ij", '2' for "oe".
constexpr std::string_view kExtendedA =
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiii11jjkkkllllllllllnnnnnnnnnoooooo22rrrrrrsssssssstttttt"
    "uuuuuuuuuuuuwwyyyzzzzzzs";
static_assert(kExtendedA.size() == 0x80);

// Base letters of U+00C0..U+00FF, lower-cased; '1' "ae", '2' "th", '3' "ss",
// '*' the scalar itself (× and ÷).
constexpr std::string_view kLatin1 = "aaaaaa1ceeeeiiiidnooooo*ouuuuy23aaaaaa1ceeeeiiiidnooooo*ouuuuy2y";
static_assert(kLatin1.size() == 0x40);

// Serves kLatin1 alone: '1' means "ae" here but "ij" in kExtendedA, and '*' must be caught before
// the call.
void put_base(std::string& out, char base) {
  switch (base) {
    case '1': out += "ae"; break;
    case '2': out += "th"; break;
    case '3': out += "ss"; break;
    default: out += base;
  }
}

}  // namespace

std::string fold_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // Unsigned, since a plain char may be signed and bytes from 0x80 up would then compare below
    // it.
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : static_cast<char>(b);
      ++i;
      continue;
    }
    char32_t c = next_scalar(s, i);
    if (c >= 0xC0 && c <= 0xFF) {
      const char base = kLatin1[c - 0xC0];
      if (base == '*') append_utf8(out, c);
      else put_base(out, base);
      continue;
    }
    if (c >= 0x100 && c <= 0x17F) {
      const char base = kExtendedA[c - 0x100];
      if (base == '1') out += "ij";
      else if (base == '2') out += "oe";
      else out += base;
      continue;
    }
    // Dropping them makes "e" followed by U+0301 fold to "e", as the single scalar é does.
    if (c >= 0x300 && c <= 0x36F) continue;  // combining accents of decomposed text
    append_utf8(out, lower_scalar(c));
  }
  return out;
}

}  // namespace orvane
