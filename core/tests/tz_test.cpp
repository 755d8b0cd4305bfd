// The native zones against the machine's own readers of the same tzdata:
// zdump (the C library's) at every transition, Python's zoneinfo at a
// spread of instants and wall times.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/zones.h"

namespace orvane {
namespace {

using testing::have_tool;
using testing::run;
using testing::text;
using testing::wall;

// Zones with the awkward cases: half-hour saving, negative saving, the
// southern hemisphere, midnight transitions, a skipped calendar day, zones
// that changed their standard offset.
const std::vector<std::string> kZones = {
    "Europe/Paris",        "America/New_York", "Australia/Lord_Howe", "Europe/Dublin",   "America/Sao_Paulo",
    "Asia/Kolkata",        "Pacific/Apia",     "Africa/Casablanca",   "America/St_Johns", "Asia/Beirut",
    "Pacific/Chatham",     "Antarctica/Troll", "America/Santiago",    "Europe/Moscow",   "UTC",
};

int month_number(const std::string& name) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i)
    if (name == kMonths[i]) return i + 1;
  return 0;
}

// "Sun Mar 31 00:59:59 2024" read from a stream.
bool read_time(std::istringstream& in, std::int64_t& ms) {
  std::string weekday, month, clock;
  long long day = 0, year = 0;
  if (!(in >> weekday >> month >> day >> clock >> year)) return false;
  int h = 0, m = 0, s = 0;
  if (std::sscanf(clock.c_str(), "%d:%d:%d", &h, &m, &s) != 3 || month_number(month) == 0) return false;
  ms = wall(year, month_number(month), static_cast<unsigned>(day), h, m, s);
  return true;
}

TEST(NativeZones, AgreeWithZdumpAtEveryTransition) {
  if (!have_tool("zdump")) GTEST_SKIP() << "zdump is not installed";
  std::size_t checked = 0;
  for (const std::string& name : kZones) {
    const tz::Zone* z = testing::zone(name.c_str());
    ASSERT_NE(z, nullptr);
    // Past 2037 the offsets come from the rule in the files' footers.
    auto out = run("zdump -v -c 1900,2100 " + name);
    ASSERT_TRUE(out) << name;
    std::istringstream lines(*out);
    std::string line;
    while (std::getline(lines, line)) {
      const auto eq = line.find(" UT = ");
      const auto off = line.find("gmtoff=");
      if (eq == std::string::npos || off == std::string::npos) continue;
      std::istringstream utc_part(line.substr(name.size(), eq - name.size()));
      std::istringstream local_part(line.substr(eq + 6));
      std::int64_t utc = 0, local = 0;
      ASSERT_TRUE(read_time(utc_part, utc) && read_time(local_part, local)) << line;
      const std::int64_t offset = std::stoll(line.substr(off + 7)) * 1000;
      EXPECT_EQ(z->offset_at(utc), offset) << line;
      auto instants = z->instants_of(local);
      ASSERT_TRUE(instants) << line;
      EXPECT_TRUE((instants->count >= 1 && instants->first == utc) || (instants->count == 2 && instants->second == utc))
          << line << " gives " << instants->count << " instants";
      ++checked;
    }
  }
  EXPECT_GT(checked, 1000u);
}

// For each sample the script prints the zone's offset at an instant, or the
// instants that show a wall time, found by trying both folds and keeping
// those that read back to the same wall time.
const char* kZoneinfoScript = R"(
import sys
from datetime import datetime, timezone, timedelta
from zoneinfo import ZoneInfo
epoch = datetime(1970, 1, 1)
for line in open(sys.argv[1]):
    name, kind, value = line.split()
    z = ZoneInfo(name)
    v = int(value)
    if kind == 'utc':
        t = datetime.fromtimestamp(v, timezone.utc).astimezone(z)
        print(name, kind, value, int(t.utcoffset().total_seconds()))
    else:
        w = epoch + timedelta(seconds=v)
        found = set()
        for fold in (0, 1):
            u = int(w.replace(tzinfo=z, fold=fold).timestamp())
            if datetime.fromtimestamp(u, z).replace(tzinfo=None) == w:
                found.add(u)
        print(name, kind, value, len(found), *sorted(found))
)";

TEST(NativeZones, AgreeWithPythonZoneinfo) {
  if (!have_tool("python3") || !run("python3 -c 'import zoneinfo; zoneinfo.ZoneInfo(\"Europe/Paris\")'"))
    GTEST_SKIP() << "python3 with zoneinfo is not installed";
  // Named by pid: test runs of several checkouts share the temp folder.
  const std::string dir = ::testing::TempDir();
  const std::string tag = std::to_string(::getpid());
  const std::string script = dir + "/orvane_zoneinfo_" + tag + ".py";
  const std::string samples = dir + "/orvane_zoneinfo_samples_" + tag + ".txt";
  std::ofstream(script) << kZoneinfoScript;

  // Instants and wall times from 1901 to 2099, and every half hour of wall
  // time around the days where the offset changes (found by the zone under
  // test; zdump checks that it finds them all).
  std::mt19937_64 rng(20240331);
  std::uniform_int_distribution<std::int64_t> seconds(wall(1901, 1, 1) / 1000, wall(2099, 12, 31) / 1000);
  {
    std::ofstream out(samples);
    for (const std::string& name : kZones) {
      for (int i = 0; i < 300; ++i) out << name << " utc " << seconds(rng) << "\n";
      for (int i = 0; i < 300; ++i) out << name << " wall " << seconds(rng) << "\n";
      const tz::Zone* z = testing::zone(name.c_str());
      ASSERT_NE(z, nullptr);
      for (std::int64_t day = civil::days_from_civil(1990, 1, 1); day < civil::days_from_civil(2060, 1, 1); ++day) {
        const std::int64_t noon = day * civil::kMsPerDay + 12 * civil::kMsPerHour;
        if (z->offset_at(noon) == z->offset_at(noon + civil::kMsPerDay)) continue;
        for (int half = 0; half < 96; ++half) out << name << " wall " << (day * 86'400 + half * 1800) << "\n";
      }
    }
  }
  auto out = run("python3 " + script + " " + samples);
  std::remove(script.c_str());
  std::remove(samples.c_str());
  ASSERT_TRUE(out);
  std::istringstream lines(*out);
  std::string line;
  std::size_t checked = 0, skipped_times = 0, repeated_times = 0;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string name, kind;
    long long value = 0;
    in >> name >> kind >> value;
    const tz::Zone* z = testing::zone(name.c_str());
    ASSERT_NE(z, nullptr);
    if (kind == "utc") {
      long long offset = 0;
      in >> offset;
      EXPECT_EQ(z->offset_at(value * 1000), offset * 1000) << line;
    } else {
      int count = 0;
      in >> count;
      std::vector<std::int64_t> expected;
      for (long long u; in >> u;) expected.push_back(u * 1000);
      auto got = z->instants_of(value * 1000);
      ASSERT_TRUE(got) << line;
      std::vector<std::int64_t> have;
      if (got->count >= 1) have.push_back(got->first);
      if (got->count == 2) have.push_back(got->second);
      EXPECT_EQ(have, expected) << line;
      skipped_times += count == 0;
      repeated_times += count == 2;
    }
    ++checked;
  }
  EXPECT_GT(checked, 20000u);
  // The sample must reach the interesting cases, or it proves little.
  EXPECT_GT(skipped_times, 20u);
  EXPECT_GT(repeated_times, 20u);
}

TEST(Zones, LookupAndTheRulesOfPlacingWallTimes) {
  const tz::Database& db = tz::platform();
  EXPECT_EQ(db.find("Mars/Olympus"), nullptr);
  EXPECT_EQ(db.find("europe/paris"), nullptr);  // names are exact
  EXPECT_EQ(db.find(" Europe/Paris"), nullptr);
  EXPECT_EQ(db.find("../../etc/passwd"), nullptr);
  ASSERT_NE(db.find("US/Eastern"), nullptr);
  const tz::Zone* paris = testing::zone("Europe/Paris");
  EXPECT_EQ(paris->name(), "Europe/Paris");

  // No zone: UTC.
  EXPECT_EQ(tz::to_local(nullptr, 5), 5);
  EXPECT_EQ(tz::resolve_local(nullptr, -5), -5);

  // A repeated time takes the earlier instant, a skipped one moves an hour.
  EXPECT_EQ(text(paris, tz::resolve_local(paris, wall(2024, 10, 27, 2, 30))), "2024-10-27T02:30+02:00");
  EXPECT_EQ(text(paris, tz::resolve_local(paris, wall(2024, 3, 31, 2, 30))), "2024-03-31T03:30+02:00");
  EXPECT_EQ(text(paris, tz::resolve_local(paris, wall(2024, 3, 31, 2, 0))), "2024-03-31T03:00+02:00");
  EXPECT_EQ(text(paris, tz::resolve_local(paris, wall(2024, 3, 31, 2, 59, 59, 999))), "2024-03-31T03:59:59.999+02:00");

  // Far outside the years the data covers the zone says nothing; the
  // callers then fall back to UTC.
  EXPECT_EQ(paris->offset_at(std::numeric_limits<std::int64_t>::max()), std::nullopt);
  EXPECT_EQ(paris->instants_of(std::numeric_limits<std::int64_t>::min()), std::nullopt);
  EXPECT_EQ(tz::to_local(paris, std::numeric_limits<std::int64_t>::max()), std::nullopt);
}

TEST(Zones, TheDeviceZoneKeepsTheSystemsTime) {
  const tz::Zone* device = tz::platform().device_zone();
  if (!device) GTEST_SKIP() << "this machine names no zone";
  EXPECT_EQ(tz::platform().find(device->name()), device);
  auto out = run("env -u TZ date +'%s %z'");
  ASSERT_TRUE(out);
  long long seconds = 0;
  char sign = '+';
  int hhmm = 0;
  ASSERT_EQ(std::sscanf(out->c_str(), "%lld %c%d", &seconds, &sign, &hhmm), 3) << *out;
  const std::int64_t offset = (sign == '-' ? -1 : 1) * ((hhmm / 100) * 3600 + hhmm % 100 * 60) * 1000LL;
  EXPECT_EQ(device->offset_at(seconds * 1000), offset) << device->name();
}

}  // namespace
}  // namespace orvane
