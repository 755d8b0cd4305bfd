/*
 * Forwards activity::suggestion_activity to suggestions::suggestion_activity, so users of
 * activity.h need not include suggestions.h.
 */
#include "store/activity/activity.h"
#include "store/activity/suggestions.h"

namespace orvane {

std::vector<ActivityEntry> activity::suggestion_activity(const Store& store, std::string_view item) {
  return suggestions::suggestion_activity(store, item);
}

}  // namespace orvane
