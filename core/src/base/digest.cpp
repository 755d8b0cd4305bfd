// What both builds of the digests share: the hexadecimal forms. sha256 and
// random_bytes come from digest_openssl.cpp or digest_portable.cpp.
#include "base/digest.h"

namespace orvane::digest {

std::string hex(const std::uint8_t* data, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(digits[data[i] >> 4]);
    s.push_back(digits[data[i] & 15]);
  }
  return s;
}

std::string sha256_hex(std::string_view data) {
  Sha256 d = sha256(data);
  return hex(d.data(), d.size());
}

}  // namespace orvane::digest
