// The core's JSON values and their text form.
//
// nlohmann's `json` is only the container: its objects are std::maps, so keys
// come out in byte order. Parsing, writing and equality are ours, because the
// bytes are hashed and compared across devices: 1 and 1.0 are different
// values, floats are written in their shortest round-trip form, and the
// reading errors have fixed texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/sym.h"

namespace orvane::json {

using Value = nlohmann::json;
using Object = Value::object_t;
using Array = Value::array_t;

// A reading error: the message as agents and files see it.
struct JsonError {
  std::string message;
};

}  // namespace orvane::json

namespace orvane {
// A Sym goes into a value as its text.
inline void to_json(json::Value& j, const Sym& s) { j = s.str(); }
}  // namespace orvane

namespace orvane::json {

enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

// Non-negative integers count as unsigned whatever the container holds, so a
// value built with Value(5) and one read from "5" are the same.
Kind kind_of(const Value& v);

// Two values are equal when they are of the same kind with the same content;
// integers compare by value, but an integer never equals a float.
bool equal(const Value& a, const Value& b);

// A float as a value: null when it is not finite.
Value number(double d);

// An integer of the signed 64-bit range; none for any other value (a float,
// or an unsigned integer above that range).
std::optional<std::int64_t> as_i64(const Value& v);
// A non-negative integer of the unsigned 64-bit range; none for any other value.
std::optional<std::uint64_t> as_u64(const Value& v);

// Compact text: no spaces, keys in byte order, escapes as in the journal.
std::string write(const Value& v);
void write_to(std::string& out, const Value& v);
// Indented text: two spaces a level, ": " between key and value.
std::string write_pretty(const Value& v);
// A JSON string literal, quotes included.
void write_string(std::string& out, std::string_view s);
// Shortest form that reads back to the same double, with a decimal point or
// an exponent ("1.0", "1e16", "1e-7"); "null" when not finite.
void write_float(std::string& out, double d);
std::string float_text(double d);
// The same digits without an exponent, a whole value keeping ".0"
// ("10000000000000000.0", "0.0000001"): how reading errors show a float.
std::string float_plain_text(double d);

// Line and column (from 1) of a place in a text.
struct Pos {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// A parse tree that keeps what a value loses: the order of keys as written,
// repeated keys, and where each part stood in the text. Records read straight
// from text are read from it, so they can refuse duplicates and say where.
struct Node {
  struct Member;
  Kind kind = Kind::Null;
  Value scalar;                  // null, bool, number or string
  std::vector<Node> items;       // Array
  std::vector<Member> members;   // Object, in text order
  Pos start;                     // first character
  Pos end;                       // last character

  Value to_value() const;        // a later duplicate key wins
};
struct Node::Member {
  std::string key;
  Pos key_end;
  Node value;
};

inline constexpr int kMaxDepth = 128;

// Parses one JSON text (surrounding white space allowed). A repeated key
// keeps the later value.
Result<Value, JsonError> parse(std::string_view text);
// Whether parse() reads the text, told without making the value.
bool valid(std::string_view text);
Result<Node, JsonError> parse_doc(std::string_view text);

// " at line L column C"
std::string at(Pos p);

}  // namespace orvane::json
