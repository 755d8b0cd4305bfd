/*
 * Maps participants, short-id lookups, documents and folders to JSON and back. The plain records
 * go through read_struct with a table of keys and members, and are written by an ObjectWriter
 * chain that must use the same keys. ShortIdLookup differs: it wraps a variant, so its JSON
 * carries an outcome word that decides which members follow, and that word is read before the
 * rest.
 */
#include "model/participant.h"

#include "model/json_extra.h"

namespace orvane {

using json::opt;
using json::req;

json::JResult<Participant> Participant::read_json(json::In in) {
  Participant p;
  // A member added to this table has to be put in to_json too, or it is lost on the next write.
  ORV_TRY(json::read_struct(
      in, "Participant",
      {req("id", p.id), req("type", p.type), req("name", p.name), req("capabilities", p.capabilities),
       req("current_contexts", p.current_contexts), opt("heartbeat_view", p.heartbeat_view),
       opt("color", p.color), opt("avatar", p.avatar), req("archived", p.archived)}));
  return p;
}

json::Value Participant::to_json() const {
  return json::ObjectWriter()
      .put("id", id)
      .put("type", type)
      .put("name", name)
      .put("capabilities", capabilities)
      .put("current_contexts", current_contexts)
      .put("heartbeat_view", heartbeat_view)
      .put("color", color)
      .put("avatar", avatar)
      .put("archived", archived)
      .done();
}

namespace {
// The position of a word matters: reading compares the index with 0 and 1, and writing looks the
// word up by v.index(). The order must therefore match the alternatives of v, with Found first,
// Ambiguous second and NotFound third.
constexpr std::array<std::string_view, 3> kOutcomes = {"found", "ambiguous", "not_found"};
}

json::JResult<ShortIdLookup> ShortIdLookup::read_json(json::In in) {
  std::optional<json::In> rest;
  // Gives the position of the outcome word and fills rest, from which the branches read the other
  // members. The word "ambiguous" gives i = 1, so ids is expected next.
  ORV_ASSIGN(std::size_t i, json::read_tag(in, "ShortIdLookup", "outcome", kOutcomes, rest));
  if (i == 0) {
    Found f;
    ORV_TRY(json::read_variant(*rest, "ShortIdLookup", "Found", {req("id", f.id)}));
    return ShortIdLookup{std::move(f)};
  }
  if (i == 1) {
    Ambiguous a;
    ORV_TRY(json::read_variant(*rest, "ShortIdLookup", "Ambiguous", {req("ids", a.ids)}));
    return ShortIdLookup{std::move(a)};
  }
  // Reached for whichever index is left, which with three words is 2. A fourth word would need its
  // own branch above, or it would be read as NotFound.
  ORV_TRY(json::read_unit_variant(*rest));
  return ShortIdLookup{NotFound{}};
}

json::Value ShortIdLookup::to_json() const {
  json::ObjectWriter w;
  w.put("outcome", kOutcomes[v.index()]);
  // get_if gives null unless v holds that alternative, so at most one of id and ids is written,
  // and not_found carries the outcome alone.
  if (const auto* f = std::get_if<Found>(&v)) w.put("id", f->id);
  if (const auto* a = std::get_if<Ambiguous>(&v)) w.put("ids", a->ids);
  return w.done();
}

json::JResult<DocumentProperty> DocumentProperty::read_json(json::In in) {
  DocumentProperty p;
  ORV_TRY(json::read_struct(in, "DocumentProperty", {req("name", p.name), opt("type", p.type), req("value", p.value)}));
  return p;
}

json::Value DocumentProperty::to_json() const {
  return json::ObjectWriter().put("name", name).put("type", type).put("value", value).done();
}

json::JResult<Document> Document::read_json(json::In in) {
  Document d;
  ORV_TRY(json::read_struct(
      in, "Document",
      {req("id", d.id), req("title", d.title), req("body", d.body), req("folders", d.folders),
       req("properties", d.properties), req("links", d.links), req("archived", d.archived),
       req("created_at", d.created_at), req("created_by", d.created_by), req("updated_at", d.updated_at),
       req("access", d.access)}));
  return d;
}

json::Value Document::to_json() const {
  return json::ObjectWriter()
      .put("id", id)
      .put("title", title)
      .put("body", body)
      .put("folders", folders)
      .put("properties", properties)
      .put("links", links)
      .put("archived", archived)
      .put("created_at", created_at)
      .put("created_by", created_by)
      .put("updated_at", updated_at)
      .put("access", access)
      .done();
}

json::JResult<Folder> Folder::read_json(json::In in) {
  Folder f;
  // Every key is bound with req, as in Document, so a new member added the same way would turn
  // away JSON written without it.
  ORV_TRY(json::read_struct(in, "Folder",
                            {req("id", f.id), req("title", f.title), req("folders", f.folders),
                             req("archived", f.archived), req("updated_at", f.updated_at), req("access", f.access)}));
  return f;
}

json::Value Folder::to_json() const {
  return json::ObjectWriter()
      .put("id", id)
      .put("title", title)
      .put("folders", folders)
      .put("archived", archived)
      .put("updated_at", updated_at)
      .put("access", access)
      .done();
}

}  // namespace orvane
