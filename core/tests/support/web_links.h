// Web links as the tests write them.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace orvane::testing {

// The value of a `web_link/<id>` attribute, without a title.
inline json::Value link_json(std::string_view id, std::string_view url) {
  json::Value o = json::Value::object();
  o["id"] = std::string(id);
  o["url"] = std::string(url);
  o["title"] = nullptr;
  return o;
}

}  // namespace orvane::testing
