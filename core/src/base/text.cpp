/*
 * Decodes, checks and reshapes UTF-8 text, splits it into words, lines, path pieces and tokens,
 * and pulls strings out of JSON values. utf8_sequence alone judges whether bytes are well formed.
 * next_scalar builds on it for the loops that walk text, and moves forward even over malformed
 * bytes, so those loops end on any input. Trimming and word splitting walk with next_scalar, and
 * the word-based parsers start from text_words. No state is kept between calls, and returned
 * string_views point into the caller's text, which must outlive them.
 */
#include "base/text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace orvane {

bool is_white_space(char32_t c) {
  // The range stops at 0x200A, so the zero width space U+200B does not count as white space.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Judges the sequence starting at byte i, which must be below s.size(). A good one gives its
// length of 1 to 4. A bad one gives length 0 and the number of bytes to skip as one fault; the
// third value marks a byte that can't start a sequence, the fourth a text that ends inside one.
Utf8Sequence utf8_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {1, 0, false, false};
  std::size_t n;
  // Bounds for the second byte, narrowed for four lead bytes: E0 and F0 would otherwise admit
  // overlong forms, ED the surrogates, and F4 values above 0x10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) n = 3, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) n = 3;
  else if (c == 0xED) n = 3, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF) n = 3;
  else if (c == 0xF0) n = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) n = 4, hi = 0x8F;
  else return {0, 1, true, false};
  for (std::size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) return {0, k, false, true};
    unsigned char x = b(i + k);
    // The offending byte is not counted in k, since it may start a sequence itself: E2 82 41 gives
    // 2, and the 41 is read next as 'A'.
    if (k == 1 ? (x < lo || x > hi) : (x < 0x80 || x > 0xBF)) return {0, k, false, false};
  }
  return {n, 0, false, false};
}

std::size_t utf8_sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
  const Utf8Sequence q = utf8_sequence(s, i);
  if (q.length == 0) bad = q.bad;
  return q.length;
}

// Reads the scalar at i and moves i past it; i must be below s.size(). A malformed sequence yields
// U+FFFD and moves a single byte, not the whole bad run.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  std::size_t bad = 0;
  const std::size_t n = utf8_sequence_at(s, i, bad);
  if (n == 0) {
    ++i;
    return 0xFFFD;
  }
  // The lead byte's payload bits, then six from each continuation byte.
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  // The mask is picked by sequence length. E2 82 AC has length 3: E2 & 0x0F is 0x2, adding 82
  // makes 0x82, and adding AC makes 0x20AC.
  char32_t cp = static_cast<unsigned char>(s[i]) & kLeadMask[n];
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

// Each bad run becomes one U+FFFD, so E2 82 41 turns into two characters, where scalar_count finds
// three in the same bytes.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad = 0;
    std::size_t n = utf8_sequence_at(bytes, i, bad);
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
    std::size_t n = utf8_sequence_at(bytes, i, bad);
    // The offset counts from 0 and names the start of the first bad sequence, not the byte that
    // broke it.
    if (n == 0) return "invalid UTF-8 sequence at byte " + std::to_string(i);
    i += n;
  }
  return std::nullopt;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// c must be a scalar value up to 0x10FFFF; nothing here checks it. 0xE9 takes the two-byte form:
// 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next_scalar(s, i);
  return n;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t before = i;
    char32_t c = next_scalar(s, i);
    // U+FFFD written out takes three bytes; one byte means it was made up.
    if (c == 0xFFFD && i - before == 1) return false;
  }
  return true;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t j = start;
    if (!is_white_space(next_scalar(s, j))) break;
    start = j;
  }
  // The end is found by scanning forward, as next_scalar can't step back: it is moved past each
  // scalar that isn't white space. Text that is all white space leaves end at start, giving an
  // empty view.
  std::size_t end = start;
  for (std::size_t i = start; i < s.size();) {
    char32_t c = next_scalar(s, i);
    if (!is_white_space(c)) end = i;
  }
  return s.substr(start, end - start);
}

bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

std::vector<std::string_view> text_words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    char32_t c = next_scalar(s, i);
    if (is_white_space(c)) {
      // Nothing lies between two adjacent white space scalars, so no empty word is made.
      if (at > start) out.push_back(s.substr(start, at - start));
      start = i;
    }
  }
  if (s.size() > start) out.push_back(s.substr(start));
  return out;
}

// Splits at '\n' and drops one '\r' before it. Empty lines are kept, but a final newline opens no
// further line: "a\r\n\nb\n" gives "a", "" and "b". A last line without a newline keeps its '\r'.
std::vector<std::string_view> text_lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      break;
    }
    std::string_view line = s.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = nl + 1;
  }
  return out;
}

std::vector<std::string_view> path_pieces(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    // Leading, trailing and doubled slashes make no pieces: "/a//b/" gives "a" and "b".
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<std::string_view> address_path_pieces(std::string_view text) {
  std::string_view path = text;
  if (std::size_t scheme = text.find("://"); scheme != std::string_view::npos) {
    // The search starts after "://", whose own slashes would otherwise be taken for the start of
    // the path.
    std::size_t slash = text.find('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  }
  return path_pieces(path.substr(0, path.find_first_of("?#")));
}

std::vector<std::pair<std::string, std::string>> parse_key_value_words(std::string_view s) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto w : text_words(s)) {
    // Only the first '=' splits, so "a=b=c" gives "a" and "b=c". Repeated keys stay, in the order
    // given.
    std::size_t eq = w.find('=');
    if (eq == std::string_view::npos) continue;
    out.emplace_back(std::string(w.substr(0, eq)), std::string(w.substr(eq + 1)));
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

namespace {
// Scalars first, first + step, ... up to last, each lowered by adding delta. Runs must be sorted
// by first for the binary search in lower_scalar, and step must not be 0.
struct LowerRun {
  char32_t first, last;
  std::int32_t delta;
  std::uint8_t step;
};
constexpr LowerRun kLowerRuns[] = {
#include "base/lower_table.inc"
};
}  // namespace

char32_t lower_scalar(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  const auto* end = std::end(kLowerRuns);
  // The last run that starts at or before c.
  const auto* r = std::upper_bound(std::begin(kLowerRuns), end, c,
                                   [](char32_t x, const LowerRun& run) { return x < run.first; });
  if (r == std::begin(kLowerRuns)) return c;
  --r;
  // With first 0x100, step 2 and delta 1, 0x102 becomes 0x103, while 0x103 lies at an odd offset
  // and stays as it is.
  if (c > r->last || (c - r->first) % r->step != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + r->delta);
}

std::string lower_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {  // the common case, without decoding
      out.push_back((b >= 'A' && b <= 'Z') ? static_cast<char>(b + 0x20) : static_cast<char>(b));
      ++i;
      continue;
    }
    const std::size_t start = i;
    const char32_t c = next_scalar(s, i);
    const char32_t l = lower_scalar(c);
    // Encoding c again would turn one malformed byte into the three bytes of U+FFFD.
    if (l == c)
      out.append(s.substr(start, i - start));  // malformed bytes pass through untouched
    else
      append_utf8(out, l);
  }
  return out;
}

bool is_word_scalar(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA;
  if (c == 0xD7 || c == 0xF7) return false;
  // Of the white space that gets this far, only U+1680 lies outside the ranges below.
  if (is_white_space(c)) return false;
  // General punctuation, symbols, arrows, box drawing, dingbats, CJK
  // punctuation and the replacement character.
  if ((c >= 0x2000 && c <= 0x2BFF) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE30 && c <= 0xFE4F) ||
      (c >= 0xFFF0 && c <= 0xFFFF))
    return false;
  // Whatever was not ruled out counts as a word scalar, including everything above 0xFFFF, such as
  // emoji.
  return true;
}

// "Foo \t Bar.." becomes "foo bar": white space runs shrink to one space, and full stops are
// dropped only at the very end.
std::string normalized_words(std::string_view s) {
  std::string joined;
  for (std::string_view w : text_words(s)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(w);
  }
  while (!joined.empty() && joined.back() == '.') joined.pop_back();
  return lower_text(joined);
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Splits at white space and commas alike and skips empty pieces: "A,b,, C" gives "a", "b" and "c".
// Only ASCII letters are lowered.
std::vector<std::string> lowercase_list_words(std::string_view s) {
  std::vector<std::string> out;
  for (auto w : text_words(s)) {
    std::size_t start = 0;
    for (;;) {
      std::size_t comma = w.find(',', start);
      auto piece = w.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      if (!piece.empty()) out.push_back(ascii_lower(piece));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  return out;
}

namespace {
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Accepts exactly one dash, with 1 to 8 characters before it, at least one a letter, and 3 or more
// after it. "AB-123" passes; "12-345", "A-12" and "A-B-123" do not.
bool is_code_token(std::string_view t) {
  std::size_t dash = t.find('-');
  if (dash == std::string_view::npos || dash < 1 || dash > 8) return false;
  std::string_view code = t.substr(dash + 1);
  if (code.size() < 3 || code.find('-') != std::string_view::npos) return false;
  for (std::size_t i = 0; i < dash; ++i)
    if (ascii_alpha(t[i])) return true;
  return false;
}
}  // namespace

std::vector<std::string> id_tokens(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && !(ascii_alnum(s[i]) || s[i] == '-')) ++i;
    std::size_t start = i;
    while (i < s.size() && (ascii_alnum(s[i]) || s[i] == '-')) ++i;
    // Outer dashes go before the test, as they would count towards its single dash: "--AB-123-"
    // yields "AB-123".
    std::string_view piece = s.substr(start, i - start);
    while (!piece.empty() && piece.front() == '-') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == '-') piece.remove_suffix(1);
    if (!piece.empty() && is_code_token(piece)) out.emplace_back(piece);
  }
  return out;
}

std::vector<std::string> json_texts(const json::Array& list) {
  std::vector<std::string> out;
  for (const auto& v : list)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

std::vector<std::pair<std::string, std::string>> non_blank_text_members(const json::Value& object) {
  std::vector<std::pair<std::string, std::string>> out;
  // Comes first because get_ref needs the value to hold an object.
  if (!object.is_object()) return out;
  for (const auto& [k, v] : object.get_ref<const json::Object&>())
    if (v.is_string() && !is_blank(v.get_ref<const std::string&>())) out.emplace_back(k, v.get<std::string>());
  return out;
}

// Joins the "properties" arrays of all entries into one list, in order; entries without such an
// array are skipped.
std::vector<json::Value> flag_filter_properties(const json::Array& list) {
  std::vector<json::Value> out;
  for (const auto& v : list) {
    if (!v.is_object()) continue;
    auto it = v.find("properties");
    if (it == v.end() || !it->is_array()) continue;
    for (const auto& p : it->get_ref<const json::Array&>()) out.push_back(p);
  }
  return out;
}

std::vector<std::string> posthog_texts(const std::optional<json::Array>& list) {
  std::vector<std::string> out;
  if (!list) return out;
  for (const auto& v : *list) {
    if (!v.is_object()) continue;
    auto it = v.find("posthog");
    if (it != v.end() && it->is_string()) out.push_back(it->get<std::string>());
  }
  return out;
}

std::optional<std::string> is_journal_file(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!valid_utf8(name)) return std::nullopt;
  std::size_t dot = name.rfind('.');
  // A dot at the front starts a hidden file's name, not an extension, so ".jsonl" alone is
  // refused.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  if (name.substr(dot + 1) != "jsonl") return std::nullopt;
  return std::string(path);
}

// Counts scalars, not bytes, so the cut never splits a well-formed sequence; a text shorter than n
// comes back whole.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) next_scalar(s, i);
  return std::string(s.substr(0, i));
}

}  // namespace orvane
