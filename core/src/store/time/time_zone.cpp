// The store's time zone: every local date, period and holiday is taken in
// it. The host names it (the runner from TZ or the system, the web view
// from the browser); the platform's database answers the name.
#include "store/time/time_zone.h"

#include <memory>

#include "base/error.h"
#include "base/text.h"
#include "store/store.h"
#include "store/time/time_state.h"
#include "time/civil.h"
#include "time/period.h"

namespace orvane {

Result<void> time_zone::set_time_zone(Store& store, std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  const tz::Zone* zone = tz::platform().find(trimmed);
  if (!zone) return Error::invalid_value("time_zone", "unknown time zone: " + std::string(trimmed));
  store.state<TimeState>().zone = zone;
  return {};
}

std::optional<std::string> time_zone::time_zone_name(const Store& store) {
  if (!store.state<TimeState>().zone) return std::nullopt;
  return store.state<TimeState>().zone->name();
}

const tz::Zone* time_zone::zone_of(const Store& store) { return store.state<TimeState>().zone; }

// ------------------------------------------------------------- local days

std::optional<std::int64_t> time_zone::local_midnight(const Store& store, std::int64_t year, unsigned month,
                                                      unsigned day) {
  return period::midnight_ms(time_zone::zone_of(store), civil::Date{year, month, day});
}

std::int64_t time_zone::local_day_end(const Store& store, std::int64_t t, std::uint32_t days) {
  return period::local_day_end(time_zone::zone_of(store), t, days);
}

std::int64_t time_zone::local_month_end(const Store& store, std::int64_t t) {
  return period::local_month_end(time_zone::zone_of(store), t);
}

}  // namespace orvane
