/*
 * Turns one history entry into JSON and back, with the same fifteen keys in the same order on both
 * sides.
 */
#include "model/activity.h"

#include "model/json_extra.h"

namespace orvane {

using json::opt;
using json::req;

json::JResult<ActivityEntry> ActivityEntry::read_json(json::In in) {
  ActivityEntry e;
  // A missing req key ends the read with an error, while an opt key such as old_value may be
  // absent, which leaves the optional empty. A new field needs a line here and one in to_json, or
  // it is lost on a round trip.
  ORV_TRY(json::read_struct(
      in, "ActivityEntry",
      {req("author", e.author), req("timestamp", e.timestamp), req("field", e.field), opt("old_value", e.old_value),
       req("new_value", e.new_value), req("kind", e.kind), req("access_point", e.access_point),
       req("access_point_label", e.access_point_label), opt("session", e.session),
       opt("session_label", e.session_label), opt("surface", e.surface), opt("key", e.key),
       opt("key_label", e.key_label), req("author_kind", e.author_kind), opt("batch", e.batch)}));
  return e;
}

json::Value ActivityEntry::to_json() const {
  return json::ObjectWriter()
      .put("author", author)
      .put("timestamp", timestamp)
      .put("field", field)
      .put("old_value", old_value)
      .put("new_value", new_value)
      .put("kind", kind)
      .put("access_point", access_point)
      .put("access_point_label", access_point_label)
      .put("session", session)
      .put("session_label", session_label)
      .put("surface", surface)
      .put("key", key)
      .put("key_label", key_label)
      .put("author_kind", author_kind)
      .put("batch", batch)
      .done();
}

}  // namespace orvane
