// The web view's zones. For now the build for the web view knows only UTC:
// every other name is unknown, so a store there keeps UTC, until the web
// view hands the browser's zones (Intl) to the core through this file.
#include "time/tz.h"

namespace orvane::tz {

namespace {

class UtcZone final : public Zone {
 public:
  explicit UtcZone(std::string name) : name_(std::move(name)) {}
  const std::string& name() const override { return name_; }
  std::optional<std::int64_t> offset_at(std::int64_t) const override { return 0; }
  std::optional<LocalInstants> instants_of(std::int64_t local_ms) const override {
    return LocalInstants{1, local_ms, local_ms};
  }

 private:
  std::string name_;
};

class UtcDatabase final : public Database {
 public:
  const Zone* find(std::string_view name) const override {
    if (name == "UTC") return &utc_;
    if (name == "Etc/UTC") return &etc_utc_;
    return nullptr;
  }
  const Zone* device_zone() const override { return nullptr; }

 private:
  UtcZone utc_{"UTC"};
  UtcZone etc_utc_{"Etc/UTC"};
};

}  // namespace

const Database& platform() {
  static const UtcDatabase db;
  return db;
}

}  // namespace orvane::tz
