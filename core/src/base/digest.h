// Digests and random bytes: the one place the core reaches for them, so the
// web view's build can answer them without OpenSSL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::digest {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::string_view data);
// Lower-case hexadecimal of the digest.
std::string sha256_hex(std::string_view data);
std::string hex(const std::uint8_t* data, std::size_t n);
// Fills `out` from the system's random source.
void random_bytes(std::uint8_t* out, std::size_t n);

}  // namespace orvane::digest
