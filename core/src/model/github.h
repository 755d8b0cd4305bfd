// The GitHub requests the core prepares and the answers it reads. The core
// sends nothing: a host performs each HttpRequest and hands back its
// HttpResponse.
#pragma once

#include <string>
#include <string_view>

#include "base/http.h"
#include "base/json.h"
#include "base/result.h"

namespace orvane {

// Every byte but ASCII letters, digits and "-._~" as "%XX" (upper-case
// hexadecimal), "/" and each byte of a multi-byte character included.
std::string url_encode(std::string_view text);

namespace github {

// The public REST API; a deployment may name another (a host's setting).
inline constexpr std::string_view kApiEndpoint = "https://api.github.com";

// url_encode with the slashes kept: a ref such as release/2.0 in a path.
std::string encode_ref(std::string_view text);

// A GET of `path` (starting with "/") with the Accept, API version and
// bearer headers, in that order, and nothing else.
HttpRequest api_get(std::string_view token, std::string_view path, std::string_view endpoint = kApiEndpoint);

// The JSON of a 2xx answer; else the sync error "github_unauthorized" (401)
// or "github {status}: {message}"; a body that does not read is
// "github: unreadable response (...)".
Result<json::Value> api_json(const HttpResponse& answer);

}  // namespace github
}  // namespace orvane
