// Blocking HTTP requests: the runner's one performer of the core's requests.
//
// The requests are the core's own records (base/http.h), as providers build
// them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/http.h"
#include "common/failure.h"

namespace orvane::runner {

// Performs the request with the process's shared client and blocks until
// the whole answer is read. Every status, 4xx and 5xx included, is an
// answer; a failure text means no answer came (bad base64 body, a request
// that cannot be built, a transport failure, the 60-second limit, a body
// above 200 MiB). Redirects are not followed. Safe from any thread.
TextResult<HttpResponse> http_send(const HttpRequest& request);

// One exchange at the byte level, for callers with limits of their own.
struct HttpExchange {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // bytes
  std::chrono::milliseconds timeout{60000};
  std::chrono::milliseconds connect_timeout{0};  // 0: the client's own
  std::size_t max_body = 209715200;
  // Whether the answer's headers come back (paged listings read "link").
  bool keep_headers = false;
  // Whether the client's own "Accept: */*" is left out when the caller
  // names no Accept (a redirect target that must see only our headers).
  bool no_default_accept = false;
  // Test seams: "host:port:to_host:to_port" entries the connection goes to
  // instead (the address, its Host and TLS name unchanged), and a CA file
  // trusted instead of the system's.
  std::vector<std::string> connect_to;
  std::string ca_file;
};

struct HttpAnswer {
  std::uint16_t status = 0;
  std::string body;  // bytes
  std::optional<std::string> location;
  // With keep_headers: the final answer's headers in its order, names in
  // lower case; one whose value holds a byte outside tab and 0x20..0x7E is
  // left out.
  std::vector<std::pair<std::string, std::string>> headers;
};

TextResult<HttpAnswer> http_exchange(const HttpExchange& exchange);

// One GET of a small text document (range lists, name lookups) with its
// own time limit and extra headers; a status outside 2xx is a failure
// "HTTP {status}", since such a body is never the document asked for.
TextResult<std::string> fetch_text(const std::string& url, std::chrono::milliseconds timeout,
                                   std::vector<std::pair<std::string, std::string>> headers = {});

}  // namespace orvane::runner
