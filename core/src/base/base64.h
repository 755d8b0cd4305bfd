// Base64 (RFC 4648): the standard alphabet with "=" padding for
// bodies sent as bytes, the URL-safe one without padding for PKCE. Portable:
// the web view builds it too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::base64 {

std::string encode(std::string_view bytes);
// "-" and "_" for "+" and "/", no padding.
std::string encode_url(std::string_view bytes);
// The standard alphabet, padding optional; none for any other character or
// a length no encoding gives.
std::optional<std::string> decode(std::string_view text);

}  // namespace orvane::base64
