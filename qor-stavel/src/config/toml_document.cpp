/*
 * Turns configuration text into a parsed tree that can also tell where its parts stood, and keeps
 * numbers toml++ cannot hold. Scans for size, nesting depth and non-ASCII characters come first,
 * then toml++ runs in a loop: a number it refuses is read here, stored under its byte offset and
 * replaced in a working copy by a zero padded to the same width, and the copy is parsed again. The
 * finished document joins text, tree and literals through those offsets, so the copy must keep its
 * length and lines. A last walk over the tree refuses spellings beyond TOML 1.1.
 */
#include "config/toml_document.h"

#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string_view>

#include "base/text.h"

namespace qor_stavel {

namespace {

using u128 = unsigned __int128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that already passed the check of its base; other input gives a meaningless
// number. 'F' gives 'F' - 'A' + 10 = 15.
int digit_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Digits of one base with single underscores between them; the digits
// without underscores, or none.
std::optional<std::string> digit_run(std::string_view s, bool (*ok)(char)) {
  std::string out;
  // Checking both ends refuses a leading or trailing underscore and also keeps the look-ahead at
  // s[i + 1] below inside the view.
  if (s.empty() || !ok(s.front()) || !ok(s.back())) return std::nullopt;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      // An underscore needs a digit right after it: 1_000 gives 1000, 1__0 gives none.
      if (!ok(s[i + 1])) return std::nullopt;
      continue;
    }
    if (!ok(s[i])) return std::nullopt;
    out.push_back(s[i]);
  }
  return out;
}

std::string decimal_of(u128 v) {
  std::string out;
  // The loop body runs once even for zero, which yields "0" and not an empty string.
  do {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return out;
}

// Takes digits without underscores and picks the kind by range. The magnitude is built unsigned
// and the sign applied afterwards, because -2^63 and -2^127 have magnitudes one past the largest
// positive value of their types.
NumberLiteral integer_literal(bool negative, const std::string& digits, int base) {
  NumberLiteral n;
  u128 v = 0;
  const u128 max = ~static_cast<u128>(0);
  for (char c : digits) {
    const auto d = static_cast<u128>(digit_value(c));
    // Tested before multiplying, since unsigned arithmetic wraps without notice. 2^128-1 ends in
    // 5, so in base 10, with v at a tenth of it rounded down, a digit 5 still fits and a 6 does
    // not.
    if (v > (max - d) / static_cast<u128>(base)) {
      // The decimal text stays empty here, because v does not hold the whole number.
      n.kind = NumberLiteral::Kind::IntegerOverflow;
      return n;
    }
    v = v * static_cast<u128>(base) + d;
  }
  const u128 i64_max = static_cast<u128>(INT64_MAX);
  const u128 i128_max = max >> 1;
  n.decimal = (negative && v != 0 ? "-" : "") + decimal_of(v);
  if (negative) {
    if (v <= i64_max + 1) {
      n.kind = NumberLiteral::Kind::I64;
      // 2^63 does not fit a positive int64, so INT64_MIN cannot be reached by negating and is
      // named directly.
      n.i64 = v == i64_max + 1 ? INT64_MIN : -static_cast<std::int64_t>(v);
    } else {
      // Negatives have no kind wider than I128: -(2^127 + 1) is an overflow, although 2^127 + 1
      // without the sign is a U128.
      n.kind = v <= i128_max + 1 ? NumberLiteral::Kind::I128 : NumberLiteral::Kind::IntegerOverflow;
    }
  } else if (v <= i64_max) {
    n.kind = NumberLiteral::Kind::I64;
    n.i64 = static_cast<std::int64_t>(v);
  } else if (v <= static_cast<u128>(UINT64_MAX)) {
    n.kind = NumberLiteral::Kind::U64;
  } else {
    n.kind = v <= i128_max ? NumberLiteral::Kind::I128 : NumberLiteral::Kind::U128;
  }
  return n;
}

bool dec(char c) { return is_digit(c); }
bool hex(char c) { return is_hex(c); }
bool oct(char c) { return c >= '0' && c <= '7'; }
bool bin(char c) { return c == '0' || c == '1'; }

// Wider than a number on purpose: letters, dots and signs let a token such as 0xFF or 1e+9 be
// taken in one piece, and read_number_literal then decides what it is.
bool is_literal_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.' || c == '+' ||
         c == '-';
}

// Where toml++ stops, by what it says: a number it cannot hold.
bool is_number_refusal(std::string_view message) {
  // Depends on the wording of toml++'s messages. If the library rewords one, the numbers it
  // reports are no longer read here and surface as plain syntax failures.
  return message.find("is not representable in 64 bits") != std::string_view::npos ||
         message.find("could not be interpreted as a value") != std::string_view::npos ||
         message.find("numeric value too long to identify type") != std::string_view::npos ||
         message.find("exceeds length limit of") != std::string_view::npos;
}

std::vector<std::size_t> line_starts_of(std::string_view text) {
  // Line one starts at 0 even in an empty text, so offset_in can index the list without a check.
  // "a\nbc\n" gives 0, 2 and 5.
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') starts.push_back(i + 1);
  return starts;
}

std::size_t offset_in(std::string_view text, const std::vector<std::size_t>& starts,
                      const toml::source_position& pos) {
  if (pos.line == 0) return 0;
  const std::size_t line = std::min<std::size_t>(pos.line, starts.size()) - 1;
  std::size_t i = starts[line];
  // toml++ counts columns in code points.
  for (std::size_t col = 1; col < pos.column && i < text.size() && text[i] != '\n'; ++col) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

RecordReadError failure(std::string message, std::optional<ByteRange> place, const std::string& text) {
  RecordReadError e;
  e.message = std::move(message);
  e.place = place;
  if (place) e.source = text;
  return e;
}

// A bound on how deep the text nests tables and arrays, read before toml++
// builds them: dotted keys, headers and brackets each count. The offset
// where the bound passes `limit`, or none.
std::optional<std::size_t> too_deep_at(std::string_view s, int limit) {
  std::vector<int> stack;  // depth each open bracket adds
  int open = 0;            // sum of the stack
  int header = 0;          // depth of the current [table] header
  int run = 0;             // dots of the key being read
  int key = 0;             // dots of the key whose value is being read
  bool line_start = true;
  const std::size_t n = s.size();
  // Leaves i on the last quote of a closed string, because the calling loops step forward
  // themselves. Brackets and dots inside strings must not count as depth.
  auto skip_string = [&](std::size_t& i) {
    const char q = s[i];
    const bool multi = s.compare(i, 3, std::string(3, q)) == 0;
    i += multi ? 3 : 1;
    while (i < n) {
      if (q == '"' && s[i] == '\\') {
        i += 2;
        continue;
      }
      if (!multi && s[i] == '\n') return;
      if (s[i] == q && (!multi || s.compare(i, 3, std::string(3, q)) == 0)) {
        i += multi ? 3 : 1;
        while (multi && i < n && s[i] == q) ++i;  // quotes right before the closing three
        --i;
        return;
      }
      ++i;
    }
  };
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[i];
    if (c == '#') {
      while (i < n && s[i] != '\n') ++i;
      // Steps back so that the loop's increment lands on the newline, which still has to reset the
      // counts.
      --i;
      continue;
    }
    if (c == '"' || c == '\'') {
      skip_string(i);
      line_start = false;
      continue;
    }
    if (c == '\n') {
      if (stack.empty()) run = key = 0;
      line_start = true;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (line_start && stack.empty() && c == '[') {
      // A header: its dots and brackets are the depth of what follows.
      int dots = 0;
      std::size_t j = i;
      while (j < n && s[j] != '\n' && s[j] != ']') {
        if (s[j] == '"' || s[j] == '\'') {
          skip_string(j);
        } else if (s[j] == '.' && ++dots + 2 > limit) {
          return j;
        }
        ++j;
      }
      // The 2 covers the last name and the extra array level of a `[[a]]` header; `[a.b]` counts
      // as 1 + 2 = 3. The scan stops at the first closing bracket, and the second one of `[[a]]`
      // then meets an empty stack and changes nothing.
      header = dots + 2;
      run = key = 0;
      i = j;
      line_start = false;
      continue;
    }
    line_start = false;
    if (c == '.') {
      // Dots count as they are read, even those of a float such as 1.5, which makes the sum a
      // bound and not an exact depth.
      if (header + open + key + ++run > limit) return i;
    } else if (c == '=') {
      key = run;
      run = 0;
    } else if (c == '[' || c == '{') {
      // `a.b.c = [` arrives here with key = 2 and pushes 3, for the tables a and b and the array
      // c. The matching close takes the same 3 off again.
      stack.push_back(key + 1);
      open += key + 1;
      run = key = 0;
      if (header + open > limit) return i;
    } else if (c == ']' || c == '}') {
      if (!stack.empty()) {
        open -= stack.back();
        stack.pop_back();
      }
      run = key = 0;
    } else if (!is_literal_char(c)) {
      // A comma ends the current key. Blanks were skipped above, so `a . b` still counts as one
      // dotted key.
      run = key = 0;
    }
  }
  return std::nullopt;
}

// toml++ 3.3's test for Unicode white space reaches an unreachable branch
// for most of U+00A1..U+0499 and U+FB26..U+FEFE. It asks outside strings,
// right after a backslash and after a line-ending backslash only, so this
// scan refuses first what TOML refuses anyway there (anything but ASCII
// outside strings and comments, a backslash before such a character), and
// the one spelling it would have taken: such a character right after a
// line-ending backslash.
bool trips_whitespace_test(char32_t c) {
  return (c > 0xA0 && c < 0xA0 + 0x3FA) || (c >= 0xA0 + 63 * 0x3FA && c < 0xFEFF);
}

// The characters outside ASCII that toml++ takes for horizontal white space.
bool toml_white_space(char32_t c) {
  return c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200B) || c == 0x202F ||
         c == 0x205F || c == 0x2060 || c == 0x3000 || c == 0xFEFF;
}

// Keeps just enough state to tell strings, values and headers apart: `open` holds the unclosed
// brackets, and expect_value says that a value comes next. Returns the first refusal in text
// order; other syntax errors pass through for toml++ to report.
std::optional<RecordReadError> outside_ascii(const std::string& s) {
  const std::size_t n = s.size();
  auto refuse = [&](std::size_t at, std::string message) {
    std::size_t end = at + 1;
    while (end < n && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
    return failure(std::move(message) + ", saw '" + s.substr(at, end - at) + "'", ByteRange{at, end}, s);
  };
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  auto ends_value = [&](char c) { return blank(c) || c == ']' || c == '}' || c == ',' || c == '#'; };
  const char* const kGlued = "expected white space or a separator before the string";
  const char* const kAscii = "only ASCII stands outside strings and comments";
  std::vector<char> open;  // '[' an array, 'h' a header's bracket, '{' an inline table
  bool expect_value = false, line_start = true;
  char prev = '\n';
  // prev is taken from wherever the body left i: after a string it is the closing quote, after a
  // comment the newline. The clamp covers a body that ran past the end.
  for (std::size_t i = 0; i < n; prev = s[std::min(i, n - 1)], ++i) {
    const char c = s[i];
    if (c == '#') {
      while (i < n && s[i] != '\n') ++i;
      if (i == n) break;
    }
    if (s[i] == '\n') {
      line_start = true;
      if (open.empty()) expect_value = false;
      continue;
    }
    if (blank(c)) continue;
    if (static_cast<unsigned char>(c) >= 0x80) return refuse(i, kAscii);
    if (expect_value && c != '"' && c != '\'' && c != '[' && c != '{') {
      // A bare value: toml++ reads it ahead up to its end, strings glued to
      // it included.
      std::size_t j = i;
      for (; j < n && !ends_value(s[j]); ++j) {
        if (s[j] == '"' || s[j] == '\'') return refuse(j, kGlued);
        if (static_cast<unsigned char>(s[j]) >= 0x80) return refuse(j, kAscii);
      }
      expect_value = line_start = false;
      // Resumes on the separator, which still has to update the state. In `[]` the run is empty
      // and the same `]` is read again, so expect_value must be cleared first or the loop would
      // not move on.
      i = j - 1;
      continue;
    }
    const bool was_line_start = line_start;
    line_start = false;
    if (c == '"' || c == '\'') {
      if (std::string_view(" \t\r\n=[{,.]}").find(prev) == std::string_view::npos) return refuse(i, kGlued);
      expect_value = false;
      const bool multi = s.compare(i, 3, std::string(3, c)) == 0;
      i += multi ? 3 : 1;
      for (; i < n; ++i) {
        if (!multi && s[i] == '\n') break;
        if (c == '"' && s[i] == '\\') {
          std::size_t j = i + 1;
          if (multi && j < n && blank(s[j])) {
            // toml++ skips white space, its own Unicode white space too, and
            // tests each character up to the first that is none.
            for (;;) {
              std::size_t k = j;
              const char32_t w = j < n ? orvane::next_scalar(s, k) : 0;
              if (trips_whitespace_test(w))
                return refuse(j, "a line-ending backslash is not read before a character outside ASCII; escape it");
              if (!(w < 0x80 ? blank(static_cast<char>(w)) : toml_white_space(w))) break;
              j = k;
            }
            // The increment then lands on the first character after the skipped white space, which
            // may be a closing quote or another backslash.
            i = j - 1;
          } else if (j < n && static_cast<unsigned char>(s[j]) >= 0x80) {
            return refuse(j, "unknown escape sequence");
          } else {
            i = j;
          }
          continue;
        }
        if (s[i] == c && (!multi || s.compare(i, 3, std::string(3, c)) == 0)) {
          if (multi) {
            i += 2;
            while (i + 1 < n && s[i + 1] == c) ++i;
          }
          break;
        }
      }
      continue;
    }
    switch (c) {
      case '=': expect_value = true; break;
      case '[':
        // A bracket opens a header when no value is expected and it stands first on its line
        // outside other brackets, or second in `[[`. Otherwise it opens an array.
        if (!expect_value && (open.empty() ? was_line_start : open.back() == 'h')) {
          open.push_back('h');
        } else {
          open.push_back('[');
          expect_value = true;
        }
        break;
      case '{': open.push_back('{'); expect_value = false; break;
      case ']':
      case '}':
        if (!open.empty()) open.pop_back();
        expect_value = false;
        break;
      case ',': expect_value = !open.empty() && open.back() == '['; break;
      default: expect_value = false;
    }
  }
  return std::nullopt;
}

// The first place where the tree holds what TOML 1.1 does not: a bare key
// with a character outside A-Z a-z 0-9 _ -, or a hexadecimal float.
std::optional<RecordReadError> beyond_toml_1_1(const TomlDocument& doc) {
  std::optional<RecordReadError> first;
  const std::string& text = doc.text();
  // Tables are walked in key order, not in text order, so the whole tree is visited and the
  // failure with the lowest offset wins.
  auto note = [&](std::string message, ByteRange place) {
    if (!first || place.begin < first->place->begin) first = failure(std::move(message), place, text);
  };
  auto walk = [&](auto& self, const toml::node& node) -> void {
    if (const auto* t = node.as_table()) {
      for (auto&& [k, v] : *t) {
        if (k.source().begin.line != 0) {
          const std::size_t at = doc.offset(k.source().begin);
          const bool quoted = at < text.size() && (text[at] == '"' || text[at] == '\'');
          const std::string_view name = k.str();
          // Quoted keys are passed over: they may hold other characters, and their unescaped text
          // would not line up with the source. In a bare key, byte i of the name stands at at + i.
          for (std::size_t i = 0; !quoted && i < name.size(); ++i) {
            const char c = name[i];
            if (is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-') continue;
            std::size_t len = 1;
            while (i + len < name.size() && (static_cast<unsigned char>(name[i + len]) & 0xC0) == 0x80) ++len;
            note("bare keys hold only ASCII letters, digits, '_' and '-', saw '" + std::string(name.substr(i, len)) +
                     "'",
                 ByteRange{at + i, at + i + len});
            break;
          }
        }
        self(self, v);
      }
    } else if (const auto* a = node.as_array()) {
      for (const auto& e : *a) self(self, e);
    } else if (node.is_floating_point() && node.source().begin.line != 0) {
      std::size_t at = doc.offset(node.source().begin);
      if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
      if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X'))
        if (auto place = doc.place(node.source()))
          note("hexadecimal floating-point values are not TOML", *place);
    }
  };
  walk(walk, doc.table());
  return first;
}

}  // namespace

std::optional<NumberLiteral> read_number_literal(std::string_view s) {
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // Equal sizes mean that no sign was removed. Prefixed integers take none, so -0x1F goes on to
  // the decimal path and fails there.
  if (body.size() > 2 && body[0] == '0' && body.size() == s.size()) {
    bool (*ok)(char) = nullptr;
    int base = 0;
    if (body[1] == 'x') ok = hex, base = 16;
    if (body[1] == 'o') ok = oct, base = 8;
    if (body[1] == 'b') ok = bin, base = 2;
    if (ok) {
      auto digits = digit_run(body.substr(2), ok);
      if (!digits) return std::nullopt;
      return integer_literal(false, *digits, base);
    }
  }
  // Decimal: an integer part without leading zeros, then a fraction and an
  // exponent, either or both for a float.
  const std::size_t dot = body.find('.');
  const std::size_t exp = body.find_first_of("eE");
  // npos is the largest size, so the minimum is whichever mark comes first, or npos for an
  // integer. For 12.5e3 it is 2, and the integer part is 12.
  const std::size_t int_end = std::min(dot, exp);
  auto int_part = digit_run(body.substr(0, int_end), dec);
  if (!int_part || (int_part->size() > 1 && (*int_part)[0] == '0')) return std::nullopt;
  if (int_end == std::string_view::npos) return integer_literal(negative, *int_part, 10);
  if (dot != std::string_view::npos) {
    if (exp != std::string_view::npos && exp < dot) return std::nullopt;
    // In 1.25e3 the dot is at 1 and the exponent at 4, which leaves 4 - 1 - 1 = 2 digits of
    // fraction. An empty fraction, as in `1.`, fails in digit_run.
    if (!digit_run(body.substr(dot + 1, exp == std::string_view::npos ? exp : exp - dot - 1), dec))
      return std::nullopt;
  }
  if (exp != std::string_view::npos) {
    std::string_view e = body.substr(exp + 1);
    if (!e.empty() && (e[0] == '+' || e[0] == '-')) e.remove_prefix(1);
    if (!digit_run(e, dec)) return std::nullopt;
  }
  std::string plain;
  for (char c : s)
    if (c != '_') plain.push_back(c);
  NumberLiteral n;
  // The C locale's decimal point, whatever the program's locale.
  static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  n.value = strtod_l(plain.c_str(), nullptr, c_locale);
  // Words such as inf were refused above, so an infinity here means overflow: 1e400 is a
  // FloatOverflow.
  n.kind = std::isinf(n.value) ? NumberLiteral::Kind::FloatOverflow : NumberLiteral::Kind::Float;
  return n;
}

// line_starts_ reads the member text_, which is declared, and so initialized, before it; the
// parameter has been moved from by then. The keys of literals must be byte offsets into this text.
TomlDocument::TomlDocument(std::string text, toml::table table, std::map<std::size_t, NumberLiteral> literals)
    : text_(std::move(text)), table_(std::move(table)), literals_(std::move(literals)),
      line_starts_(line_starts_of(text_)) {}

std::size_t TomlDocument::offset(const toml::source_position& pos) const {
  return offset_in(text_, line_starts_, pos);
}

std::optional<ByteRange> TomlDocument::place(const toml::source_region& region) const {
  if (region.begin.line == 0) return std::nullopt;
  const std::size_t begin = offset(region.begin);
  // A region without an end becomes an empty range at its start, and end never falls below begin.
  const std::size_t end = region.end.line == 0 ? begin : std::max(begin, offset(region.end));
  return ByteRange{begin, end};
}

std::optional<ByteRange> TomlDocument::place(const toml::node& node) const {
  auto range = place(node.source());
  if (const NumberLiteral* lit = literal(node); lit && range) range->end = range->begin + lit->width;
  return range;
}

const NumberLiteral* TomlDocument::literal(const toml::node& node) const {
  // A stored literal stands in the tree as the integer 0, even if it was a float. Nodes without a
  // place would all map to offset 0 and could match a wrong entry.
  if (literals_.empty() || !node.is_integer() || node.source().begin.line == 0) return nullptr;
  auto it = literals_.find(offset(node.source().begin));
  return it == literals_.end() ? nullptr : &it->second;
}

orvane::Result<TomlDocument, RecordReadError> parse_toml_document(std::string text) {
  try {
    if (text.size() > kMaxConfigBytes)
      return failure("the text is larger than " + std::to_string(kMaxConfigBytes) +
                         " bytes, the most a configuration may hold",
                     std::nullopt, text);
    if (auto at = too_deep_at(text, kMaxConfigDepth))
      return failure("tables and arrays nest deeper than " + std::to_string(kMaxConfigDepth) + " levels",
                     ByteRange{*at, *at + 1}, text);
    if (auto refused = outside_ascii(text)) return std::move(*refused);
    // Good for both text and work: a literal holds no newline and its replacement has the same
    // length, so lines start at the same bytes.
    const auto starts = line_starts_of(text);
    std::string work = text;
    std::map<std::size_t, NumberLiteral> literals;
    // Each literal toml++ refuses is read here and its place blanked to a
    // same-width 0, so the columns of everything else stay as they are.
    for (;;) {
      // Each round returns or stores one more literal, and at most 256 are stored, so there are at
      // most 257 parses.
      toml::parse_result parsed = toml::parse(std::string_view(work));
      if (parsed) {
        TomlDocument doc(std::move(text), std::move(parsed).table(), std::move(literals));
        if (auto refused = beyond_toml_1_1(doc)) return std::move(*refused);
        return doc;
      }
      const toml::parse_error& err = parsed.error();
      const std::string_view message = err.description();
      const std::size_t at = std::min(offset_in(work, starts, err.source().begin), work.size());
      if (is_number_refusal(message) && literals.size() < 256) {
        std::size_t anchor = at;
        // When the reported position is not on a literal, for instance on the newline after it,
        // the byte before is tried.
        if (anchor >= work.size() || !is_literal_char(work[anchor])) anchor = anchor > 0 ? anchor - 1 : anchor;
        if (anchor < work.size() && is_literal_char(work[anchor])) {
          std::size_t b = anchor, e = anchor;
          while (b > 0 && is_literal_char(work[b - 1])) --b;
          while (e < work.size() && is_literal_char(work[e])) ++e;
          // A placeholder toml++ still refuses is not the literal's fault.
          auto n = literals.count(b) ? std::nullopt : read_number_literal(std::string_view(work).substr(b, e - b));
          if (n) {
            n->width = e - b;
            literals.emplace(b, std::move(*n));
            // 18446744073709551616 is 20 bytes wide and becomes a 0 and 19 spaces. Without the
            // padding, later columns would point at the wrong bytes.
            work.replace(b, e - b, "0" + std::string(e - b - 1, ' '));
            continue;
          }
        }
      }
      std::string said = message.find("cannot redefine existing") != std::string_view::npos
                             ? std::string("duplicate key")
                             : std::string(message);
      const std::size_t end = err.source().end.line == 0 ? at : std::max(at, offset_in(work, starts, err.source().end));
      return failure(std::move(said), ByteRange{at, end}, text);
    }
  } catch (const std::exception& e) {
    return failure(std::string("the text could not be read: ") + e.what(), std::nullopt, text);
  }
}

}  // namespace qor_stavel
