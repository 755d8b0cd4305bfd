// Writing records field by field: one conversion per value type, so every
// record writes its keys the same way (absent optionals as null, floats that
// are not finite as null, enumerations as their words, lists in order).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/json_read.h"

namespace orvane::json {

template <class T>
Value to_value(const T& x);

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_text_map : std::false_type {};
template <class T>
struct is_text_map<std::map<std::string, T>> : std::true_type {};
}  // namespace detail

template <class T>
Value to_value(const T& x) {
  if constexpr (std::is_same_v<T, Value>) {
    return x;
  } else if constexpr (detail::is_optional<T>::value) {
    return x ? to_value(*x) : Value(nullptr);
  } else if constexpr (detail::is_vector<T>::value) {
    Value out = Value::array();
    for (const auto& e : x) out.push_back(to_value(e));
    return out;
  } else if constexpr (detail::is_text_map<T>::value) {
    Value out = Value::object();
    for (const auto& [k, v] : x) out[k] = to_value(v);
    return out;
  } else if constexpr (WordEnum<T>) {
    return Value(std::string(word(x)));
  } else if constexpr (requires { x.to_json(); }) {
    return x.to_json();
  } else if constexpr (std::is_same_v<T, bool>) {
    return Value(x);
  } else if constexpr (std::is_floating_point_v<T>) {
    return number(static_cast<double>(x));
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_unsigned_v<T>) {
      return Value(static_cast<std::uint64_t>(x));
    } else {
      return Value(static_cast<std::int64_t>(x));
    }
  } else {
    static_assert(std::is_convertible_v<const T&, std::string_view>, "no JSON form for this type");
    return Value(std::string(std::string_view(x)));
  }
}

// Builds a record's object: `put` writes one key (the last write of a key
// wins); `put_if` leaves the key out when the value is absent or empty.
class ObjectWriter {
 public:
  ObjectWriter() : v_(Value::object()) {}

  template <class T>
  ObjectWriter& put(std::string_view key, const T& x) {
    v_[std::string(key)] = to_value(x);
    return *this;
  }
  template <class T>
  ObjectWriter& put_if(std::string_view key, const T& x) {
    if constexpr (detail::is_optional<T>::value || detail::is_vector<T>::value) {
      if (!is_empty(x)) put(key, x);
    } else if constexpr (std::is_same_v<T, bool>) {
      if (x) put(key, x);
    } else {
      put(key, x);
    }
    return *this;
  }

  Value done() { return std::move(v_); }

 private:
  template <class T>
  static bool is_empty(const std::optional<T>& x) {
    return !x.has_value();
  }
  template <class T>
  static bool is_empty(const std::vector<T>& x) {
    return x.empty();
  }

  Value v_;
};

// A list of records as a JSON array, in list order.
template <class T>
Value write_list(const std::vector<T>& list) {
  return to_value(list);
}

// An object's member; none when it is absent or `v` is no object.
inline const Value* member(const Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(std::string(key));
  return it == v.end() ? nullptr : &*it;
}

// The member when it is a text.
inline std::optional<std::string> text_member(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

}  // namespace orvane::json
