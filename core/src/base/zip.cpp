/*
 * Builds a whole archive in memory. Each entry's local header, name and data go to one buffer,
 * while its central record, which points back at that header's offset, grows in a second; the
 * second is appended after the last entry and closed by the end record. The bounds are checked
 * before sizes and offsets are narrowed to the 16 or 32 bits of their fields, so none of them
 * wraps.
 */
#include "base/zip.h"

#include <limits>

namespace orvane::zip {
namespace {

// Low byte first, as zip stores its numbers; bits above the low 16 are dropped.
void u16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void u32(std::string& out, std::uint32_t v) {
  u16(out, v & 0xFFFF);
  u16(out, v >> 16);
}

constexpr std::uint32_t kUtf8Names = 1u << 11;

// The fields a local header and its central record share, from "version
// needed" to the name's length.
void common(std::string& out, const Entry& e, std::uint32_t crc) {
  u16(out, 20);  // version needed: 2.0
  u16(out, kUtf8Names);
  u16(out, 0);  // stored
  u16(out, e.dos_time);
  u16(out, e.dos_date);
  u32(out, crc);
  // Compressed, then uncompressed size: equal, because the data is stored.
  u32(out, static_cast<std::uint32_t>(e.data.size()));
  u32(out, static_cast<std::uint32_t>(e.data.size()));
  u16(out, static_cast<std::uint32_t>(e.path.size()));
}

// Rounds down where / rounds toward zero: -1 ms over 1000 gives -1, not 0, so a time before 1970
// falls in the right second and day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::pair<std::uint16_t, std::uint16_t> dos_date_time(std::int64_t ms) {
  const std::int64_t secs = floor_div(ms, 1000);
  std::int64_t days = floor_div(secs, 86400);
  const std::int64_t rest = secs - days * 86400;
  // Days since 1970-01-01 to a civil date (proleptic Gregorian).
  days += 719468;
  // An era is 400 years, or 146,097 days, with years starting on 1 March so that the leap day
  // comes last. 1970-01-01 is day 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives
  // day 1, month 1.
  const std::int64_t era = floor_div(days, 146097);
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they take one more: 369 + 1600 + 1 is
  // 1970.
  const std::int64_t year = yoe + era * 400 + (month <= 2);
  if (year < 1980) return {0x21, 0};
  if (year > 2107) return {static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31), static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29)};
  const auto date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
  // DOS counts seconds in twos: 13:45:31 is stored as 13, 45 and 15.
  const auto time = static_cast<std::uint16_t>(((rest / 3600) << 11) | (((rest / 60) % 60) << 5) | ((rest % 60) / 2));
  return {date, time};
}

Result<std::string> write(const std::vector<Entry>& entries) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (entries.size() > 0xFFFF) return store::invalid("export", "more than 65,535 files for one archive");
  std::string out;
  std::string central;
  for (const Entry& e : entries) {
    if (e.path.size() > 0xFFFF) return store::invalid("export", "a file name longer than 65,535 bytes");
    // 30 bytes is the fixed part of a local header.
    if (e.data.size() >= kMax || out.size() + e.data.size() + 30 + e.path.size() >= kMax)
      return store::invalid("export", "an archive beyond 4 GiB");
    const std::uint32_t crc = crc32(e.data);
    const auto offset = static_cast<std::uint32_t>(out.size());
    u32(out, 0x04034b50);
    common(out, e, crc);
    u16(out, 0);  // extra field
    out += e.path;
    out += e.data;

    u32(central, 0x02014b50);
    // Made by Unix 2.0: readers then take the names as they are, where
    // MS-DOS names would be read as code page 437.
    u16(central, (3u << 8) | 20);
    common(central, e, crc);
    u16(central, 0);  // extra field
    u16(central, 0);  // comment
    u16(central, 0);  // disk
    u16(central, 0);  // internal attributes
    u32(central, 0100644u << 16);  // a plain file, rw-r--r--
    u32(central, offset);
    central += e.path;
  }
  // 22 bytes is the end record without a comment.
  if (out.size() + central.size() + 22 >= kMax) return store::invalid("export", "an archive beyond 4 GiB");
  // Taken before the central directory is appended, since the end record gives the offset where it
  // begins.
  const auto at = static_cast<std::uint32_t>(out.size());
  out += central;
  u32(out, 0x06054b50);
  // This disk and the disk where the central directory starts, both 0; with one disk, the two
  // entry counts below are equal as well.
  u16(out, 0);
  u16(out, 0);
  u16(out, static_cast<std::uint32_t>(entries.size()));
  u16(out, static_cast<std::uint32_t>(entries.size()));
  u32(out, static_cast<std::uint32_t>(central.size()));
  u32(out, at);
  u16(out, 0);  // comment
  return out;
}

}  // namespace orvane::zip
