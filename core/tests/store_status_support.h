// Helpers of the status, closing and field-edit tests: items made through
// the store, and the facts a call wrote.
#pragma once

#include <string>
#include <vector>

#include "model/base_fields.h"
#include "store_ops_support.h"

namespace orvane::testing {

inline std::string make(Store& s, ItemType type, std::string title, std::optional<std::string> description = {},
                        std::optional<std::string> parent = {}) {
  BaseFields f;
  f.title = std::move(title);
  f.description = std::move(description);
  f.parent = std::move(parent);
  auto r = s.create_item_with(type, f);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : std::string();
}

// The facts a store appended since `from` (a log size).
inline std::vector<Fact> since(const Store& s, std::size_t from) {
  std::vector<Fact> out;
  for (std::size_t i = from; i < s.log().size(); ++i) out.push_back(s.log().at(i));
  return out;
}

inline std::vector<std::string> attrs(const std::vector<Fact>& facts) {
  std::vector<std::string> out;
  for (const Fact& f : facts) out.push_back(f.a);
  return out;
}

inline std::string text_of(const Store& s, std::string_view e, std::string_view a) {
  return s.str_attr(e, a).value_or("<none>");
}

}  // namespace orvane::testing
