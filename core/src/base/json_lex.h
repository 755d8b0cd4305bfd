// The scanner shared by the JSON parsers and the fact-line reader. Internal
// to the JSON layer: other modules use json.h and json_read.h.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "base/json.h"
#include "base/text.h"

namespace orvane::json {

// Shared by the scanning steps and the parsers built on them, so that each way of reading reports
// the same end of text in the same words.
inline constexpr const char* kEofValue = "EOF while parsing a value";
inline constexpr const char* kEofString = "EOF while parsing a string";
inline constexpr const char* kEofList = "EOF while parsing a list";
inline constexpr const char* kEofObject = "EOF while parsing an object";

// A cursor over text it does not own: the text must outlive the Lexer, which keeps only pointers
// into it. A step that fails stores its message with the position and returns false or -1; the
// caller must then stop, because neither p_ nor depth_ is put back. peek() does not check for the
// end, so at_end() has to be asked first. Parsers derive from this class or combine its steps.
class Lexer {
 public:
  explicit Lexer(std::string_view text)
      : b_(text.data()), p_(text.data()), e_(text.data() + text.size()), line_start_(text.data()) {}

  bool at_end() const { return p_ == e_; }
  char peek() const { return *p_; }
  const std::string& message() const { return msg_; }

  // Position after the bytes consumed up to q (serde's convention: the
  // column is the count of bytes since the last line feed).
  Pos pos_of(const char* q) const {
    return {line_, static_cast<std::uint32_t>(q - line_start_)};
  }

  void skip_ws() {
    while (p_ != e_) {
      char c = *p_;
      if (c == ' ' || c == '\t' || c == '\r') {
        ++p_;
      } else if (c == '\n') {
        ++p_;
        // Lines are counted here alone, which is enough because a raw line feed inside a string is
        // an error.
        ++line_;
        line_start_ = p_;
      } else {
        break;
      }
    }
  }

  // Returns false so that a caller can report and leave in one return statement.
  bool fail_at(const char* q, std::string_view msg) {
    msg_.assign(msg);
    msg_ += at(pos_of(q));
    return false;
  }
  // fail_here counts the bytes consumed, fail_peek also the byte at p_ that was looked at but not
  // taken. In "[1 x" with p_ at the x, they tell columns 3 and 4.
  bool fail_here(std::string_view msg) { return fail_at(p_, msg); }
  bool fail_peek(std::string_view msg) { return fail_at(p_ + 1, msg); }

  // Bounds the recursion of the value readers: 128 nested lists and objects pass, the 129th fails.
  // A success must be paired with leave() once the container is closed.
  bool enter() {
    if (++depth_ > kMaxDepth) return fail_peek("recursion limit exceeded");
    return true;
  }
  void leave() { --depth_; }

  // After "[": 1 when an element follows, 0 for the empty list, -1 on error.
  int list_open() {
    skip_ws();
    // The comma operator stores the message first and then yields the -1.
    if (at_end()) return fail_here(kEofList), -1;
    if (peek() != ']') return 1;
    ++p_;
    return 0;
  }

  // After a list element: 1 for another element, 0 at the end, -1 on error.
  int list_sep() {
    skip_ws();
    if (at_end()) return fail_here(kEofList), -1;
    char c = peek();
    if (c == ',') {
      ++p_;
      skip_ws();
      // When the text ends after the comma, 1 is returned all the same and the reader of the next
      // element reports kEofValue.
      if (!at_end() && peek() == ']') return fail_peek("trailing comma"), -1;
      return 1;
    }
    if (c == ']') {
      ++p_;
      return 0;
    }
    return fail_peek("expected `,` or `]`"), -1;
  }

  // After "{": 1 when a member follows, 0 for the empty object, -1 on error.
  int object_open() {
    skip_ws();
    if (at_end()) return fail_here(kEofObject), -1;
    if (peek() != '}') return 1;
    ++p_;
    return 0;
  }

  // Reads the key and its colon, leaving p_ just past the ":".
  bool object_key(std::string& key) {
    skip_ws();
    if (at_end()) return fail_here(kEofObject);
    if (peek() != '"') return fail_peek("key must be a string");
    // string() appends, and value() and skip_value() reuse one string for all keys of an object.
    key.clear();
    if (!string(key)) return false;
    // Taken before white space is skipped, so it is the column of the closing quote.
    key_end_ = pos_of(p_);
    skip_ws();
    if (at_end()) return fail_here(kEofObject);
    if (peek() != ':') return fail_peek("expected `:`");
    ++p_;
    return true;
  }

  int object_sep() {
    skip_ws();
    if (at_end()) return fail_here(kEofObject), -1;
    char c = peek();
    if (c == ',') {
      ++p_;
      skip_ws();
      // After a comma a member must follow.
      if (at_end()) return fail_here(kEofValue), -1;
      if (peek() == '}') return fail_peek("trailing comma"), -1;
      return 1;
    }
    if (c == '}') {
      ++p_;
      return 0;
    }
    return fail_peek("expected `,` or `}`"), -1;
  }

  // To be called after the outermost value: without it, "1 2" would pass as 1.
  bool finish() {
    skip_ws();
    if (!at_end()) return fail_peek("trailing characters");
    return true;
  }

  // A scalar at the current (non-blank) position.
  bool scalar(Value& out) {
    // Reads a byte without asking for the end, so the caller must have skipped white space and
    // checked at_end().
    switch (peek()) {
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't':
        if (!ident("true")) return false;
        out = true;
        return true;
      case 'f':
        if (!ident("false")) return false;
        out = false;
        return true;
      case 'n':
        if (!ident("null")) return false;
        out = nullptr;
        return true;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(out);
        return fail_peek("expected value");
    }
  }

  // Descends once per nested list or object and builds in place: out is made an empty container
  // and its parts are read straight into their slots. After a failure out may be half filled.
  bool value(Value& out) {
    skip_ws();
    if (at_end()) return fail_here(kEofValue);
    char c = peek();
    if (c == '[') {
      if (!enter()) return false;
      ++p_;
      out = Value::array();
      auto& arr = out.get_ref<Array&>();
      for (int more = list_open(); more != 0; more = list_sep()) {
        if (more < 0) return false;
        arr.emplace_back();
        if (!value(arr.back())) return false;
      }
      leave();
      return true;
    }
    if (c == '{') {
      if (!enter()) return false;
      ++p_;
      out = Value::object();
      auto& obj = out.get_ref<Object&>();
      std::string key;
      for (int more = object_open(); more != 0; more = object_sep()) {
        if (more < 0 || !object_key(key)) return false;
        // A repeated key finds its earlier value here; the reset clears it, so the later one wins.
        // References into a std::map stay valid while nested values are read.
        Value& slot = obj[key];
        slot = Value();
        if (!value(slot)) return false;
      }
      leave();
      return true;
    }
    return scalar(out);
  }

  // Skips a whole value of any kind, checking it as the parsers do.
  bool skip_value() {
    skip_ws();
    if (at_end()) return fail_here(kEofValue);
    char c = peek();
    if (c == '[') {
      if (!enter()) return false;
      ++p_;
      for (int more = list_open(); more != 0; more = list_sep())
        if (more < 0 || !skip_value()) return false;
      leave();
      return true;
    }
    if (c == '{') {
      if (!enter()) return false;
      ++p_;
      std::string key;
      for (int more = object_open(); more != 0; more = object_sep())
        if (more < 0 || !object_key(key) || !skip_value()) return false;
      leave();
      return true;
    }
    // Scalars are converted in full and dropped, so bad escapes and numbers out of range fail just
    // as in value().
    Value ignored;
    return scalar(ignored);
  }

  // A string at '"'; appends its decoded text to out.
  bool string(std::string& out) {
    ++p_;
    for (;;) {
      // Printable ASCII is copied in stretches. The inner loop stops at a quote, a backslash, a
      // control character, a byte from 0x80 up or the end, which are then handled one by one.
      const char* run = p_;
      while (p_ != e_) {
        unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      out.append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == e_) return fail_here(kEofString);
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) {
        // Stepping past the character makes the reported column include it.
        ++p_;
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c >= 0x80) {
        if (!utf8(out)) return false;
        continue;
      }
      // Escape.
      ++p_;
      if (p_ == e_) return fail_here(kEofString);
      char x = *p_++;
      switch (x) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t n1;
          if (!hex4(n1)) return false;
          std::uint32_t cp = n1;
          // A low half cannot come first. A high half must be followed at once by an escaped low
          // half, since the two together make one scalar.
          if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
          if (n1 >= 0xD800 && n1 <= 0xDBFF) {
            if (p_ == e_) return fail_here(kEofString);
            if (*p_ != '\\') return fail_peek("unexpected end of hex escape");
            ++p_;
            if (p_ == e_) return fail_here(kEofString);
            if (*p_ != 'u') return fail_peek("unexpected end of hex escape");
            ++p_;
            std::uint32_t n2;
            if (!hex4(n2)) return false;
            if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
            cp = 0x10000 + ((n1 - 0xD800) << 10) + (n2 - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: return fail_here("invalid escape");
      }
    }
  }

  // Checks the JSON grammar while gathering the integer digits in sig. A fraction, an exponent or
  // an integer too large for 64 bits sends the text from start to p_ through to_double instead.
  bool number(Value& out) {
    const char* start = p_;
    bool neg = false;
    if (*p_ == '-') {
      neg = true;
      ++p_;
      if (at_end()) return fail_here(kEofValue);
    }
    std::uint64_t sig = 0;
    bool overflow = false;
    char c = peek();
    if (c == '0') {
      ++p_;
      // No digit may follow a leading zero: "01" is refused, "0" and "0.5" pass.
      if (!at_end() && digit(peek())) return fail_peek("invalid number");
    } else if (c >= '1' && c <= '9') {
      while (!at_end() && digit(peek())) {
        unsigned d = static_cast<unsigned>(peek() - '0');
        // Tested before multiplying, so sig itself does not wrap. 18446744073709551615 still fits;
        // a last digit of 6 sets overflow and the number becomes a float.
        if (sig > (UINT64_MAX - d) / 10) overflow = true;
        if (!overflow) sig = sig * 10 + d;
        ++p_;
      }
    } else {
      return fail_peek("invalid number");
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      ++p_;
      if (at_end()) return fail_here(kEofValue);
      if (!digit(peek())) return fail_peek("invalid number");
      while (!at_end() && digit(peek())) ++p_;
      is_float = true;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++p_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++p_;
      if (at_end()) return fail_here(kEofValue);
      if (!digit(peek())) return fail_peek("invalid number");
      while (!at_end() && digit(peek())) ++p_;
      is_float = true;
    }
    if (!is_float && !overflow) {
      if (!neg) {
        out = static_cast<Value::number_unsigned_t>(sig);
        return true;
      }
      if (sig == 0) {
        out = -0.0;  // "-0" has no integer form
        return true;
      }
      // The negative range reaches one further than the positive: -9223372036854775808 has a
      // magnitude of INT64_MAX + 1. 0 - sig wraps to the matching bit pattern; anything lower
      // becomes a float.
      if (sig <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        out = static_cast<Value::number_integer_t>(0 - sig);
        return true;
      }
    }
    double d;
    if (!to_double(start, p_, d)) return fail_here("number out of range");
    out = d;
    return true;
  }

 protected:
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool ident(const char* word) {
    for (const char* w = word; *w; ++w) {
      if (at_end()) return fail_here(kEofValue);
      // The byte is consumed before it is compared, so the column counts the wrong one too: "trux"
      // fails at column 4.
      if (*p_++ != *w) return fail_here("expected ident");
    }
    return true;
  }

  // Takes exactly four digits of either case: "00e9" gives 14 * 16 + 9 = 0xE9.
  bool hex4(std::uint32_t& n) {
    n = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail_here(kEofString);
      char c = *p_++;
      unsigned v;
      if (c >= '0' && c <= '9') v = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v = static_cast<unsigned>(c - 'A' + 10);
      else return fail_here("invalid escape");
      n = n * 16 + v;
    }
    return true;
  }

  // One UTF-8 sequence inside a string, checked. A bad byte is told just
  // past it; a sequence the text ends inside of, at the end.
  bool utf8(std::string& out) {
    const Utf8Sequence q = utf8_sequence(std::string_view(p_, static_cast<std::size_t>(e_ - p_)), 0);
    if (q.length > 0) {
      out.append(p_, q.length);
      p_ += q.length;
      return true;
    }
    // The text stops inside a sequence, so this is told as an unfinished string, not as a bad
    // character.
    if (q.cut) {
      p_ = e_;
      return fail_here(kEofString);
    }
    p_ += q.bad_lead ? 1 : q.bad + 1;
    return fail_here("invalid unicode code point");
  }

  // Text of a checked number to double; false when it overflows.
  static bool to_double(const char* b, const char* e, double& d) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    auto r = std::from_chars(b, e, d);
    // On a range error from_chars leaves d untouched, so the code below has to set it or refuse.
    if (r.ec == std::errc()) return true;
    // from_chars reports underflow and overflow alike: a tiny value reads as zero.
    bool negexp = false, digits_before_point = 0;
    int int_digits = 0;
    for (const char* q = b; q != e; ++q) {
      if (*q == 'e' || *q == 'E') {
        negexp = q + 1 != e && q[1] == '-';
        break;
      }
      if (*q == '.') digits_before_point = 1;
      if (!digits_before_point && digit(*q)) ++int_digits;
    }
    bool has_exp = false;
    for (const char* q = b; q != e; ++q) has_exp |= (*q == 'e' || *q == 'E');
    // With an exponent its sign decides: 1e-400 reads as zero, 1e400 is refused. Without one, a
    // number with a single integer digit is below 10 and cannot be too large, so it must be too
    // small.
    bool tiny = has_exp ? negexp : int_digits <= 1;
    if (!tiny) return false;
    d = *b == '-' ? -0.0 : 0.0;
    return true;
#else
    // strtod needs a terminating zero, which the scanned text does not have at this place.
    std::string s(b, e);
    char* end = nullptr;
    d = std::strtod(s.c_str(), &end);
    // Overflow comes back as plus or minus HUGE_VAL. Underflow gives zero or a tiny value and is
    // accepted.
    return d != HUGE_VAL && d != -HUGE_VAL;
#endif
  }

  const char* b_;
  const char* p_;
  const char* e_;
  // First byte of the current line; columns are distances from it.
  const char* line_start_;
  std::uint32_t line_ = 1;
  int depth_ = 0;
  // End of the latest key read, overwritten by the next one at any depth.
  Pos key_end_;
  std::string msg_;
};

}  // namespace orvane::json
