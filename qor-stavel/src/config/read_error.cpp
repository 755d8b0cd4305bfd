/*
 * Turns a read failure into the text a person sees: the source line with carets under the fault,
 * or the message with its key path when there is no place or no source. The display finds the line
 * around the place, scans the text from its start for strings to mask, then builds the shown line
 * together with a map from source bytes to shown characters. The carets are set from that map,
 * while the column number counts characters of the unmasked source. No state is kept between
 * calls.
 */
#include "config/read_error.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"

namespace qor_stavel {

namespace {

// Matches anywhere in the key and in any case, so `queue_token` and `Tokens` both count. The cast
// keeps negative char values away from tolower, which is undefined for them.
bool holds_token(std::string_view key) {
  std::string lower(key);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("token") != std::string::npos;
}

// The contents of the strings given to a key that holds "token", found by a
// light scan of the text up to `upto`: enough to keep a secret written there
// by mistake out of what the display shows.
std::vector<ByteRange> secret_strings(std::string_view s, std::size_t upto) {
  std::vector<ByteRange> out;
  std::vector<char> stack;
  bool expect_key = true;
  std::string key, value_key;
  // The scan starts at byte 0 even for a late line, because a multi-line string or an array opened
  // earlier decides how that line reads.
  const std::size_t n = std::min(s.size(), upto);
  std::size_t i = 0;
  while (i < n) {
    const char c = s[i];
    if (c == '"' || c == '\'') {
      const bool multi = s.compare(i, 3, std::string(3, c)) == 0;
      const std::size_t open = i + (multi ? 3 : 1);
      std::size_t j = open;
      // Runs to the end of the text and not to `upto`, so a string opened before the limit is
      // followed to its closing quotes.
      while (j < s.size()) {
        if (c == '"' && s[j] == '\\') {
          j += 2;
          continue;
        }
        if (!multi && s[j] == '\n') break;
        if (s[j] == c && (!multi || s.compare(j, 3, std::string(3, c)) == 0)) break;
        ++j;
      }
      // An escape step can carry j past the end: a backslash as the last byte adds 2 where one
      // byte is left.
      const std::size_t close = std::min(j, s.size());
      if (expect_key)
        key = std::string(s.substr(open, close - open));
      else if (holds_token(value_key))
        out.push_back({open, close});
      // A one-line string without a closing quote stops on its line feed, which is left for the
      // switch so that the key state is still reset there.
      i = close + (close < s.size() && s[close] != '\n' ? (multi ? 3 : 1) : 0);
      continue;
    }
    switch (c) {
      case '#':
        while (i < n && s[i] != '\n') ++i;
        continue;
      case '\n':
        if (stack.empty()) {
          expect_key = true;
          key.clear();
          value_key.clear();
        }
        break;
      case '=':
        value_key = key;
        expect_key = false;
        break;
      // For `bridge.queue_token` the first part is dropped, so the key tested later is
      // `queue_token`.
      case '.':
        if (expect_key) key.clear();
        break;
      case '[':
        if (stack.empty() && expect_key) {  // a table header
          while (i < n && s[i] != '\n') ++i;
          continue;
        }
        stack.push_back('[');
        break;
      case '{':
        stack.push_back('{');
        expect_key = true;
        key.clear();
        break;
      case ']':
      case '}':
        if (!stack.empty()) stack.pop_back();
        break;
      // A comma in an array leaves value_key alone, so both strings of `tokens = ["a", "b"]` are
      // recorded; in an inline table it starts a new key.
      case ',':
        if (!stack.empty() && stack.back() == '{') {
          expect_key = true;
          key.clear();
        }
        break;
      default:
        if (expect_key && c != ' ' && c != '\t') key.push_back(c);
    }
    ++i;
  }
  return out;
}

// Tab is let through; a line feed is not, so a message cannot spread over several lines of the
// display.
bool is_control(char32_t c) { return (c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F); }

// Text from the file on its way out: controls and stray bytes as U+FFFD.
std::string shown_text(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = orvane::next_scalar(text, i);
    orvane::append_utf8(out, is_control(c) ? 0xFFFD : c);
  }
  return out;
}

}  // namespace

std::string RecordReadError::display() const {
  std::string out;
  if (!place || !source) {
    out = shown_text(message) + "\n";
    if (!key_path.empty()) {
      out += "in `";
      for (std::size_t i = 0; i < key_path.size(); ++i) out += (i ? "." : "") + shown_text(key_path[i]);
      out += "`\n";
    }
    return out;
  }
  const std::string_view s = *source;
  const std::size_t at = std::min(place->begin, s.size());
  const std::size_t line_begin = at == 0 ? 0 : s.rfind('\n', at - 1) + 1;  // npos + 1 == 0
  std::size_t line_end = std::min(s.find('\n', at), s.size());
  if (line_end > line_begin && s[line_end - 1] == '\r') --line_end;
  const std::size_t line_no = static_cast<std::size_t>(std::count(s.begin(), s.begin() + line_begin, '\n')) + 1;
  const std::size_t column = orvane::scalar_count(s.substr(line_begin, at - line_begin)) + 1;

  // The line as shown, and where each of its bytes lands in it (in
  // characters), so the carets stand under the place whatever was masked.
  const auto secrets = secret_strings(s, line_end);
  std::string shown;
  // One entry more than the line has bytes, so a place that ends at the end of the line has an
  // entry too.
  std::vector<std::size_t> shown_at(line_end - line_begin + 1, 0);
  std::size_t chars = 0;
  for (std::size_t i = line_begin; i < line_end;) {
    const auto secret = std::find_if(secrets.begin(), secrets.end(),
                                     [&](const ByteRange& r) { return i >= r.begin && i < r.end; });
    if (secret != secrets.end()) {
      const std::size_t stop = std::min(secret->end, line_end);
      for (std::size_t j = i; j < stop; ++j) shown_at[j - line_begin] = chars;
      shown += "\xE2\x80\xA6";
      ++chars;
      i = stop;
      continue;
    }
    const std::size_t from = i;
    char32_t c = orvane::next_scalar(s, i);
    if (is_control(c)) c = 0xFFFD;
    for (std::size_t j = from; j < i; ++j) shown_at[j - line_begin] = chars;
    orvane::append_utf8(shown, c);
    ++chars;
  }
  shown_at[line_end - line_begin] = chars;
  // With `token = "abc" x` and the fault at `x`, the column is 15 but the masked line has 12
  // characters before it, so first is 12. The clamp covers a place on the line feed after a
  // carriage return, one byte past line_end.
  const std::size_t first = shown_at[at - line_begin > line_end - line_begin ? line_end - line_begin : at - line_begin];
  const std::size_t last = shown_at[std::min(std::max(place->end, at), line_end) - line_begin];
  // An empty place still gets one caret; a place running over several lines is underlined to the
  // end of its first line.
  const std::size_t carets = std::max<std::size_t>(1, last > first ? last - first : 0);

  const std::string number = std::to_string(line_no);
  const std::string gutter(number.size() + 1, ' ');
  out += "TOML parse error at line " + number + ", column " + std::to_string(column) + "\n";
  out += gutter + "|\n";
  out += number + " | " + shown + "\n";
  out += gutter + "|" + std::string(first + 1, ' ') + std::string(carets, '^') + "\n";
  out += shown_text(message) + "\n";
  return out;
}

}  // namespace qor_stavel
