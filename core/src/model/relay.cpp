#include "model/relay.h"

#include "model/json_extra.h"

namespace orvane {

json::JResult<MirrorReply> MirrorReply::read_json(json::In in) {
  MirrorReply r;
  ORV_TRY(json::read_struct(in, "MirrorReply", {json::req("text", r.text), json::req("at", r.at)}));
  return r;
}

json::Value MirrorReply::to_json() const { return json::ObjectWriter().put("text", text).put("at", at).done(); }

json::JResult<PermissionAnswer> PermissionAnswer::read_json(json::In in) {
  PermissionAnswer a;
  ORV_TRY(json::read_struct(in, "PermissionAnswer", {json::req("id", a.id), json::req("allow", a.allow)}));
  return a;
}

json::Value PermissionAnswer::to_json() const { return json::ObjectWriter().put("id", id).put("allow", allow).done(); }

}  // namespace orvane
