// Time zones, the one way the core reads them. A zone answers two
// questions: its offset from UTC at an instant, and the instants that show
// a given local wall time (one; two when clocks are set back; none when
// they are set forward). The platform's database answers them: natively the
// system's tzdata, in the web view the browser.
//
// Everywhere in the core a zone is passed as `const tz::Zone*`; null means
// no zone, and times are then UTC. Zones belong to their database and live
// as long as it does.
//
// Local wall times are milliseconds counted like instants, as if the local
// clock were UTC: 2024-03-31T02:30 local is days_from_civil(2024, 3, 31) ×
// 86,400,000 + 9,000,000 whatever the zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::tz {

// The instants that show one local wall time, earlier first.
struct LocalInstants {
  int count = 0;  // 0 (skipped), 1, or 2 (repeated)
  std::int64_t first = 0;
  std::int64_t second = 0;
};

class Zone {
 public:
  Zone() = default;
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;
  virtual ~Zone() = default;

  // The database's name ("Europe/Paris").
  virtual const std::string& name() const = 0;
  // Local time minus UTC at the instant, in ms; none where the zone's data
  // cannot answer (far outside the years the database covers).
  virtual std::optional<std::int64_t> offset_at(std::int64_t utc_ms) const = 0;
  // The instants whose wall time here is `local_ms`; none where the data
  // cannot answer.
  virtual std::optional<LocalInstants> instants_of(std::int64_t local_ms) const = 0;
};

class Database {
 public:
  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  virtual ~Database() = default;

  // The zone of that exact name ("Europe/Paris", "US/Eastern"); null when
  // the database has none.
  virtual const Zone* find(std::string_view name) const = 0;
  // The zone the device is set to, when the platform says; else null.
  virtual const Zone* device_zone() const = 0;
};

// The platform's database, made on first use and kept for the process.
// Only the programs' start-up code calls this; the core takes zones as
// arguments.
const Database& platform();

// Wall time of an instant; zone null: the instant itself. None when the
// zone cannot answer or the sum leaves the signed 64-bit range.
std::optional<std::int64_t> to_local(const Zone* zone, std::int64_t utc_ms);
// The instants of a wall time; zone null: exactly one.
std::optional<LocalInstants> from_local(const Zone* zone, std::int64_t local_ms);
// The instant of a wall time as occurrences are placed: the earlier of two;
// a skipped time is moved one hour later and tried once more; none when
// that fails too.
std::optional<std::int64_t> resolve_local(const Zone* zone, std::int64_t local_ms);

}  // namespace orvane::tz
