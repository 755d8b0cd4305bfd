// The records of a request that the core asks its host to perform and of
// the host's answer. The core does no input or output: providers build
// HttpRequests, hosts send them and hand back HttpResponses. The web view
// exchanges them as JSON text; native hosts use the records directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json_read.h"
#include "base/result.h"

namespace orvane {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// A list of [name, value] pairs of texts.
json::JResult<HttpHeaders> read_http_headers(json::In in);

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, may repeat
  std::string body;
  std::optional<std::string> body_base64;  // when set, the bytes to send instead of body
  bool binary_response = false;           // the answer's bytes are wanted, in base64

  // The first header of that exact name, if any.
  const std::string* header(std::string_view name) const;

  // {"method","url","headers","body","body_base64","binary_response"}, all
  // always written, in that order.
  std::string to_json() const;
  static json::JResult<HttpRequest> read_json(json::In in);
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;
  std::optional<std::string> body_base64;
  std::optional<std::string> location;

  // A text answer: no bytes, no location.
  static HttpResponse text(std::uint16_t status, std::string body);

  std::string to_json() const;
  // "status" and "body" required, the others may be absent or null,
  // unknown keys ignored. A text that does not read is a sync error.
  static Result<HttpResponse> from_json(std::string_view text);
  static json::JResult<HttpResponse> read_json(json::In in);
};

// What the sync engine hands out: the host waits delay_ms, sends the
// request and answers under the same tag.
struct SyncRequest {
  std::uint64_t tag = 0;
  std::uint64_t delay_ms = 0;
  HttpRequest request;

  std::string to_json() const;
};

bool operator==(const HttpRequest& a, const HttpRequest& b);
bool operator==(const HttpResponse& a, const HttpResponse& b);

}  // namespace orvane
