// A zip archive writer: stored entries (no compression), UTF-8 names, so the
// native build and the web view write the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace orvane::zip {

// The CRC-32 of zip entries: zlib natively, a table of our own in the web
// view, which has no zlib. With `crc`, that of the bytes whose CRC-32 it is
// followed by `data`.
std::uint32_t crc32(std::string_view data, std::uint32_t crc = 0);

struct Entry {
  std::string path;  // "/" between folders
  std::string data;
  // MS-DOS date and time of the entry; the default is 1980-01-01 00:00.
  std::uint16_t dos_date = 0x21;
  std::uint16_t dos_time = 0;
};

// The DOS date and time of a UTC time in milliseconds, clamped to the years
// DOS can hold (1980..2107).
std::pair<std::uint16_t, std::uint16_t> dos_date_time(std::int64_t ms);

// The archive's bytes; refused when an entry or the whole passes the 4 GiB
// or 65,535-entry bounds of a zip without its 64-bit extension.
Result<std::string> write(const std::vector<Entry>& entries);

}  // namespace orvane::zip
