// Base64 (RFC 4648): the standard alphabet with "=" padding for
// bodies sent as bytes, the URL-safe one without padding for PKCE. Portable:
// the web view builds it too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane::base64 {

std::string encode(std::string_view bytes);
// "-" and "_" for "+" and "/", no padding.
std::string encode_url(std::string_view bytes);
// The standard alphabet, padding optional; none for any other character or
// a length no encoding gives.
std::optional<std::string> decode(std::string_view text);
// Why a text is not canonical base64.
struct DecodeError {
  std::string message;
};
// Canonical padded base64 only: a length that is not a multiple of 4, a byte
// outside the alphabet, misplaced padding, or unused bits that are not zero
// are refused, the error a short text naming the fault. For signed files
// and keys, where two texts of one value must not both pass.
Result<std::string, DecodeError> decode_strict(std::string_view text);

}  // namespace orvane::base64
