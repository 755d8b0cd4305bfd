// Reading records from JSON: one set of rules for every record of the core.
//
// A record reads from an `In`, a view of either a parsed value (tool
// arguments, fact values, stored settings) or a parse tree straight from text
// (a fact line, a file). Read from text, a record refuses repeated keys and
// its errors say where they are; read from a value, it never sees either.
//
// A record opts in by specialising `Reader<T>` or by giving itself
//   static Result<T, JsonError> read_json(In in);
// and reads its fields with `read_struct`:
//
//   static Result<StavelFix, JsonError> read_json(In in) {
//     StavelFix f;
//     ORV_TRY(json::read_struct(in, "StavelFix", {json::req("gesture", f.gesture),
//                                                 json::req("page", f.page)}));
//     return f;
//   }
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/sym.h"
#include "base/result.h"

namespace orvane::json {

template <class T>
using JResult = Result<T, JsonError>;

class In {
 public:
  In(const Value& v) : v_(&v) {}  // NOLINT: a value is an input
  explicit In(const Node& n, bool positions = true) : n_(&n), pos_(positions) {}

  Kind kind() const { return n_ ? n_->kind : kind_of(*v_); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_object() const { return kind() == Kind::Object; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_string() const { return kind() == Kind::String; }

  // Scalars; call only for the matching kind.
  bool as_bool() const { return scalar().get<bool>(); }
  std::uint64_t as_u64() const;
  std::int64_t as_i64() const;  // Signed, or Unsigned up to INT64_MAX
  double as_f64() const;        // any number
  const std::string& as_string() const { return scalar().get_ref<const std::string&>(); }

  // Arrays: elements (after `drop_front`), objects: member count (less a skipped key).
  std::size_t size() const;
  In item(std::size_t i) const;

  // Visits the members of an object: in key order from a value, in text
  // order (repeats included) from text. Stops at the first error.
  template <class F>
  JResult<void> each_member(F&& f) const;

  // The same, with where each key ends (null when errors carry no position).
  template <class F>
  JResult<void> each_member_at(F&& f) const;

  // The first member with this key, if any.
  std::optional<In> member(std::string_view key) const;

  // The value, as a value (a later repeated key wins).
  Value value() const { return n_ ? n_->to_value() : *v_; }

  bool from_text() const { return n_ != nullptr; }
  bool positioned() const { return n_ != nullptr && pos_; }

  // Views used by tagged records: the same object without its tag key, the
  // same array without its first elements, and no positions in errors.
  In without_key(std::string_view key) const;
  In drop_front(std::size_t n) const;
  In unpositioned() const;

  // "integer `5`", "string \"x\"", "map" ...
  std::string what() const;

  // An error about this value; from text it ends with where the value ends
  // (or, for `at_start`, where it starts).
  JsonError error(std::string message) const;
  JsonError error_at_start(std::string message) const;
  // From text, where a reader stands that has looked at the value's first
  // character without taking it: the type of an array or object is known
  // there.
  JsonError error_before_start(std::string message) const;

 private:
  const Value& scalar() const { return n_ ? n_->scalar : *v_; }

  const Value* v_ = nullptr;
  const Node* n_ = nullptr;
  bool pos_ = false;
  std::string_view skip_key_;
  bool skip_ = false;
  std::size_t offset_ = 0;
};

// ------------------------------------------------------------- messages

std::string describe(const Value& v);
// `a`; `a` or `b`; one of `a`, `b`, `c`
std::string list_words(const std::string_view* words, std::size_t n);
template <std::size_t N>
std::string list_words(const std::array<std::string_view, N>& w) {
  return list_words(w.data(), N);
}

JsonError invalid_type(const In& found, std::string_view expected);
JsonError invalid_value(const In& found, std::string_view expected);
JsonError invalid_length(std::size_t n, std::string_view expected);
JsonError missing_field(std::string_view key);
JsonError duplicate_field(std::string_view key);
JsonError unknown_variant(std::string_view word, const std::string_view* words, std::size_t n);
JsonError unknown_field(std::string_view key, const std::string_view* keys, std::size_t n);

// ------------------------------------------------------------- readers

template <class T, class = void>
struct Reader;

template <class T>
JResult<T> read(In in) {
  return Reader<T>::read(in);
}

// The record a stored value holds; none when there is no value or it does
// not read.
template <class T>
std::optional<T> read_as(const Value* v) {
  if (!v) return std::nullopt;
  auto r = read<T>(In(*v));
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

// Reads a record straight from JSON text: parse errors and the record's own
// errors both carry the position.
template <class T>
JResult<T> read_text(std::string_view text) {
  auto doc = parse_doc(text);
  if (!doc.ok()) return std::move(doc).failure();
  return Reader<T>::read(In(doc.value()));
}

// Records that give themselves a read_json.
template <class T>
struct Reader<T, std::void_t<decltype(T::read_json(std::declval<In>()))>> {
  static JResult<T> read(In in) { return T::read_json(in); }
};

template <>
struct Reader<std::string> {
  static JResult<std::string> read(In in);
};
template <>
struct Reader<Sym> {
  static JResult<Sym> read(In in) {
    auto r = Reader<std::string>::read(in);
    if (!r.ok()) return std::move(r).failure();
    return Sym(r.value());
  }
};
template <>
struct Reader<bool> {
  static JResult<bool> read(In in);
};
template <>
struct Reader<double> {
  static JResult<double> read(In in);
};
template <>
struct Reader<Value> {
  static JResult<Value> read(In in) { return in.value(); }
};

// Integers: the field's range, no fractions or exponents.
JResult<std::uint64_t> read_unsigned(In in, std::uint64_t max, std::string_view name);
JResult<std::int64_t> read_signed(In in, std::int64_t min, std::int64_t max, std::string_view name);

template <class T>
struct Reader<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static JResult<T> read(In in) {
    if constexpr (std::is_unsigned_v<T>) {
      static const std::string name = "u" + std::to_string(sizeof(T) * 8);
      auto r = read_unsigned(in, std::numeric_limits<T>::max(), name);
      if (!r.ok()) return std::move(r).failure();
      return static_cast<T>(r.value());
    } else {
      static const std::string name = "i" + std::to_string(sizeof(T) * 8);
      auto r = read_signed(in, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name);
      if (!r.ok()) return std::move(r).failure();
      return static_cast<T>(r.value());
    }
  }
};

template <class T>
struct Reader<std::optional<T>> {
  static JResult<std::optional<T>> read(In in) {
    if (in.is_null()) return std::optional<T>();
    auto r = Reader<T>::read(in);
    if (!r.ok()) return std::move(r).failure();
    return std::optional<T>(std::move(r).value());
  }
};

template <class T>
struct Reader<std::vector<T>> {
  static JResult<std::vector<T>> read(In in) {
    if (!in.is_array()) return invalid_type(in, "a sequence");
    std::vector<T> out;
    std::size_t n = in.size();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      auto r = Reader<T>::read(in.item(i));
      if (!r.ok()) return std::move(r).failure();
      out.push_back(std::move(r).value());
    }
    return out;
  }
};

template <class T>
struct Reader<std::map<std::string, T>> {
  static JResult<std::map<std::string, T>> read(In in) {
    if (!in.is_object()) return invalid_type(in, "a map");
    std::map<std::string, T> out;
    auto r = in.each_member([&](std::string_view k, In v) -> JResult<void> {
      auto x = Reader<T>::read(v);
      if (!x.ok()) return std::move(x).failure();
      out[std::string(k)] = std::move(x).value();
      return {};
    });
    if (!r.ok()) return std::move(r).failure();
    return out;
  }
};

// ------------------------------------------------------------- enumerations

// Specialise with `static constexpr std::array<std::string_view, N> words`,
// in value order, for a word enumeration (variants without data).
template <class E>
struct EnumWords;

template <class E>
concept WordEnum = std::is_enum_v<E> && requires { EnumWords<E>::words; };

template <WordEnum E>
constexpr std::string_view word(E e) {
  return EnumWords<E>::words[static_cast<std::size_t>(e)];
}

// Exact match, no trimming or case folding.
template <WordEnum E>
std::optional<E> from_word(std::string_view w) {
  const auto& ws = EnumWords<E>::words;
  for (std::size_t i = 0; i < ws.size(); ++i)
    if (ws[i] == w) return static_cast<E>(i);
  return std::nullopt;
}

// The accepted words for messages: `a`, `b` or one of ...
template <WordEnum E>
std::string accepted_words() {
  return list_words(EnumWords<E>::words);
}

// A word from a string, or from an object whose one key is the word and
// whose value is null. Gives the word's index.
JResult<std::size_t> read_word(In in, const std::string_view* words, std::size_t n);

template <WordEnum E>
struct Reader<E> {
  static JResult<E> read(In in) {
    const auto& ws = EnumWords<E>::words;
    auto r = read_word(in, ws.data(), ws.size());
    if (!r.ok()) return std::move(r).failure();
    return static_cast<E>(r.value());
  }
};

// ------------------------------------------------------------- records

enum class Presence : std::uint8_t {
  Required,   // must be there (null only where the type takes null)
  Optional,   // may be absent from an object; in an array its element is needed
  Defaulted,  // may be absent, also from the end of an array: keeps its default
};

struct Field {
  std::string_view key;
  Presence presence;
  std::function<JResult<void>(In)> read;
};

namespace detail {
template <class T, class F>
Field make_field(std::string_view key, Presence p, T& target, F reader) {
  return Field{key, p, [&target, reader](In in) -> JResult<void> {
                 auto r = reader(in);
                 if (!r.ok()) return std::move(r).failure();
                 target = std::move(r).value();
                 return {};
               }};
}
template <class T>
auto default_reader() {
  return [](In in) { return Reader<T>::read(in); };
}
}  // namespace detail

// A required field read by its type's reader.
template <class T>
Field req(std::string_view key, T& target) {
  return detail::make_field(key, Presence::Required, target, detail::default_reader<T>());
}
// An optional field: null or absent gives nullopt.
template <class T>
Field opt(std::string_view key, std::optional<T>& target) {
  return detail::make_field(key, Presence::Optional, target, detail::default_reader<std::optional<T>>());
}
// A defaulted field: absent keeps the target's current value.
template <class T>
Field def(std::string_view key, T& target) {
  return detail::make_field(key, Presence::Defaulted, target, detail::default_reader<T>());
}
// Any of the above with a reader of its own: F(In) -> JResult<T>.
template <class T, class F>
Field field_with(std::string_view key, Presence p, T& target, F reader) {
  return detail::make_field(key, p, target, std::move(reader));
}

struct StructOptions {
  bool refuse_unknown = false;
};

// Reads a plain record from an object (by key) or an array (fields in order).
// `name` is the record's name as messages show it ("Fact").
JResult<void> read_struct(In in, std::string_view name, std::initializer_list<Field> fields,
                          StructOptions options = {});

// Tagged records: the variant is named by `tag` inside the object (or by the
// first element of an array). Gives the variant's index and, in `rest`, the
// view its fields are read from.
JResult<std::size_t> read_tag(In in, std::string_view type_name, std::string_view tag,
                              const std::string_view* words, std::size_t n, std::optional<In>& rest);
template <std::size_t N>
JResult<std::size_t> read_tag(In in, std::string_view type_name, std::string_view tag,
                              const std::array<std::string_view, N>& words, std::optional<In>& rest) {
  return read_tag(in, type_name, tag, words.data(), N, rest);
}
// The fields of one variant ("struct variant When::Fixed").
JResult<void> read_variant(In rest, std::string_view type_name, std::string_view variant,
                           std::initializer_list<Field> fields);
// A variant without fields accepts no further array element.
JResult<void> read_unit_variant(In rest);

// Single-key records: the object's one key names the variant and its value
// holds the data; a variant without data also reads from its plain word.
// `rest` is the data (absent when read from a plain word).
JResult<std::size_t> read_single_key(In in, const std::string_view* words, std::size_t n,
                                     std::optional<In>& rest);

// First key of an object not among `known`, in key order.
std::optional<std::string> first_unknown_key(const Value& object, std::initializer_list<std::string_view> known);

// ------------------------------------------------------------- templates

template <class F>
JResult<void> In::each_member_at(F&& f) const {
  if (n_) {
    for (const auto& m : n_->members) {
      if (skip_ && m.key == skip_key_) continue;
      In v(m.value, pos_);
      auto r = f(std::string_view(m.key), v, pos_ ? &m.key_end : nullptr);
      if (!r.ok()) return r;
    }
    return {};
  }
  for (const auto& [k, x] : v_->get_ref<const Object&>()) {
    if (skip_ && k == skip_key_) continue;
    auto r = f(std::string_view(k), In(x), static_cast<const Pos*>(nullptr));
    if (!r.ok()) return r;
  }
  return {};
}

template <class F>
JResult<void> In::each_member(F&& f) const {
  return each_member_at([&](std::string_view k, In v, const Pos*) { return f(k, v); });
}

}  // namespace orvane::json
