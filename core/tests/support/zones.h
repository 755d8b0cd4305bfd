// Helpers of the time tests: instants from civil times, readable local
// times, zones of the system database, and running the machine's tools.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "time/civil.h"
#include "time/tz.h"

namespace orvane::testing {

// A wall time (or a UTC instant) in milliseconds.
inline std::int64_t wall(std::int64_t y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return civil::days_from_civil(y, mo, d) * civil::kMsPerDay + h * civil::kMsPerHour + mi * civil::kMsPerMinute +
         s * 1000 + ms;
}

inline const tz::Zone* zone(const char* name) {
  const tz::Zone* z = tz::platform().find(name);
  EXPECT_NE(z, nullptr) << name;
  return z;
}

// "2024-03-31T03:30+02:00" (seconds and milliseconds shown when not zero);
// "2024-03-31T03:30Z" without a zone.
inline std::string text(const tz::Zone* z, std::int64_t t) {
  auto local = tz::to_local(z, t);
  if (!local) return "no local time for " + std::to_string(t);
  const std::int64_t day = civil::day_of(*local);
  const civil::Date d = civil::civil_from_days(day);
  const std::int64_t r = *local - day * civil::kMsPerDay;
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld", static_cast<long long>(d.year), d.month,
                        d.day, static_cast<long long>(r / civil::kMsPerHour),
                        static_cast<long long>(r / civil::kMsPerMinute % 60));
  if (r % civil::kMsPerMinute) n += std::snprintf(buf + n, sizeof buf - n, ":%02lld", static_cast<long long>(r / 1000 % 60));
  if (r % 1000) n += std::snprintf(buf + n, sizeof buf - n, ".%03lld", static_cast<long long>(r % 1000));
  if (!z) {
    std::snprintf(buf + n, sizeof buf - n, "Z");
  } else {
    const std::int64_t off = (*local - t) / civil::kMsPerMinute;
    const long long a = off < 0 ? -off : off;
    std::snprintf(buf + n, sizeof buf - n, "%c%02lld:%02lld", off < 0 ? '-' : '+', a / 60, a % 60);
  }
  return buf;
}

inline std::string text(const tz::Zone* z, std::optional<std::int64_t> t) { return t ? text(z, *t) : "none"; }

// The instant of a wall time that occurs once in the zone.
inline std::int64_t at(const tz::Zone* z, std::int64_t y, unsigned mo, unsigned d, int h = 0, int mi = 0) {
  auto i = tz::from_local(z, wall(y, mo, d, h, mi));
  EXPECT_TRUE(i && i->count == 1) << "not a single instant: " << y << "-" << mo << "-" << d << " " << h << ":" << mi;
  return i && i->count > 0 ? i->first : 0;
}

inline bool have_tool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The standard output of a shell command, or none when it fails.
inline std::optional<std::string> run(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  if (pclose(p) != 0) return std::nullopt;
  return out;
}

}  // namespace orvane::testing
