/*
 * Writes, compares and parses JSON values, with nlohmann's type as the storage. The value writers
 * recurse through write_value, which leaves strings to write_string and floats to write_float;
 * both float layouts take their digits from shortest_digits. parse and parse_doc run a new scanner
 * over the whole text: one value is read, then finish() refuses anything but white space after it,
 * and the scanner's message becomes the JsonError. valid() tries a quick check before the same
 * scanning. kind_of settles which kind a number is, for equality, as_i64 and nodes alike.
 */
#include "base/json.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/json_lex.h"

namespace orvane::json {

Kind kind_of(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return Kind::Null;
    case Value::value_t::boolean: return Kind::Bool;
    case Value::value_t::number_unsigned: return Kind::Unsigned;
    case Value::value_t::number_integer:
      // A signed 5 thus counts as Unsigned and equals a parsed 5. Signed means strictly negative,
      // which equal() and as_i64() rely on.
      return v.get_ref<const Value::number_integer_t&>() < 0 ? Kind::Signed : Kind::Unsigned;
    case Value::value_t::number_float: return Kind::Float;
    case Value::value_t::string: return Kind::String;
    case Value::value_t::array: return Kind::Array;
    case Value::value_t::object: return Kind::Object;
    default: return Kind::Null;  // binary and discarded never occur in our values
  }
}

namespace {
// Requires Kind::Unsigned: a negative number_integer would wrap to a huge value in the cast.
std::uint64_t as_unsigned(const Value& v) {
  if (v.is_number_unsigned()) return v.get_ref<const Value::number_unsigned_t&>();
  return static_cast<std::uint64_t>(v.get_ref<const Value::number_integer_t&>());
}
}  // namespace

bool equal(const Value& a, const Value& b) {
  Kind ka = kind_of(a), kb = kind_of(b);
  // Past this point both sides are of one kind, so each get_ref below asks for a type that both
  // hold. Non-negative integers may still be stored in two ways, which as_unsigned evens out.
  if (ka != kb) return false;
  switch (ka) {
    case Kind::Null: return true;
    case Kind::Bool: return a.get_ref<const bool&>() == b.get_ref<const bool&>();
    case Kind::Unsigned: return as_unsigned(a) == as_unsigned(b);
    case Kind::Signed:
      return a.get_ref<const Value::number_integer_t&>() == b.get_ref<const Value::number_integer_t&>();
    case Kind::Float: {
      // Bit-identical NaNs are the same value; otherwise compare as numbers.
      double x = a.get_ref<const double&>(), y = b.get_ref<const double&>();
      if (std::isnan(x) || std::isnan(y)) return std::memcmp(&x, &y, sizeof x) == 0;
      // 0.0 and -0.0 are equal here, although write_float gives them different texts.
      return x == y;
    }
    case Kind::String: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Kind::Array: {
      const auto& x = a.get_ref<const Array&>();
      const auto& y = b.get_ref<const Array&>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!equal(x[i], y[i])) return false;
      return true;
    }
    case Kind::Object: {
      const auto& x = a.get_ref<const Object&>();
      const auto& y = b.get_ref<const Object&>();
      if (x.size() != y.size()) return false;
      // Both maps iterate in key order, so equal objects line up pair by pair; j needs no end
      // check because the sizes match.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
        if (i->first != j->first || !equal(i->second, j->second)) return false;
      return true;
    }
  }
  return false;
}

Value number(double d) { return std::isfinite(d) ? Value(d) : Value(nullptr); }

// ---------------------------------------------------------------- writing

void write_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  // Start of the bytes not yet copied. Ordinary bytes are appended in one stretch when an escape
  // or the end comes: for a, line feed, b the "a" is copied, the escape written, run moved past
  // the line feed, and "b" copied after the loop.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x80 up pass through as they are, so UTF-8 text is neither escaped nor checked
    // here.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

std::optional<std::uint64_t> as_u64(const Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::int64_t> as_i64(const Value& v) {
  switch (kind_of(v)) {
    case Kind::Unsigned: {
      const auto u = v.get<std::uint64_t>();
      // Tested before the cast: 9223372036854775808 is a valid unsigned value but one too large
      // for the signed range.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    case Kind::Signed: return v.get<std::int64_t>();
    default: return std::nullopt;
  }
}

namespace {
// The shortest digits that read back to d (finite, not zero), without
// trailing zeros, and where the decimal point falls: d = 0.digits × 10^point.
void shortest_digits(double d, bool& neg, std::string& digits, int& point) {
  char buf[64];
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  // Without a precision argument, to_chars gives the shortest digits that round-trip: 1500 comes
  // out as "1.5e+03".
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
#else
  // libc++ 14 (the web view's build) has no floating to_chars: the fewest
  // significant digits that read back to the same double.
  int n = 0;
  // prec counts the digits after the first one. 17 significant digits identify any double, so a
  // match comes by prec 16 at the latest.
  for (int prec = 0; prec <= 17; ++prec) {
    n = std::snprintf(buf, sizeof buf, "%.*e", prec, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  std::string_view sci(buf, static_cast<std::size_t>(n));
#endif
  neg = sci[0] == '-';
  if (neg) sci.remove_prefix(1);
  std::size_t e = sci.find('e');
  digits.clear();
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  // The copy gives atoi the terminating zero it needs; atoi reads the sign of "+03" or "-05"
  // itself.
  int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // "1.5e+03" gives the digits "15" and point 4, as 0.15 × 10^4 = 1500.
  point = exp10 + 1;
}
}  // namespace

void write_float(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Handled apart because shortest_digits does not take zero, and with its sign, so that -0.0
  // reads back as -0.0.
  if (d == 0) {
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  // Laid out the common way: plain while the point falls within 16 digits,
  // down to 1e-5; an exponent beyond.
  bool neg = false;
  std::string digits;
  int kk = 0;
  shortest_digits(d, neg, digits, kk);
  int len = static_cast<int>(digits.size());
  if (neg) out.push_back('-');
  // A whole number: 1500 has digits "15" and kk 4, so two zeros are added for "1500.0". 1e15 has
  // kk 16 and still comes here; 1e16 has kk 17 and gets an exponent.
  if (len <= kk && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - len), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    // The point falls inside the digits: 12.5 has "125" and kk 2.
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    // 1e-5 has digits "1" and kk -4, so four zeros make "0.00001"; 1e-6 has kk -5 and gets an
    // exponent.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // One digit now stands before the point instead of none, hence the exponent kk - 1: 1.5e20 has
    // digits "15" and kk 21, written "1.5e20".
    out.push_back(digits[0]);
    if (len > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
}

std::string float_text(double d) {
  std::string s;
  write_float(s, d);
  return s;
}

// Unlike write_float it names NaN and the infinities, so its result is not always JSON. The length
// grows with the exponent: 1e300 takes 301 digits before the point.
std::string float_plain_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  bool neg = false;
  std::string digits;
  int point = 0;
  shortest_digits(d, neg, digits, point);
  const int len = static_cast<int>(digits.size());
  std::string out = neg ? "-" : "";
  // 0.05 has digits "5" and point -1, so one zero goes between "0." and the digit.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= len) {
    out += digits;
    out.append(static_cast<std::size_t>(point - len), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

namespace {
// indent is both the spaces per level and the switch for line breaks: 0 gives the compact form.
// level is the depth of v itself, so its parts stand at level + 1 and its closing bracket returns
// to level.
void write_value(std::string& out, const Value& v, int indent, int level) {
  auto newline = [&](int lvl) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(lvl * indent), ' ');
  };
  switch (v.type()) {
    case Value::value_t::null: out += "null"; break;
    case Value::value_t::boolean: out += v.get_ref<const bool&>() ? "true" : "false"; break;
    case Value::value_t::number_unsigned: out += std::to_string(v.get_ref<const Value::number_unsigned_t&>()); break;
    case Value::value_t::number_integer: out += std::to_string(v.get_ref<const Value::number_integer_t&>()); break;
    case Value::value_t::number_float: write_float(out, v.get_ref<const double&>()); break;
    case Value::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
    case Value::value_t::array: {
      const auto& a = v.get_ref<const Array&>();
      out.push_back('[');
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) out.push_back(',');
        if (indent) newline(level + 1);
        write_value(out, a[i], indent, level + 1);
      }
      // An empty list stays "[]" in indented text too; objects do the same with "{}".
      if (indent && !a.empty()) newline(level);
      out.push_back(']');
      break;
    }
    case Value::value_t::object: {
      const auto& o = v.get_ref<const Object&>();
      out.push_back('{');
      bool first = true;
      for (const auto& [k, x] : o) {
        if (!first) out.push_back(',');
        first = false;
        if (indent) newline(level + 1);
        write_string(out, k);
        out += indent ? ": " : ":";
        write_value(out, x, indent, level + 1);
      }
      if (indent && !o.empty()) newline(level);
      out.push_back('}');
      break;
    }
    default: out += "null";
  }
}
}  // namespace

void write_to(std::string& out, const Value& v) { write_value(out, v, 0, 0); }

std::string write(const Value& v) {
  std::string s;
  write_value(s, v, 0, 0);
  return s;
}

std::string write_pretty(const Value& v) {
  std::string s;
  write_value(s, v, 2, 0);
  return s;
}

// Begins with a space because fail_at appends it directly to a message.
std::string at(Pos p) { return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column); }

// ---------------------------------------------------------------- parsing

Value Node::to_value() const {
  switch (kind) {
    case Kind::Array: {
      Value a = Value::array();
      auto& arr = a.get_ref<Array&>();
      arr.reserve(items.size());
      for (const auto& n : items) arr.push_back(n.to_value());
      return a;
    }
    case Kind::Object: {
      Value o = Value::object();
      auto& obj = o.get_ref<Object&>();
      for (const auto& m : members) obj[m.key] = m.value.to_value();
      return o;
    }
    default: return scalar;
  }
}

namespace {

// Builds Nodes from the Lexer's scanning steps. node() follows the same order of steps as
// Lexer::value, so both accept the same texts and fail with the same messages; a change to one
// belongs in the other.
class NodeParser : public Lexer {
 public:
  using Lexer::Lexer;

  bool node(Node& out) {
    skip_ws();
    if (at_end()) return fail_here(kEofValue);
    char c = peek();
    // pos_of counts consumed bytes, so p_ + 1 gives the column of the first character, from 1.
    // Once the value is consumed, pos_of(p_) is the column of its last character.
    out.start = pos_of(p_ + 1);
    if (c == '[') {
      if (!enter()) return false;
      ++p_;
      out.kind = Kind::Array;
      for (int more = list_open(); more != 0; more = list_sep()) {
        if (more < 0) return false;
        out.items.emplace_back();
        // The reference to the new item stays valid during the recursion, since only the child's
        // own vectors grow meanwhile.
        if (!node(out.items.back())) return false;
      }
      out.end = pos_of(p_);
      leave();
      return true;
    }
    if (c == '{') {
      if (!enter()) return false;
      ++p_;
      out.kind = Kind::Object;
      for (int more = object_open(); more != 0; more = object_sep()) {
        if (more < 0) return false;
        out.members.emplace_back();
        auto& m = out.members.back();
        if (!object_key(m.key)) return false;
        // Copied before the value is read: keys of objects inside that value overwrite key_end_.
        m.key_end = key_end_;
        if (!node(m.value)) return false;
      }
      out.end = pos_of(p_);
      leave();
      return true;
    }
    if (!scalar(out.scalar)) return false;
    // Taken from kind_of rather than from the first character, so that numbers are sorted into
    // Unsigned, Signed and Float by the common rule.
    out.kind = kind_of(out.scalar);
    out.end = pos_of(p_);
    return true;
  }
};

}  // namespace

Result<Value, JsonError> parse(std::string_view text) {
  Lexer p(text);
  Value v;
  // finish() runs only after a value was read, so message() holds the failure that stopped the
  // reading.
  if (!p.value(v) || !p.finish()) return JsonError{p.message()};
  return v;
}

namespace {

// True when `t` is a compact flat object or list (or one scalar) of
// integers of at most 19 digits, strings of printable ASCII without
// escapes, bools and nulls, the shape of most values a checkpoint keeps as
// text: the reader takes every such text. False when unsure: the reader
// decides.
bool plainly_valid(std::string_view t) {
  const char* p = t.data();
  const char* const e = p + t.size();
  // On success p stands just past the closing quote.
  auto text = [&] {  // at '"'
    for (++p; p != e; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"') {
        ++p;
        return true;
      }
      if (c < 0x20 || c >= 0x80 || c == '\\') return false;
    }
    return false;
  };
  auto word = [&](std::string_view w) {
    // The remaining length is compared first, so the view does not reach past the end.
    if (static_cast<std::size_t>(e - p) < w.size() || std::string_view(p, w.size()) != w) return false;
    p += w.size();
    return true;
  };
  auto scalar = [&] {
    if (p == e) return false;
    switch (*p) {
      case '"': return text();
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: {
        if (*p == '-') ++p;
        // First digit. If p has not moved from it there was no number, which also turns away
        // nested lists and objects and white space. 19 digits reach at most 9999999999999999999,
        // below 2^64, so no range check is needed.
        const char* d = p;
        if (p != e && *p == '0') {
          ++p;
        } else {
          while (p != e && *p >= '0' && *p <= '9') ++p;
        }
        // What follows must end it: a fraction, an exponent or a digit
        // after a leading zero leaves it to the reader.
        return p != d && p - d <= 19 && (p == e || *p == ',' || *p == '}' || *p == ']');
      }
    }
  };
  if (p == e) return false;
  if (*p == '{' || *p == '[') {
    const bool object = *p == '{';
    const char close = object ? '}' : ']';
    // An empty list or object passes only when the text ends right there; "[] " with its trailing
    // space is left to the reader.
    if (++p != e && *p == close) return ++p == e;
    for (;;) {
      if (object) {
        if (p == e || *p != '"' || !text() || p == e || *p != ':') return false;
        ++p;
      }
      if (!scalar() || p == e) return false;
      if (*p == close) return ++p == e;
      // Another scalar must follow the comma, so "[1,]" fails on the next round.
      if (*p++ != ',') return false;
    }
  }
  return scalar() && p == e;
}

}  // namespace

// A true from the quick check is final, a false only means undecided. skip_value still converts
// numbers and decodes strings, so 1e999 or a bad escape is refused as parse() refuses it.
bool valid(std::string_view text) {
  if (plainly_valid(text)) return true;
  Lexer p(text);
  return p.skip_value() && p.finish();
}

Result<Node, JsonError> parse_doc(std::string_view text) {
  NodeParser p(text);
  Node n;
  if (!p.node(n) || !p.finish()) return JsonError{p.message()};
  return n;
}

}  // namespace orvane::json
