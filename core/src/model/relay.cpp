/*
 * Converts the relay's four records to and from JSON. Each reader fills a fresh record and returns
 * early with the error when a member does not read, so a half-filled record never reaches the
 * caller. The key names in a reader and its writer have to change together.
 */
#include "model/relay.h"

#include "model/json_extra.h"

namespace orvane {

// The state is required, so the Idle default in the struct never stands in for a missing one.
json::JResult<MirrorSession> MirrorSession::read_json(json::In in) {
  MirrorSession s;
  ORV_TRY(json::read_struct(in, "MirrorSession",
                            {json::req("session_id", s.session_id), json::req("cwd", s.cwd),
                             json::req("transcript_path", s.transcript_path), json::def("title", s.title),
                             json::req("state", s.state), json::req("started_at", s.started_at),
                             json::req("updated_at", s.updated_at)}));
  return s;
}

json::Value MirrorSession::to_json() const {
  return json::ObjectWriter()
      .put("session_id", session_id)
      .put("cwd", cwd)
      .put("transcript_path", transcript_path)
      .put("title", title)
      .put("state", state)
      .put("started_at", started_at)
      .put("updated_at", updated_at)
      .done();
}

// The tool input is held as a JSON value, so its shape is left to whoever shows or checks it.
json::JResult<PermissionAsk> PermissionAsk::read_json(json::In in) {
  PermissionAsk a;
  ORV_TRY(json::read_struct(in, "PermissionAsk",
                            {json::req("id", a.id), json::req("tool_name", a.tool_name),
                             json::req("tool_input", a.tool_input), json::req("at", a.at)}));
  return a;
}

json::Value PermissionAsk::to_json() const {
  return json::ObjectWriter().put("id", id).put("tool_name", tool_name).put("tool_input", tool_input).put("at", at).done();
}

json::JResult<MirrorReply> MirrorReply::read_json(json::In in) {
  MirrorReply r;
  ORV_TRY(json::read_struct(in, "MirrorReply", {json::req("text", r.text), json::req("at", r.at)}));
  return r;
}

json::Value MirrorReply::to_json() const { return json::ObjectWriter().put("text", text).put("at", at).done(); }

// "allow" is required: an answer without it fails to read instead of passing as a refusal through
// the field's false default.
json::JResult<PermissionAnswer> PermissionAnswer::read_json(json::In in) {
  PermissionAnswer a;
  ORV_TRY(json::read_struct(in, "PermissionAnswer", {json::req("id", a.id), json::req("allow", a.allow)}));
  return a;
}

json::Value PermissionAnswer::to_json() const { return json::ObjectWriter().put("id", id).put("allow", allow).done(); }

}  // namespace orvane
