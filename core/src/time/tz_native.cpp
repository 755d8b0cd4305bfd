// The native zones: the system's tzdata through date/tz.
//
// date/tz on the system database stops at the last transition written in a
// zone's file (2037 in Debian's files, earlier in slim ones) and ignores the
// rule that the file's footer gives for the years after it, so a zone would
// lose its daylight saving from then on. Past the last transition we ask
// that footer rule instead, through date's POSIX zones.
#include <date/tz.h>

// ptz.h names hh_mm_ss unqualified under both `using namespace date` and
// `using namespace std::chrono`, which C++20 makes ambiguous; a name in its
// own namespace is found before either.
namespace Posix {
template <class Duration>
using hh_mm_ss = date::hh_mm_ss<Duration>;
}  // namespace Posix
#include <date/ptz.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "time/civil.h"
#include "time/tz.h"

namespace orvane::tz {

namespace {

using std::chrono::seconds;

constexpr const char* kZoneDir = "/usr/share/zoneinfo/";

// date's years end at ±32767; we ask it nothing near there.
const std::int64_t kLowMs = civil::days_from_civil(-30000, 1, 1) * civil::kMsPerDay;
const std::int64_t kHighMs = civil::days_from_civil(30000, 1, 1) * civil::kMsPerDay;

// The footer of a TZif file (version 2 and later): the POSIX rule for the
// times after its last transition, between its last two line feeds.
std::string footer_of(const std::string& zone_name) {
  std::ifstream in(kZoneDir + zone_name, std::ios::binary);
  if (!in) return {};
  std::ostringstream buf;
  buf << in.rdbuf();
  const std::string s = buf.str();
  if (s.size() < 6 || s.compare(0, 4, "TZif") != 0 || s[4] < '2' || s.back() != '\n') return {};
  const std::size_t start = s.rfind('\n', s.size() - 2);
  if (start == std::string::npos) return {};
  return s.substr(start + 1, s.size() - start - 2);
}

class NativeZone final : public Zone {
 public:
  explicit NativeZone(const date::time_zone* z) : z_(z), name_(z->name()) {}

  const std::string& name() const override { return name_; }

  std::optional<std::int64_t> offset_at(std::int64_t utc_ms) const override {
    if (utc_ms < kLowMs || utc_ms >= kHighMs) return std::nullopt;
    try {
      const date::sys_seconds st{seconds{civil::floor_div(utc_ms, 1000)}};
      const Tail* tail = this->tail();
      const date::sys_info info = tail && st >= tail->from ? tail->rule.get_info(st) : z_->get_info(st);
      return static_cast<std::int64_t>(info.offset.count()) * 1000;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  std::optional<LocalInstants> instants_of(std::int64_t local_ms) const override {
    if (local_ms < kLowMs || local_ms >= kHighMs) return std::nullopt;
    try {
      const std::int64_t s = civil::floor_div(local_ms, 1000);
      const std::int64_t sub = local_ms - s * 1000;
      const date::local_seconds lt{seconds{s}};
      const Tail* tail = this->tail();
      // A day's margin keeps the wall times around the last transition with
      // the file's own data.
      const bool past = tail && lt - date::days{1} >= date::local_seconds{tail->from.time_since_epoch()};
      const date::local_info li = past ? tail->rule.get_info(lt) : z_->get_info(lt);
      auto instant = [&](const date::sys_info& i) { return (s - i.offset.count()) * 1000 + sub; };
      switch (li.result) {
        case date::local_info::unique: return LocalInstants{1, instant(li.first), instant(li.first)};
        case date::local_info::ambiguous: return LocalInstants{2, instant(li.first), instant(li.second)};
        default: return LocalInstants{0, 0, 0};
      }
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

 private:
  struct Tail {
    Posix::time_zone rule;
    date::sys_seconds from;  // the last transition of the file
  };

  const Tail* tail() const {
    std::call_once(once_, [this] {
      try {
        const std::string rule = footer_of(name_);
        if (rule.empty()) return;
        const date::sys_seconds far{date::sys_days{date::year{9999} / 1 / 1}.time_since_epoch()};
        const date::sys_info last = z_->get_info(far);
        tail_.reset(new Tail{Posix::time_zone(rule), last.begin});
      } catch (const std::exception&) {
        tail_.reset();  // no rule we can read: the last transition holds
      }
    });
    return tail_.get();
  }

  const date::time_zone* z_;
  std::string name_;
  mutable std::once_flag once_;
  mutable std::unique_ptr<Tail> tail_;
};

class NativeDatabase final : public Database {
 public:
  NativeDatabase() {
    try {
      const date::tzdb& db = date::get_tzdb();
      for (const date::time_zone& z : db.zones) {
        zones_.push_back(std::make_unique<NativeZone>(&z));
        by_name_[z.name()] = zones_.back().get();
      }
      device_ = find(date::current_zone()->name());
    } catch (const std::exception&) {
      // Without tzdata (or without a device zone) what was found stays.
    }
  }

  const Zone* find(std::string_view name) const override {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
  }
  const Zone* device_zone() const override { return device_; }

 private:
  std::vector<std::unique_ptr<NativeZone>> zones_;
  std::map<std::string, const NativeZone*, std::less<>> by_name_;
  const Zone* device_ = nullptr;
};

}  // namespace

const Database& platform() {
  static const NativeDatabase db;
  return db;
}

}  // namespace orvane::tz
