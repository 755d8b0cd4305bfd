// A participant's or access point's small edits from the settings screens:
// archiving, a name for a device, the view a heartbeat serves
// (store/people/roster_edits.cpp).
#pragma once

#include "store/store.h"

namespace orvane::roster_edits {

// Archived or back; the system participant stays.
Result<void> archive_participant(Store& store, std::string_view id, bool archived);
// A live view, or none to serve the default.
Result<void> set_heartbeat_view(Store& store, std::string_view participant, std::optional<std::string_view> view);
// A blank name clears it, so the device's label is made again.
Result<void> rename_access_point(Store& store, std::string_view device, std::string_view name);
Result<void> archive_access_point(Store& store, std::string_view device, bool archived);

}  // namespace orvane::roster_edits
