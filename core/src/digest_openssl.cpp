/*
 * Implements the digest and random byte functions on OpenSSL, with one hex writer that also serves
 * the SHA-256 text form.
 */
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "digest.h"

namespace orvane::digest {

Sha256 sha256(std::string_view data) {
  // The array must hold the full 32 bytes that SHA-256 writes through the pointer.
  Sha256 out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

std::string hex(const std::uint8_t* data, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    // The high half goes first and a leading zero stays, so 0x0a becomes "0a".
    s.push_back(digits[data[i] >> 4]);
    s.push_back(digits[data[i] & 15]);
  }
  return s;
}

std::string sha256_hex(std::string_view data) {
  Sha256 d = sha256(data);
  return hex(d.data(), d.size());
}

void random_bytes(std::uint8_t* out, std::size_t n) {
  // Without entropy nothing the core makes from these bytes can be trusted.
  if (RAND_bytes(out, static_cast<int>(n)) != 1) throw std::runtime_error("no random bytes from the system");
}

}  // namespace orvane::digest
