/*
 * Encodes through the base library and decodes with OpenSSL, after checks that leave one accepted
 * spelling for each byte string.
 */
#include "common/base64.h"

#include <openssl/evp.h>

#include "base/base64.h"

namespace orvane::runner {

namespace {

// Gives -1 for a byte outside the alphabet. That includes "=", so padding anywhere but the end is
// refused.
int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return base64::encode(bytes); }

TextResult<std::string> base64_decode(std::string_view text) {
  // OpenSSL decodes; the checks before it make the reading strict, since
  // EVP_DecodeBlock skips blanks and accepts padding anywhere.
  if (text.size() % 4 != 0) return failure("invalid length " + std::to_string(text.size()) + ": not a multiple of 4");
  std::size_t pad = 0;
  // A non-empty text has at least 4 characters here, so the index size() - 2 is valid.
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  for (std::size_t i = 0; i < text.size() - pad; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (sextet(c) < 0) return failure("invalid byte " + std::to_string(c) + " at offset " + std::to_string(i));
  }
  if (pad > 0) {
    // One "=" leaves 2 unused bits in the last symbol, two leave 4. "QQ==" passes (Q is 16, low
    // four bits zero); "QR==" is refused (R is 17).
    int last = sextet(static_cast<unsigned char>(text[text.size() - pad - 1]));
    if ((pad == 1 && (last & 0x03) != 0) || (pad == 2 && (last & 0x0F) != 0))
      return failure("invalid last symbol at offset " + std::to_string(text.size() - pad - 1) + ": unused bits set");
  }
  std::string out(text.size() / 4 * 3, '\0');
  if (text.empty()) return out;
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return failure("invalid base64");
  // OpenSSL counts padding as decoded zero bytes: "QQ==" gives n = 3, and taking off 2 leaves the
  // one real byte.
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace orvane::runner
