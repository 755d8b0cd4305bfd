/*
 * Checks JSON against expected types and fills typed targets, returning the first problem found as
 * a JsonError. A reader tests the kind of an In view before taking its scalar, because the
 * accessors do not check. Records go through read_fields, which runs each field's callback and so
 * writes straight into the caller's variables. Tagged records take two steps: read_tag picks the
 * variant and sets `rest`, then read_variant or read_unit_variant checks what remains. An In holds
 * only pointers and a string view, so the value or parse tree, and a skipped key's characters,
 * must outlive it.
 */
#include "base/json_read.h"

#include <cinttypes>
#include <cstdio>

namespace orvane::json {

// ------------------------------------------------------------- In

std::uint64_t In::as_u64() const {
  const Value& s = scalar();
  // Kind::Unsigned does not settle how the number is stored: it may sit in the signed form, which
  // the second return reads and casts.
  if (s.is_number_unsigned()) return s.get_ref<const Value::number_unsigned_t&>();
  return static_cast<std::uint64_t>(s.get_ref<const Value::number_integer_t&>());
}

std::int64_t In::as_i64() const {
  const Value& s = scalar();
  // is_number_integer() is also true for unsigned storage, so the second test is what sends those
  // numbers to the cast below.
  if (s.is_number_integer() && !s.is_number_unsigned()) return s.get_ref<const Value::number_integer_t&>();
  return static_cast<std::int64_t>(s.get_ref<const Value::number_unsigned_t&>());
}

double In::as_f64() const {
  const Value& s = scalar();
  if (s.is_number_float()) return s.get_ref<const double&>();
  if (s.is_number_unsigned()) return static_cast<double>(s.get_ref<const Value::number_unsigned_t&>());
  return static_cast<double>(s.get_ref<const Value::number_integer_t&>());
}

std::size_t In::size() const {
  // The subtraction is unsigned, so offset_ must not exceed the element count. An array of 3 after
  // drop_front(1) has size 2.
  if (kind() == Kind::Array) return (n_ ? n_->items.size() : v_->size()) - offset_;
  if (kind() == Kind::Object) {
    std::size_t n = 0;
    if (n_) {
      // Text can repeat a key, so each member is tested: repeats of the skipped key all drop out,
      // while repeats of other keys all count.
      for (const auto& m : n_->members) n += !(skip_ && m.key == skip_key_);
    } else {
      n = v_->size();
      // A parsed object holds a key at most once, so one decrement is enough, and only when the
      // key is there.
      if (skip_ && v_->get_ref<const Object&>().count(std::string(skip_key_))) --n;
    }
    return n;
  }
  return 0;
}

In In::item(std::size_t i) const {
  // `i` counts from the first element still in view and is not bounds-checked: it must be below
  // size(). The element inherits pos_ but neither the offset nor the skipped key.
  if (n_) return In(n_->items[offset_ + i], pos_);
  return In(v_->get_ref<const Array&>()[offset_ + i]);
}

std::optional<In> In::member(std::string_view key) const {
  // A skipped key is reported as absent even though the underlying object still has it.
  if (skip_ && key == skip_key_) return std::nullopt;
  if (n_) {
    for (const auto& m : n_->members)
      if (m.key == key) return In(m.value, pos_);
    return std::nullopt;
  }
  const auto& o = v_->get_ref<const Object&>();
  auto it = o.find(std::string(key));
  if (it == o.end()) return std::nullopt;
  return In(it->second);
}

In In::without_key(std::string_view key) const {
  In c = *this;
  // Only one key can be hidden: a second call replaces the first. The key is kept as a view, not
  // copied.
  c.skip_key_ = key;
  c.skip_ = true;
  return c;
}

In In::drop_front(std::size_t n) const {
  In c = *this;
  // Offsets add up, so drop_front(1) applied twice hides two elements.
  c.offset_ += n;
  return c;
}

In In::unpositioned() const {
  In c = *this;
  // Views taken from this one copy pos_, so errors from nested values lose their position too.
  c.pos_ = false;
  return c;
}

std::string In::what() const {
  switch (kind()) {
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    default: return describe(scalar());
  }
}

JsonError In::error(std::string message) const {
  if (positioned()) message += at(n_->end);
  return {std::move(message)};
}

JsonError In::error_at_start(std::string message) const {
  if (positioned()) message += at(n_->start);
  return {std::move(message)};
}

JsonError In::error_before_start(std::string message) const {
  // One column back from the first character: an array that starts at column 8 is reported at
  // column 7.
  if (positioned()) message += at({n_->start.line, n_->start.column - 1});
  return {std::move(message)};
}

// ------------------------------------------------------------- messages

namespace {
// The text as a quoted literal with its control characters escaped.
std::string debug_quoted(const std::string& s) {
  std::string out = "\"";
  // As unsigned char, bytes from 0x80 up stay above the control range and are copied unchanged. As
  // a signed char they would be negative and pass the c < 0x20 test.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}
}  // namespace

std::string describe(const Value& v) {
  switch (kind_of(v)) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      // An integer of this kind may be held in signed form, so the storage is tested before it is
      // fetched.
      return "integer `" +
             std::to_string(v.is_number_unsigned() ? v.get<std::uint64_t>()
                                                   : static_cast<std::uint64_t>(v.get<std::int64_t>())) +
             "`";
    case Kind::Signed: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Kind::Float: return "floating point `" + float_plain_text(v.get<double>()) + "`";
    case Kind::String: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "null";
}

std::string list_words(const std::string_view* words, std::size_t n) {
  auto q = [](std::string_view w) { return "`" + std::string(w) + "`"; };
  // Reached, for example, when a record without fields refuses an unknown key: the message ends
  // "expected nothing".
  if (n == 0) return "nothing";
  if (n == 1) return q(words[0]);
  if (n == 2) return q(words[0]) + " or " + q(words[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += q(words[i]);
  }
  return out;
}

JsonError invalid_type(const In& found, std::string_view expected) {
  std::string m = "invalid type: " + found.what() + ", expected " + std::string(expected);
  // A container's type is known at its first character, so its error points there; a scalar has to
  // be read whole, so its error points at its end.
  bool container = found.kind() == Kind::Array || found.kind() == Kind::Object;
  return container ? found.error_before_start(std::move(m)) : found.error(std::move(m));
}

JsonError invalid_value(const In& found, std::string_view expected) {
  return found.error("invalid value: " + found.what() + ", expected " + std::string(expected));
}

JsonError invalid_length(std::size_t n, std::string_view expected) {
  // Carries no position; callers that want one pass the result through placed().
  return {"invalid length " + std::to_string(n) + ", expected " + std::string(expected)};
}

JsonError missing_field(std::string_view key) { return {"missing field `" + std::string(key) + "`"}; }

JsonError duplicate_field(std::string_view key) { return {"duplicate field `" + std::string(key) + "`"}; }

JsonError unknown_variant(std::string_view word, const std::string_view* words, std::size_t n) {
  return {"unknown variant `" + std::string(word) + "`, expected " + list_words(words, n)};
}

JsonError unknown_field(std::string_view key, const std::string_view* keys, std::size_t n) {
  return {"unknown field `" + std::string(key) + "`, expected " + list_words(keys, n)};
}

namespace {
JsonError placed(JsonError e, const Pos* p) {
  // `p` is null for parsed values and unpositioned views, and the message then stays as it is.
  if (p) e.message += at(*p);
  return e;
}
// Appends the end of `in`, so the message must not already carry a position.
JsonError placed(JsonError e, const In& in) { return in.error(std::move(e.message)); }
}  // namespace

// ------------------------------------------------------------- scalars

JResult<std::string> Reader<std::string>::read(In in) {
  if (!in.is_string()) return invalid_type(in, "a string");
  return in.as_string();
}

JResult<bool> Reader<bool>::read(In in) {
  if (in.kind() != Kind::Bool) return invalid_type(in, "a boolean");
  return in.as_bool();
}

JResult<double> Reader<double>::read(In in) {
  Kind k = in.kind();
  // Integers are accepted too; those beyond 2^53 in magnitude may be rounded to the nearest
  // double.
  if (k != Kind::Float && k != Kind::Unsigned && k != Kind::Signed) return invalid_type(in, "f64");
  return in.as_f64();
}

JResult<std::uint64_t> read_unsigned(In in, std::uint64_t max, std::string_view name) {
  switch (in.kind()) {
    case Kind::Unsigned:
      // With max 255 and name "u8", 300 gives "invalid value: integer `300`, expected u8".
      if (in.as_u64() > max) return invalid_value(in, name);
      return in.as_u64();
    // Refused without looking at the number, so this relies on kind_of giving Unsigned to integers
    // that are not negative.
    case Kind::Signed: return invalid_value(in, name);
    default: return invalid_type(in, name);
  }
}

JResult<std::int64_t> read_signed(In in, std::int64_t min, std::int64_t max, std::string_view name) {
  switch (in.kind()) {
    case Kind::Unsigned:
      // Compared as unsigned before the cast; casting first would turn 2^63 into a negative number
      // that slips under max.
      if (in.as_u64() > static_cast<std::uint64_t>(max)) return invalid_value(in, name);
      return static_cast<std::int64_t>(in.as_u64());
    case Kind::Signed:
      if (in.as_i64() < min) return invalid_value(in, name);
      return in.as_i64();
    default: return invalid_type(in, name);
  }
}

// ------------------------------------------------------------- records

namespace {

// Chooses the error for an array with too many elements: read_struct uses Array, read_variant uses
// Sequence.
enum class Leftover { Array, Sequence };

// Targets are written as fields are read, so a failure part way leaves the earlier ones changed.
JResult<void> read_fields(In in, const std::string& desc, std::initializer_list<Field> fields, bool refuse_unknown,
                          Leftover leftover) {
  const std::size_t n_fields = fields.size();
  const Field* f = fields.begin();
  if (in.is_object()) {
    std::vector<bool> seen(n_fields, false);
    auto r = in.each_member_at([&](std::string_view key, In v, const Pos* key_end) -> JResult<void> {
      std::size_t i = 0;
      while (i < n_fields && f[i].key != key) ++i;
      if (i == n_fields) {
        // An ignored key is never marked as seen, so it may also repeat.
        if (!refuse_unknown) return {};
        std::vector<std::string_view> keys;
        for (const auto& x : fields) keys.push_back(x.key);
        return placed(unknown_field(key, keys.data(), keys.size()), key_end);
      }
      // Tested before the read, so a repeated key never overwrites the first value.
      if (seen[i]) return placed(duplicate_field(key), key_end);
      seen[i] = true;
      return f[i].read(v);
    });
    if (!r.ok()) return r;
    // Runs after all members are visited, since keys come in any order; the first missing required
    // field in declaration order is named. Absent Optional and Defaulted targets are not written
    // at all.
    for (std::size_t i = 0; i < n_fields; ++i)
      if (!seen[i] && f[i].presence == Presence::Required) return placed(missing_field(f[i].key), in);
    return {};
  }
  if (in.is_array()) {
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n_fields; ++i) {
      if (i >= n) {
        // Goes on rather than stopping, because a later field that is not Defaulted must still
        // fail.
        if (f[i].presence == Presence::Defaulted) continue;
        std::string what = desc + " with " + std::to_string(n_fields) + (n_fields == 1 ? " element" : " elements");
        return placed(invalid_length(n, what), in);
      }
      auto r = f[i].read(in.item(i));
      if (!r.ok()) return r;
    }
    // Checked last, so an error inside a declared field is reported before surplus elements.
    if (n > n_fields) {
      if (leftover == Leftover::Sequence)
        return invalid_length(n, std::to_string(n_fields) + (n_fields == 1 ? " element in sequence"
                                                                             : " elements in sequence"));
      // From text the error points at the first surplus element; with three fields that is
      // item(3).
      if (in.positioned()) return in.item(n_fields).error_at_start("trailing characters");
      return invalid_length(n, "fewer elements in array");
    }
    return {};
  }
  return invalid_type(in, desc);
}

}  // namespace

JResult<void> read_struct(In in, std::string_view name, std::initializer_list<Field> fields, StructOptions options) {
  return read_fields(in, "struct " + std::string(name), fields, options.refuse_unknown, Leftover::Array);
}

JResult<void> read_variant(In rest, std::string_view type_name, std::string_view variant,
                           std::initializer_list<Field> fields) {
  std::string desc = "struct variant " + std::string(type_name) + "::" + std::string(variant);
  // Unknown keys are always ignored here, unlike read_struct, where the caller decides.
  return read_fields(rest, desc, fields, false, Leftover::Sequence);
}

JResult<void> read_unit_variant(In rest) {
  // Only arrays are checked: keys left in an object are accepted.
  if (rest.is_array() && rest.size() > 0) return invalid_length(rest.size(), "0 elements in sequence");
  return {};
}

namespace {
JResult<std::size_t> variant_index(In w, const std::string_view* words, std::size_t n) {
  if (!w.is_string()) return invalid_type(w, "variant identifier");
  const std::string& s = w.as_string();
  for (std::size_t i = 0; i < n; ++i)
    if (words[i] == s) return i;
  return placed(unknown_variant(s, words, n), w);
}
}  // namespace

JResult<std::size_t> read_tag(In in, std::string_view type_name, std::string_view tag, const std::string_view* words,
                              std::size_t n, std::optional<In>& rest) {
  if (in.is_object()) {
    std::optional<std::size_t> found;
    auto r = in.each_member_at([&](std::string_view key, In v, const Pos* key_end) -> JResult<void> {
      // The walk goes on after the tag is found, so a second tag later in the text is still
      // caught.
      if (key != tag) return {};
      if (found) return placed(duplicate_field(tag), key_end);
      auto i = variant_index(v, words, n);
      if (!i.ok()) return std::move(i).failure();
      found = i.value();
      return {};
    });
    if (!r.ok()) return std::move(r).failure();
    if (!found) return placed(missing_field(tag), in);
    // Hiding the tag keeps read_variant from meeting it as a field. The view refers to the
    // caller's `tag` characters, and errors read through it carry no position.
    rest = in.without_key(tag).unpositioned();
    return *found;
  }
  if (in.is_array()) {
    if (in.size() == 0) return placed(missing_field(tag), in);
    auto i = variant_index(in.item(0), words, n);
    if (!i.ok()) return std::move(i).failure();
    // For ["Fixed", 5], `rest` has size 1 and its item(0) is 5.
    rest = in.drop_front(1).unpositioned();
    return i.value();
  }
  return invalid_type(in, "internally tagged enum " + std::string(type_name));
}

JResult<std::size_t> read_word(In in, const std::string_view* words, std::size_t n) {
  if (in.is_string()) return variant_index(in, words, n);
  if (in.is_object()) {
    // Text such as {"a":null,"a":null} counts as two members and is refused here.
    if (in.size() != 1) return invalid_value(in, "map with a single key");
    std::optional<std::size_t> idx;
    auto r = in.each_member_at([&](std::string_view key, In v, const Pos* key_end) -> JResult<void> {
      std::size_t i = 0;
      while (i < n && words[i] != key) ++i;
      if (i == n) return placed(unknown_variant(key, words, n), key_end);
      if (!v.is_null()) return invalid_type(v, "unit");
      idx = i;
      return {};
    });
    if (!r.ok()) return std::move(r).failure();
    // Exactly one member was visited, and its callback either set idx or failed, so idx holds a
    // value.
    return *idx;
  }
  return invalid_type(in, "string or map");
}

JResult<std::size_t> read_single_key(In in, const std::string_view* words, std::size_t n, std::optional<In>& rest) {
  if (in.is_string()) {
    // Clears what the caller may have left there, so a plain word differs from {"word": null},
    // where `rest` is a view of null.
    rest.reset();
    return variant_index(in, words, n);
  }
  if (in.is_object()) {
    if (in.size() != 1) return invalid_value(in, "map with a single key");
    std::optional<std::size_t> idx;
    auto r = in.each_member_at([&](std::string_view key, In v, const Pos* key_end) -> JResult<void> {
      std::size_t i = 0;
      while (i < n && words[i] != key) ++i;
      if (i == n) return placed(unknown_variant(key, words, n), key_end);
      idx = i;
      // Positions are kept here, unlike in read_tag, so errors inside the data still say where
      // they are.
      rest = v;
      return {};
    });
    if (!r.ok()) return std::move(r).failure();
    return *idx;
  }
  return invalid_type(in, "string or map");
}

std::optional<std::string> first_unknown_key(const Value& object, std::initializer_list<std::string_view> known) {
  // A value that is not an object gives the same answer as an object whose keys are all known;
  // callers must check the kind themselves.
  if (!object.is_object()) return std::nullopt;
  for (const auto& [k, v] : object.get_ref<const Object&>()) {
    bool ok = false;
    for (auto n : known) ok |= (n == k);
    if (!ok) return k;
  }
  return std::nullopt;
}

}  // namespace orvane::json
