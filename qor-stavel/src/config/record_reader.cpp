/*
 * Reads typed records out of toml++ nodes and writes them as JSON, both driven by the field tables
 * in Schema. A read starts at the root table, and Reader is picked by each field's C++ type, so
 * records, lists and maps recurse until a scalar is reached. A failure travels back up the same
 * calls: the reader that meets the fault sets message and place, record and map readers put their
 * key in front of the path, and read_document adds the source text last. Ctx goes along through
 * the calls, and its null document is what marks the table path.
 */
#include "config/record_reader.h"

#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <type_traits>
#include <utility>

#include "config/record_schema.h"
#include "text/debug_quote.h"

namespace qor_stavel {

namespace {

using orvane::fail;
namespace json = orvane::json;

constexpr std::string_view kDateTimeKey = "$__toml_private_datetime";

// Borrows the document for the length of one read; the records returned do not refer to it.
struct Ctx {
  const TomlDocument* doc = nullptr;  // null on the table path
  bool table_path() const { return doc == nullptr; }
};

// Used with a key's own region, where there is no node to point at, as for an unknown key. Without
// a document the place stays empty and display falls back to the key path.
RecordReadError error_at(const Ctx& ctx, const toml::source_region& region, std::string message) {
  RecordReadError e;
  e.message = std::move(message);
  if (ctx.doc) e.place = ctx.doc->place(region);
  return e;
}
RecordReadError error_at(const Ctx& ctx, const toml::node& node, std::string message) {
  RecordReadError e;
  e.message = std::move(message);
  if (ctx.doc) e.place = ctx.doc->place(node);
  return e;
}

bool is_date_time(const toml::node& n) { return n.is_date() || n.is_time() || n.is_date_time(); }

// What a refused value is called in "invalid type: {}, expected {}"; a
// literal past 128 bits or past a double fails instead, whatever was wanted.
ReadResult<std::string> describe(const Ctx& ctx, const toml::node& n) {
  if (const auto* s = n.as_string()) return "string " + debug_quoted(s->get());
  if (const auto* i = n.as_integer()) {
    // The literal is asked before the node's own value, because an integer node can belong to a
    // literal of a wider, floating or overflowing kind. Without a literal, as on the table path,
    // the node's value is used.
    if (const NumberLiteral* lit = ctx.doc ? ctx.doc->literal(n) : nullptr) {
      switch (lit->kind) {
        case NumberLiteral::Kind::I64: return "integer `" + std::to_string(lit->i64) + "`";
        case NumberLiteral::Kind::U64: return "integer `" + lit->decimal + "`";
        case NumberLiteral::Kind::I128: return "integer `" + lit->decimal + "` as i128";
        case NumberLiteral::Kind::U128: return "integer `" + lit->decimal + "` as u128";
        case NumberLiteral::Kind::IntegerOverflow: return fail(error_at(ctx, n, "integer number overflowed"));
        case NumberLiteral::Kind::Float: return "floating point `" + json::float_plain_text(lit->value) + "`";
        case NumberLiteral::Kind::FloatOverflow:
          return fail(error_at(ctx, n, "floating-point number overflowed"));
      }
    }
    return "integer `" + std::to_string(i->get()) + "`";
  }
  if (const auto* f = n.as_floating_point()) return "floating point `" + json::float_plain_text(f->get()) + "`";
  if (const auto* b = n.as_boolean()) return std::string(b->get() ? "boolean `true`" : "boolean `false`");
  if (n.is_array()) return std::string("sequence");
  // Date-times end up here as well as tables, in line with the map reader, which takes a date-time
  // as a table of one entry.
  return std::string("map");
}

// The Result's value is itself an error, the "invalid type" one. Its failure side carries the
// overflow error from describe, so a caller can tell the two apart.
ReadResult<RecordReadError> invalid_type(const Ctx& ctx, const toml::node& n, std::string_view wanted) {
  auto found = describe(ctx, n);
  if (!found.ok()) return fail(std::move(found.error()));
  return error_at(ctx, n, "invalid type: " + found.value() + ", expected " + std::string(wanted));
}

// Fails in both cases: with "invalid type: boolean `true`, expected i64" for a describable value,
// or with the overflow error in its place. T only gives the return type the calling reader needs.
template <class T>
ReadResult<T> refuse(const Ctx& ctx, const toml::node& n, std::string_view wanted) {
  auto e = invalid_type(ctx, n, wanted);
  return fail(e.ok() ? std::move(e.value()) : std::move(e.error()));
}

// Called while the failure travels outward, so each outer key goes to the front: `assignee`, then
// `angles`, then `release` gives release, angles, assignee.
void prefix_key(RecordReadError& e, std::string key) { e.key_path.insert(e.key_path.begin(), std::move(key)); }

// --- readers by kind ----------------------------------------------------

template <class T>
struct Reader;

template <>
struct Reader<std::string> {
  static ReadResult<std::string> read(const Ctx& ctx, const toml::node& n) {
    if (const auto* s = n.as_string()) return s->get();
    // Only the table path turns a date-time into text. On the document path the same node is
    // refused with "invalid type: map, expected a string".
    if (ctx.table_path() && is_date_time(n)) return toml_date_time_text(n);
    return refuse<std::string>(ctx, n, "a string");
  }
};

template <>
struct Reader<std::int64_t> {
  static ReadResult<std::int64_t> read(const Ctx& ctx, const toml::node& n) {
    if (const auto* i = n.as_integer()) {
      // A U64 literal has the right type but does not fit, hence "invalid value"; the other kinds
      // apart from I64 leave the block and are refused by type or as overflow.
      const NumberLiteral* lit = ctx.doc ? ctx.doc->literal(n) : nullptr;
      if (!lit) return i->get();
      if (lit->kind == NumberLiteral::Kind::I64) return lit->i64;
      if (lit->kind == NumberLiteral::Kind::U64)
        return fail(error_at(ctx, n, "invalid value: integer `" + lit->decimal + "`, expected i64"));
    }
    return refuse<std::int64_t>(ctx, n, "i64");
  }
};

template <>
struct Reader<bool> {
  static ReadResult<bool> read(const Ctx& ctx, const toml::node& n) {
    if (const auto* b = n.as_boolean()) return b->get();
    return refuse<bool>(ctx, n, "a boolean");
  }
};

// The first bad element ends the list and the elements read so far are dropped. The element's
// index is not added to key_path, which holds keys only.
template <class E>
struct Reader<std::vector<E>> {
  static ReadResult<std::vector<E>> read(const Ctx& ctx, const toml::node& n) {
    const auto* a = n.as_array();
    if (!a) return refuse<std::vector<E>>(ctx, n, "a sequence");
    std::vector<E> out;
    out.reserve(a->size());
    for (const auto& element : *a) {
      auto r = Reader<E>::read(ctx, element);
      if (!r.ok()) return r.failure();
      out.push_back(std::move(r.value()));
    }
    return out;
  }
};

template <>
struct Reader<TextMap> {
  static ReadResult<TextMap> read(const Ctx& ctx, const toml::node& n) {
    // toml++ presents a date-time as a value; a map reader sees it as a
    // table of one entry, as TOML's private key names it.
    if (is_date_time(n)) return TextMap{{std::string(kDateTimeKey), toml_date_time_text(n)}};
    const auto* t = n.as_table();
    if (!t) return refuse<TextMap>(ctx, n, "a map");
    TextMap out;
    for (auto&& [k, v] : *t) {
      auto r = Reader<std::string>::read(ctx, v);
      if (!r.ok()) {
        // Map keys join the path just as record keys do, so a bad entry is named by its own key on
        // the table path.
        prefix_key(r.error(), std::string(k.str()));
        return r.failure();
      }
      out.emplace(std::string(k.str()), std::move(r.value()));
    }
    return out;
  }
};

// --- records ------------------------------------------------------------

template <class M>
struct Member {  // a field's value type, and whether it has a default
  using type = M;
  static constexpr bool has_default = true;
};
template <class T>
struct Member<std::optional<T>> {
  using type = T;
  static constexpr bool has_default = false;
};

// The wording follows the number of fields: "`a`" for one, "`a` or `b`" for two, "one of `a`, `b`,
// `c`" from three on.
template <class R>
std::string expected_keys() {
  constexpr std::size_t n = std::tuple_size_v<decltype(Schema<R>::fields)>;
  std::string out = n >= 3 ? "one of " : "";
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        ((out += (i == 0 ? "" : n == 2 ? " or " : ", "), out += "`", out += f.key, out += "`", ++i), ...);
      },
      Schema<R>::fields);
  return out;
}

// Replaces only the message, so the place already put into the error is kept; callers pass an
// empty message for that reason.
template <class R>
RecordReadError unknown_field(RecordReadError e, std::string_view key) {
  e.message = "unknown field `" + std::string(key) + "`, expected " + expected_keys<R>();
  return e;
}

// The member is assigned only after a successful read, and for an optional member this assignment
// is what makes it present.
template <class R, class F>
ReadResult<bool> read_field(const Ctx& ctx, R& record, const F& f, const toml::node& value) {
  using T = typename Member<std::remove_reference_t<decltype(record.*(f.member))>>::type;
  auto r = Reader<T>::read(ctx, value);
  if (!r.ok()) return r.failure();
  record.*(f.member) = std::move(r.value());
  return true;
}

// The general form, taken by each type without a specialization above, so such a type must have a
// Schema. A record may be written as a table or as an array of its values in field order.
template <class R>
struct Reader {
  static constexpr std::size_t kFields = std::tuple_size_v<decltype(Schema<R>::fields)>;

  static ReadResult<R> read(const Ctx& ctx, const toml::node& n) {
    if (const auto* t = n.as_table()) return by_key(ctx, *t);
    if (const auto* a = n.as_array()) return by_position(ctx, *a);
    // A date-time counts as a table whose one key no record knows, so it fails as an unknown field
    // and not as a wrong type.
    if (is_date_time(n)) return fail(unknown_field<R>(error_at(ctx, n, ""), kDateTimeKey));
    return refuse<R>(ctx, n, "struct " + std::string(Schema<R>::name));
  }

  static ReadResult<R> by_key(const Ctx& ctx, const toml::table& t) {
    R record{};
    // toml++ keeps a table sorted by key, so with two faults the one reported is first by key and
    // not first in the text.
    for (const auto& entry : t) {
      const toml::key& k = entry.first;
      const toml::node& v = entry.second;
      std::optional<ReadResult<bool>> read;
      // The fold visits each field, and `!read` skips the rest after a match. If read is still
      // empty afterwards, no field has this key.
      std::apply(
          [&](const auto&... f) {
            ((!read && f.key == k.str() ? (void)(read.emplace(read_field(ctx, record, f, v))) : void()), ...);
          },
          Schema<R>::fields);
      // The unknown key is named in the message and not in key_path; the outer records add only
      // the keys leading to this table.
      if (!read) return fail(unknown_field<R>(error_at(ctx, k.source(), ""), k.str()));
      if (!read->ok()) {
        RecordReadError e = std::move(read->error());
        prefix_key(e, std::string(k.str()));
        // A place set further in is more exact and is kept. Only an error without one takes the
        // value's place, and failing that the key's.
        if (!e.place && ctx.doc) e.place = ctx.doc->place(v);
        if (!e.place && ctx.doc) e.place = ctx.doc->place(k.source());
        return fail(std::move(e));
      }
    }
    return record;
  }

  static ReadResult<R> by_position(const Ctx& ctx, const toml::array& a) {
    R record{};
    std::optional<RecordReadError> failed;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                // This return leaves only the current field's lambda. The fold still calls the
                // others, which stop here too, so the first failure is kept.
                if (failed) return;
                using M = std::remove_reference_t<decltype(record.*(f.member))>;
                if (i < a.size()) {
                  auto r = read_field(ctx, record, f, *a.get(i));
                  // Elements carry no key, so key_path gets nothing for the position.
                  if (!r.ok()) failed = std::move(r.error());
                } else if (!Member<M>::has_default) {
                  failed = error_at(ctx, a, "invalid length " + std::to_string(a.size()) + ", expected struct " +
                                                std::string(Schema<R>::name) + " with " + std::to_string(kFields) +
                                                (kFields == 1 ? " element" : " elements"));
                }
                ++i;
              }(),
              ...);
        },
        Schema<R>::fields);
    if (failed) return fail(std::move(*failed));
    // Checked after the fields, so a bad element is reported before a surplus one. Three elements
    // for a record of two give "invalid length 3" on the table path; the document path leaves the
    // third unread.
    if (ctx.table_path() && a.size() > kFields)
      return fail(error_at(ctx, a, "invalid length " + std::to_string(a.size()) + ", expected fewer elements in array"));
    return record;
  }
};

// --- JSON ---------------------------------------------------------------

json::Value value_json(const std::string& s) { return s; }
json::Value value_json(std::int64_t i) { return i; }
json::Value value_json(bool b) { return b; }
json::Value value_json(const TextMap& m) {
  json::Value out = json::Value::object();
  for (const auto& [k, v] : m) out[k] = v;
  return out;
}
// Declared ahead because the list writer below calls value_json for records, and
// argument-dependent lookup would not find a function in the unnamed namespace later on.
template <class R>
json::Value value_json(const R& record);
template <class E>
json::Value value_json(const std::vector<E>& list) {
  json::Value out = json::Value::array();
  for (const auto& e : list) out.push_back(value_json(e));
  return out;
}
// Together with the vector form below, this covers the member types a record may have; a member
// that is neither an optional nor a vector does not compile here.
template <class T>
void put(json::Value& out, std::string_view key, const std::optional<T>& v) {
  if (v) out[std::string(key)] = value_json(*v);
}
template <class T>
void put(json::Value& out, std::string_view key, const std::vector<T>& v) {
  out[std::string(key)] = value_json(v);
}
template <class R>
json::Value value_json(const R& record) {
  json::Value out = json::Value::object();
  std::apply([&](const auto&... f) { (put(out, f.key, record.*(f.member)), ...); }, Schema<R>::fields);
  return out;
}

// The text is copied into the error only on failure, and display needs it to show the line. An
// exception becomes an error with neither place nor source, so display prints its message alone.
template <class R>
ReadResult<R> read_document(const TomlDocument& doc) {
  try {
    Ctx ctx{&doc};
    auto r = Reader<R>::read(ctx, doc.table());
    if (!r.ok()) r.error().source = doc.text();
    return r;
  } catch (const std::exception& e) {
    RecordReadError err;
    err.message = std::string("the configuration could not be read: ") + e.what();
    return fail(std::move(err));
  }
}

template <class R>
ReadResult<R> read_text(std::string text) {
  auto doc = parse_toml_document(std::move(text));
  if (!doc.ok()) return doc.failure();
  return read_document<R>(doc.value());
}

}  // namespace

// Gives an empty string for a node that is not a date, a time or a date-time; callers check with
// is_date_time first.
std::string toml_date_time_text(const toml::node& node) {
  std::string out;
  char buf[48];
  auto date = [&](const toml::date& d) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    out += buf;
  };
  auto time = [&](const toml::time& t) {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    out += buf;
    // Written as nine digits, then trailing zeros are cut: 120000000 ns gives ".120000000" and
    // then ".12". A nonzero value has a nonzero digit, so the cutting stops before the dot.
    if (t.nanosecond != 0) {
      std::snprintf(buf, sizeof buf, ".%09u", static_cast<unsigned>(t.nanosecond));
      std::string frac = buf;
      while (frac.back() == '0') frac.pop_back();
      out += frac;
    }
  };
  if (const auto* d = node.as_date()) {
    date(d->get());
  } else if (const auto* t = node.as_time()) {
    time(t->get());
  } else if (const auto* dt = node.as_date_time()) {
    const toml::date_time& v = dt->get();
    date(v.date);
    out += "T";
    time(v.time);
    if (v.offset) {
      // The sign is written apart from the hours so that it survives when they are 0: -30 gives
      // "-00:30" and -330 gives "-05:30". A date-time without an offset gets no suffix, unlike an
      // offset of 0.
      const int m = v.offset->minutes;
      if (m == 0) {
        out += "Z";
      } else {
        std::snprintf(buf, sizeof buf, "%c%02d:%02d", m < 0 ? '-' : '+', std::abs(m) / 60, std::abs(m) % 60);
        out += buf;
      }
    }
  }
  return out;
}

ReadResult<RawConfig> read_raw_config(const TomlDocument& doc) { return read_document<RawConfig>(doc); }
ReadResult<RawOverlay> read_raw_overlay(const TomlDocument& doc) { return read_document<RawOverlay>(doc); }

// The empty Ctx selects the table path. No source is attached, so a failure is displayed with its
// key path.
ReadResult<RawConfig> read_raw_config_table(const toml::table& merged) {
  try {
    return Reader<RawConfig>::read(Ctx{}, merged);
  } catch (const std::exception& e) {
    RecordReadError err;
    err.message = std::string("the configuration could not be read: ") + e.what();
    return fail(std::move(err));
  }
}

ReadResult<RawConfig> read_raw_config_text(std::string text) { return read_text<RawConfig>(std::move(text)); }
ReadResult<RawOverlay> read_raw_overlay_text(std::string text) { return read_text<RawOverlay>(std::move(text)); }

json::Value to_json(const RawConfig& config) { return value_json(config); }
json::Value to_json(const RawOverlay& overlay) { return value_json(overlay); }

}  // namespace qor_stavel
