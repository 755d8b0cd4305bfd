// Access points: the devices that write to the log, the one this process
// declares itself as, and the main device that does the installation-wide
// upkeep (store/people/access_points.cpp).
#pragma once

#include "store/store.h"

namespace orvane::access_points {

struct AccessPoint {
  std::string id;  // the device id
  std::optional<std::string> name;
  std::optional<std::string> role;
  std::optional<std::string> host;
  std::optional<std::uint32_t> slot;
  std::string label;
  std::optional<std::int64_t> last_seen;
  std::uint64_t facts = 0;
  bool this_one = false;
  bool archived = false;
  // It declared it can be the main device.
  bool main_capable = false;
};

// Every device with facts in the log or in archives; builds the archive
// catalog on first use.
std::vector<AccessPoint> list_access_points(Store& store);

// Records this process as an access point (store/people/access_points.cpp):
// `role`, `host` and `slot`, writing only the values that differ from
// the winning ones, with `kind` first on a new entity.
Result<void> declare_access_point(Store& store, std::string_view role, std::optional<std::string_view> host,
                                  std::optional<std::uint32_t> slot);

// Writes main_capable on this device's access point unless it is there.
Result<void> declare_main_capable(Store& store);

// The device the "main_device" setting names when it is a candidate,
// else the capable device that declared first; none without candidates.
std::optional<AccessPoint> main_device(Store& store);
// The main device is known and is this store's own device.
bool is_main_device(Store& store);

// Writes the "main_device" setting: the device id trimmed, or null.
Result<void> set_main_device(Store& store, std::optional<std::string_view> device);

}  // namespace orvane::access_points
