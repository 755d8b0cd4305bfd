/*
 * Reads and writes the item filter as JSON. Reading starts from a default Filter and lets the keys
 * that are present replace its fields; writing leaves out whatever still has its default. The two
 * key lists must stay in step with each other and with the defaults in the struct, or a written
 * filter no longer reads back equal.
 */
#include "model/filter.h"

#include "model/json_extra.h"

namespace orvane {

json::JResult<Filter> Filter::read_json(json::In in) {
  using json::def;
  Filter f;
  // The order of this table is part of the format, because an array is read by position: element 0
  // is type, element 10 is list, element 12 is depth. A key inserted in the middle would shift the
  // meaning of the elements after it. def lets a key be left out, so an empty object gives the
  // default filter.
  ORV_TRY(json::read_struct(in, "Filter",
                            {def("type", f.type),
                             def("types", f.types),
                             def("status", f.status),
                             def("statuses", f.statuses),
                             def("project", f.project),
                             def("projects", f.projects),
                             def("tag", f.tag),
                             def("parent", f.parent),
                             def("assignee", f.assignee),
                             def("assignee_kind", f.assignee_kind),
                             def("list", f.list),
                             def("lists", f.lists),
                             def("depth", f.depth),
                             def("layout", f.layout),
                             def("inbox", f.inbox),
                             def("priority", f.priority),
                             def("priority_at_least", f.priority_at_least),
                             def("priorities", f.priorities),
                             def("state", f.state),
                             def("due_window", f.due_window),
                             def("no_due", f.no_due),
                             def("due_start", f.due_start),
                             def("due_end", f.due_end),
                             def("in_context", f.in_context),
                             def("include_unavailable", f.include_unavailable),
                             def("include_archived", f.include_archived),
                             def("decision_needed", f.decision_needed),
                             def("without_tags", f.without_tags),
                             def("snoozed", f.snoozed),
                             def("custom_script", f.custom_script),
                             def("refined", f.refined),
                             def("limit", f.limit),
                             def("whats_next", f.whats_next),
                             def("personal", f.personal),
                             def("release_steps", f.release_steps)}));
  return f;
}

json::Value Filter::to_json() const {
  json::ObjectWriter w;
  w.put_if("type", type)
      .put_if("types", types)
      .put_if("status", status)
      .put_if("statuses", statuses)
      .put_if("project", project)
      .put_if("projects", projects)
      .put_if("tag", tag)
      .put_if("parent", parent)
      .put_if("assignee", assignee)
      .put_if("assignee_kind", assignee_kind)
      .put_if("list", list)
      .put_if("lists", lists);
  // depth and layout have no unset state, so they are compared with their defaults by hand. These
  // constants must match the initialisers in the struct. With FirstLevel nothing is written and
  // reading restores FirstLevel; Tree is written as "tree".
  if (depth != ListDepth::FirstLevel) w.put("depth", depth);
  if (layout != ViewLayout::List) w.put("layout", layout);
  // refined is an optional among plain flags: false is a set value there and differs from none,
  // while false in a flag such as inbox is simply the default.
  w.put_if("inbox", inbox)
      .put_if("priority", priority)
      .put_if("priority_at_least", priority_at_least)
      .put_if("priorities", priorities)
      .put_if("state", state)
      .put_if("due_window", due_window)
      .put_if("no_due", no_due)
      .put_if("due_start", due_start)
      .put_if("due_end", due_end)
      .put_if("in_context", in_context)
      .put_if("include_unavailable", include_unavailable)
      .put_if("include_archived", include_archived)
      .put_if("decision_needed", decision_needed)
      .put_if("without_tags", without_tags)
      .put_if("snoozed", snoozed)
      .put_if("custom_script", custom_script)
      .put_if("refined", refined)
      .put_if("limit", limit)
      .put_if("whats_next", whats_next)
      .put_if("personal", personal)
      .put_if("release_steps", release_steps);
  return std::move(w).done();
}

}  // namespace orvane
