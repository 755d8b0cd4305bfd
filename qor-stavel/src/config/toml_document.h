// A TOML text parsed by toml++ for the configuration readers, with what the
// library does not do by itself: integers past 64 bits and floats past a
// double kept by their place so the readers word them in key order, the
// refusal of what its unreleased mode takes beyond TOML 1.1 (hexadecimal
// floats, bare keys outside A-Z a-z 0-9 _ -), "duplicate key" for a key or
// table defined twice, a size and a depth limit, and its line and column
// regions turned into byte ranges of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "base/result.h"
#include "config/read_error.h"

namespace qor_stavel {

inline constexpr std::size_t kMaxConfigBytes = 1 << 20;
// Tables and arrays deeper than this are refused before toml++ builds them:
// its tree is built and freed by recursion.
inline constexpr int kMaxConfigDepth = 128;

// A number literal toml++ refuses, read from its digits.
struct NumberLiteral {
  enum class Kind : std::uint8_t {
    I64,              // in range after all (a long spelling of a small value)
    U64,              // 2^63 to 2^64-1
    I128,             // the rest of the signed 128-bit range
    U128,             // 2^127 to 2^128-1
    IntegerOverflow,  // beyond 128 bits
    Float,
    FloatOverflow,    // too large for a double, not written as inf
  };
  Kind kind = Kind::I64;
  std::int64_t i64 = 0;
  std::string decimal;  // integers: the value in decimal
  double value = 0;     // floats
  std::size_t width = 0;  // bytes of the literal in the text
};

class TomlDocument {
 public:
  TomlDocument(std::string text, toml::table table, std::map<std::size_t, NumberLiteral> literals);
  TomlDocument(TomlDocument&&) = default;
  TomlDocument& operator=(TomlDocument&&) = default;

  const toml::table& table() const { return table_; }
  const std::string& text() const { return text_; }

  // The bytes of a toml++ region; none when toml++ kept no place.
  std::optional<ByteRange> place(const toml::source_region& region) const;
  // The bytes of a node: a literal's own width where a placeholder stands.
  std::optional<ByteRange> place(const toml::node& node) const;
  // The literal an integer node stands in for, when toml++ could not hold it.
  const NumberLiteral* literal(const toml::node& node) const;
  std::size_t offset(const toml::source_position& pos) const;
  bool has_literals() const { return !literals_.empty(); }

 private:
  std::string text_;
  toml::table table_;
  std::map<std::size_t, NumberLiteral> literals_;  // by the literal's first byte
  std::vector<std::size_t> line_starts_;
};

// The text parsed, or its one syntax failure (with its place, the text
// attached). Never throws.
orvane::Result<TomlDocument, RecordReadError> parse_toml_document(std::string text);

// A literal's kind and value when it is a TOML 1.1 integer or float; none
// for any other text.
std::optional<NumberLiteral> read_number_literal(std::string_view text);

}  // namespace qor_stavel
