/*
 * Reads and writes the feature-flag records as JSON and collects the cohort ids from a flag's
 * filter groups. The two audience types are variants told apart by "kind": reading turns the word
 * into an index and then reads that alternative's fields, and writing goes from the variant's
 * index back to the word. FlagState and FlagRequest are plain records that contain these
 * audiences.
 */
#include "model/flags.h"

#include "model/json_extra.h"
#include "base/text.h"

namespace orvane {

namespace {
// The order must follow the alternatives of FlagAudience::v, since the position is used in both
// directions: "users" is index 2, which is case 2 when reading and v.index() for Users when
// writing.
constexpr std::array<std::string_view, 4> kAudienceKinds = {"everyone", "group", "users", "rule"};
// Follows the order of RequestedAudience::v, which differs from the list above: "everyone" is
// index 1 here and 0 there.
constexpr std::array<std::string_view, 4> kRequestKinds = {"nobody", "everyone", "group", "users"};
}  // namespace

json::JResult<FlagAudience> FlagAudience::read_json(json::In in) {
  using json::req;
  std::optional<json::In> rest;
  // Finds the kind's position in kAudienceKinds and leaves in rest what the alternative's own
  // fields are read from. An error returns here, before rest is dereferenced.
  ORV_ASSIGN(std::size_t i, json::read_tag(in, "FlagAudience", "kind", kAudienceKinds, rest));
  switch (i) {
    case 0: {
      Everyone e;
      ORV_TRY(json::read_variant(*rest, "FlagAudience", "Everyone", {req("rollout", e.rollout)}));
      return FlagAudience{e};
    }
    case 1: {
      Group g;
      ORV_TRY(json::read_variant(*rest, "FlagAudience", "Group",
                                 {req("id", g.id), req("name", g.name), req("rollout", g.rollout)}));
      return FlagAudience{std::move(g)};
    }
    case 2: {
      Users u;
      ORV_TRY(json::read_variant(*rest, "FlagAudience", "Users",
                                 {req("property", u.property), req("count", u.count), req("rollout", u.rollout)}));
      return FlagAudience{std::move(u)};
    }
    // Index 3, "rule". A fifth kind would need its own case, or it would be read as a Rule.
    default: {
      Rule r;
      ORV_TRY(json::read_variant(*rest, "FlagAudience", "Rule",
                                 {req("description", r.description), req("rollout", r.rollout)}));
      return FlagAudience{std::move(r)};
    }
  }
}

json::Value FlagAudience::to_json() const {
  json::ObjectWriter w;
  w.put("kind", kAudienceKinds[v.index()]);
  if (const auto* e = std::get_if<Everyone>(&v)) {
    w.put("rollout", e->rollout);
  } else if (const auto* g = std::get_if<Group>(&v)) {
    w.put("id", g->id).put("name", g->name).put("rollout", g->rollout);
  } else if (const auto* u = std::get_if<Users>(&v)) {
    w.put("property", u->property).put("count", u->count).put("rollout", u->rollout);
  } else if (const auto* r = std::get_if<Rule>(&v)) {
    w.put("description", r->description).put("rollout", r->rollout);
  }
  return std::move(w).done();
}

json::JResult<RequestedAudience> RequestedAudience::read_json(json::In in) {
  using json::req;
  std::optional<json::In> rest;
  ORV_ASSIGN(std::size_t i, json::read_tag(in, "RequestedAudience", "kind", kRequestKinds, rest));
  switch (i) {
    // Nobody and Everyone have no fields, so only the kind is expected; the rollout that a
    // reported Everyone requires has no place in a request.
    case 0: ORV_TRY(json::read_unit_variant(*rest)); return RequestedAudience{Nobody{}};
    case 1: ORV_TRY(json::read_unit_variant(*rest)); return RequestedAudience{Everyone{}};
    case 2: {
      Group g;
      ORV_TRY(json::read_variant(*rest, "RequestedAudience", "Group", {req("name", g.name)}));
      return RequestedAudience{std::move(g)};
    }
    default: {
      Users u;
      ORV_TRY(json::read_variant(*rest, "RequestedAudience", "Users",
                                 {req("property", u.property), req("values", u.values)}));
      return RequestedAudience{std::move(u)};
    }
  }
}

json::Value RequestedAudience::to_json() const {
  json::ObjectWriter w;
  // For Nobody and Everyone this is the whole object, as in {"kind":"nobody"}; neither branch
  // below applies to them.
  w.put("kind", kRequestKinds[v.index()]);
  if (const auto* g = std::get_if<Group>(&v)) {
    w.put("name", g->name);
  } else if (const auto* u = std::get_if<Users>(&v)) {
    w.put("property", u->property).put("values", u->values);
  }
  return std::move(w).done();
}

json::JResult<FlagState> FlagState::read_json(json::In in) {
  using json::req;
  FlagState s;
  // Only url may be left out. An absent audience is an error, not an empty list.
  ORV_TRY(json::read_struct(in, "FlagState",
                            {req("provider", s.provider), req("key", s.key), req("id", s.id),
                             req("active", s.active), req("audience", s.audience), json::def("url", s.url)}));
  return s;
}

json::Value FlagState::to_json() const {
  return json::ObjectWriter()
      .put("provider", provider)
      .put("key", key)
      .put("id", id)
      .put("active", active)
      .put("audience", audience)
      .put("url", url)
      .done();
}

json::JResult<FlagRequest> FlagRequest::read_json(json::In in) {
  FlagRequest r;
  // An empty object is a valid request and leaves both fields unset. An explicit active of false
  // is a set value and stays distinct from that.
  ORV_TRY(json::read_struct(in, "FlagRequest", {json::def("active", r.active), json::def("audience", r.audience)}));
  return r;
}

json::Value FlagRequest::to_json() const {
  return json::ObjectWriter().put("active", active).put("audience", audience).done();
}

std::vector<std::string> flag_cohorts(const json::Array& groups) {
  std::vector<std::string> out;
  // Properties of other types or with unusable values are skipped without an error. Ids are not
  // deduplicated, so a cohort named in two groups appears twice.
  for (const auto& p : flag_filter_properties(groups)) {
    if (!p.is_object()) continue;
    auto type = p.find("type");
    if (type == p.end() || !type->is_string() || type->get_ref<const std::string&>() != "cohort") continue;
    auto value = p.find("value");
    if (value == p.end()) continue;
    // Ids come as numbers or strings, and both end up as text: 42 and "42" each give "42". Null,
    // an empty string or a nested value adds nothing.
    if (value->is_number()) {
      out.push_back(json::write(*value));
    } else if (value->is_string() && !value->get_ref<const std::string&>().empty()) {
      out.push_back(value->get<std::string>());
    }
  }
  return out;
}

}  // namespace orvane
