#include "store/activity.h"

namespace orvane {

// No suggestion is kept by the store yet, so none has a history.
std::vector<ActivityEntry> activity::suggestion_activity(const Store&, std::string_view) { return {}; }

}  // namespace orvane
