/*
 * Turns bytes into base64 text and back. Both encoders run one shared loop and differ only in
 * alphabet and padding, while both decoders read symbols of the standard alphabet alone, so "-"
 * and "_" are refused. The strict decoder checks the whole text first, then hands it to the
 * lenient one for the bytes.
 */
#include "base/base64.h"

namespace orvane::base64 {

namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string encode_with(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  std::size_t i = 0;
  // The cast keeps a byte from 0x80 up from turning negative and spilling ones over its neighbours
  // in n.
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(alphabet[(n >> 6) & 63]);
    out.push_back(alphabet[n & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits: "M" (77) gives symbols 19 and 16, so "TQ", then "=="
    // when padding.
    unsigned n = at(i) << 16;
    if (rest == 2) n |= at(i + 1) << 8;
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(n >> 6) & 63]);
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

}  // namespace

std::string encode(std::string_view bytes) {
  return encode_with(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::string encode_url(std::string_view bytes) {
  return encode_with(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

std::optional<std::string> decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // One leftover symbol carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = sextet(c);
    if (v < 0) return std::nullopt;
    // Old bits shift out of the top harmlessly, since fewer than 8 are still pending.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

Result<std::string, DecodeError> decode_strict(std::string_view text) {
  if (text.size() % 4 != 0)
    return fail(DecodeError{"invalid length " + std::to_string(text.size()) + ": not a multiple of 4"});
  std::size_t pad = 0;
  // A "=" elsewhere fails the alphabet check below.
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  for (std::size_t i = 0; i < text.size() - pad; ++i) {
    if (sextet(text[i]) < 0)
      return fail(DecodeError{"invalid byte " + std::to_string(static_cast<unsigned char>(text[i])) + " at offset " +
                              std::to_string(i)});
  }
  if (pad > 0) {
    // "TR==" would also read as "M", but R is 17 and 17 & 0x0F is 1, so it is refused.
    const int last = sextet(text[text.size() - pad - 1]);
    if ((pad == 1 && (last & 0x03) != 0) || (pad == 2 && (last & 0x0F) != 0))
      return fail(DecodeError{"invalid last symbol at offset " + std::to_string(text.size() - pad - 1) +
                              ": unused bits set"});
  }
  // What passed is canonical: the lenient reading gives its bytes.
  return *decode(text);
}

}  // namespace orvane::base64
