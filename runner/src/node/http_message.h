// A request and its reply as the HTTP node's router and its listeners hand
// them to each other.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text_stretches.h"

namespace orvane::runner {

inline constexpr std::size_t kBodyLimit = 1'048'576;

// One request as the listeners received it.
struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;          // at most kBodyLimit bytes
  bool body_cut = false;     // the body sent was longer
  std::optional<std::string> peer;  // the connection's IP address

  // The value of the first header of that name (ASCII case ignored).
  std::optional<std::string_view> header(std::string_view name) const;
  // The path, without the query.
  std::string_view path() const;
};

struct HttpReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A body in pieces, sent as they lie, in place of `body`.
  std::shared_ptr<const TextStretches> pieces;
  std::string content_type = "text/plain; charset=UTF-8";
};

}  // namespace orvane::runner
