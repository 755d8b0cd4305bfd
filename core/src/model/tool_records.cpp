/*
 * Converts four small records to and from JSON. Each read_json fills a default-constructed record
 * through json::read_struct and hands it out only once that has succeeded, and each to_json writes
 * the same keys, so a key renamed on one side must be renamed on the other.
 */
#include "model/tool_records.h"

#include "model/json_extra.h"

namespace orvane {

using json::def;
using json::req;

json::JResult<Cursor> Cursor::read_json(json::In in) {
  Cursor c;
  // A cursor without "since" still reads and leaves the optional empty; "version" and "seen" must
  // be there.
  ORV_TRY(json::read_struct(in, "Cursor", {req("version", c.version), req("seen", c.seen), def("since", c.since)}));
  return c;
}

json::Value Cursor::to_json() const {
  return json::ObjectWriter().put("version", version).put("seen", seen).put("since", since).done();
}

json::JResult<NodeResult> NodeResult::read_json(json::In in) {
  NodeResult r;
  // Only "key_id" may be left out, which leaves it empty.
  ORV_TRY(json::read_struct(in, "NodeResult", {req("ok", r.ok), req("message", r.message), def("key_id", r.key_id)}));
  return r;
}

json::Value NodeResult::to_json() const {
  return json::ObjectWriter().put("ok", ok).put("message", message).put("key_id", key_id).done();
}

json::JResult<ReleaseTicketRef> ReleaseTicketRef::read_json(json::In in) {
  ReleaseTicketRef r;
  ORV_TRY(json::read_struct(in, "ReleaseTicketRef", {req("ticket", r.ticket), req("internal", r.internal)}));
  return r;
}

json::Value ReleaseTicketRef::to_json() const {
  return json::ObjectWriter().put("ticket", ticket).put("internal", internal).done();
}

json::JResult<ToolError> ToolError::read_json(json::In in) {
  ToolError e;
  ORV_TRY(json::read_struct(in, "ToolError", {req("code", e.code), req("message", e.message)}));
  return e;
}

json::Value ToolError::to_json() const { return json::ObjectWriter().put("code", code).put("message", message).done(); }

}  // namespace orvane
