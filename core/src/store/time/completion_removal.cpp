/*
 * Takes back the completion of one occurrence and marks its log entry deleted, as one atomic
 * operation.
 */
#include "store/time/completion_removal.h"

#include <string>

#include "store/entities.h"
#include "store/reads.h"
#include "store/time/series.h"

namespace orvane {

Result<void> series::remove_completion(Store& store, std::string_view id, std::int64_t occurrence) {
  if (!store.in_operation())
    return store.atomically([&] { return series::remove_completion(store, id, occurrence); });
  ORV_TRY(entities::require_item(store, id));
  const std::string key = "completion/" + std::to_string(occurrence);
  // Null is written only over a present value, so removing the same completion again adds nothing.
  if (const json::Value* c = reads::value_of(store, id, key); c && !c->is_null()) ORV_TRY(store.w1(id, key, json::Value()));
  const std::string entry = series::late_log_id(store, id, occurrence);
  // The entry may not exist or may already be deleted; both are left alone.
  if (entities::is_kind(store, entry, "log") && !entities::is_deleted(store, entry))
    ORV_TRY(store.w1(entry, "deleted", json::Value(true)));
  return {};
}

}  // namespace orvane
