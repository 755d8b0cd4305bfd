// The zip CRC-32 natively: zlib's.
#include <zlib.h>

#include <algorithm>

#include "base/zip.h"

namespace orvane::zip {

std::uint32_t crc32(std::string_view data, std::uint32_t prior) {
  uLong crc = prior;
  while (!data.empty()) {
    // zlib takes the length as a uInt, so longer data goes through in slices of at most 1 GiB,
    // each continuing the CRC of the one before; empty data gives `prior` back.
    const std::size_t n = std::min<std::size_t>(data.size(), 1u << 30);
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(n));
    data.remove_prefix(n);
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace orvane::zip
