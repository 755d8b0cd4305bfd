/*
 * Turns the list-tool records into JSON and back, with one read_json and to_json pair for each
 * record type. A read starts from a default-constructed record, hands read_struct a table that
 * ties each JSON key to a member, and returns the record once that step has passed. A write chains
 * the members into an ObjectWriter and ends with done(). The key strings stand in both halves and
 * nothing ties them together at compile time, so a key changed in one half must change in the
 * other.
 */
#include "model/lists.h"

#include "model/json_extra.h"

namespace orvane {

using json::def;
using json::opt;
using json::req;

json::JResult<ItemList> ItemList::read_json(json::In in) {
  ItemList l;
  // Only group is bound with opt, matching its std::optional member. The type name is passed as
  // text, so it has to follow a rename of the struct by hand.
  ORV_TRY(json::read_struct(in, "ItemList",
                            {req("id", l.id), req("name", l.name), req("color", l.color), req("order", l.order),
                             opt("group", l.group), req("contexts", l.contexts)}));
  return l;
}

json::Value ItemList::to_json() const {
  return json::ObjectWriter()
      .put("id", id)
      .put("name", name)
      .put("color", color)
      .put("order", order)
      .put("group", group)
      .put("contexts", contexts)
      .done();
}

json::JResult<ListGroup> ListGroup::read_json(json::In in) {
  ListGroup g;
  ORV_TRY(json::read_struct(in, "ListGroup", {req("id", g.id), req("name", g.name), req("order", g.order)}));
  return g;
}

json::Value ListGroup::to_json() const {
  return json::ObjectWriter().put("id", id).put("name", name).put("order", order).done();
}

json::JResult<Status> Status::read_json(json::In in) {
  Status s;
  // order is a 32-bit number here, while ItemList and ListGroup carry their order as text; the two
  // cannot share sorting code as they stand.
  ORV_TRY(json::read_struct(in, "Status",
                            {req("id", s.id), req("label", s.label), req("order", s.order), req("color", s.color),
                             req("group", s.group)}));
  return s;
}

json::Value Status::to_json() const {
  return json::ObjectWriter()
      .put("id", id)
      .put("label", label)
      .put("order", order)
      .put("color", color)
      .put("group", group)
      .done();
}

json::JResult<Feature> Feature::read_json(json::In in) {
  Feature f;
  ORV_TRY(json::read_struct(in, "Feature",
                            {req("key", f.key), req("enabled", f.enabled), opt("changed_by", f.changed_by),
                             opt("changed_at", f.changed_at)}));
  return f;
}

json::Value Feature::to_json() const {
  return json::ObjectWriter()
      .put("key", key)
      .put("enabled", enabled)
      .put("changed_by", changed_by)
      .put("changed_at", changed_at)
      .done();
}

json::JResult<ParamSpec> ParamSpec::read_json(json::In in) {
  ParamSpec p;
  // choices is the one key bound with def, because to_json leaves it out when the list is empty;
  // with req, a parameter without choices could be written but not read back.
  ORV_TRY(json::read_struct(in, "ParamSpec",
                            {req("name", p.name), req("kind", p.kind), req("required", p.required),
                             def("choices", p.choices)}));
  return p;
}

json::Value ParamSpec::to_json() const {
  json::ObjectWriter w;
  // put_if drops an empty choices, so a Text parameter gives only name, kind "text" and required.
  w.put("name", name).put("kind", kind).put("required", required).put_if("choices", choices);
  return w.done();
}

json::JResult<FunctionDescription> FunctionDescription::read_json(json::In in) {
  FunctionDescription f;
  ORV_TRY(json::read_struct(in, "FunctionDescription",
                            {req("function", f.function), req("description", f.description),
                             req("params", f.params)}));
  return f;
}

json::Value FunctionDescription::to_json() const {
  return json::ObjectWriter().put("function", function).put("description", description).put("params", params).done();
}

json::JResult<DocumentSummary> DocumentSummary::read_json(json::In in) {
  DocumentSummary d;
  ORV_TRY(json::read_struct(in, "DocumentSummary",
                            {req("id", d.id), req("title", d.title), req("folders", d.folders),
                             req("archived", d.archived), req("updated_at", d.updated_at)}));
  return d;
}

json::Value DocumentSummary::to_json() const {
  return json::ObjectWriter()
      .put("id", id)
      .put("title", title)
      .put("folders", folders)
      .put("archived", archived)
      .put("updated_at", updated_at)
      .done();
}

json::JResult<DocumentBacklinks> DocumentBacklinks::read_json(json::In in) {
  DocumentBacklinks b;
  // documents holds whole DocumentSummary records, so a key changed there changes this JSON as
  // well.
  ORV_TRY(json::read_struct(in, "DocumentBacklinks", {opt("field", b.field), req("documents", b.documents)}));
  return b;
}

json::Value DocumentBacklinks::to_json() const {
  return json::ObjectWriter().put("field", field).put("documents", documents).done();
}

}  // namespace orvane
