/*
 * Reads the fields of an item to be created from JSON and writes them back sparsely. Each field is
 * listed with def, so an empty object reads as a default BaseFields, and to_json leaves out what
 * is unset. Both sides must list the same keys, or a field is dropped without an error.
 */
#include "model/base_fields.h"

#include "model/json_extra.h"

namespace orvane {

json::JResult<BaseFields> BaseFields::read_json(json::In in) {
  using json::def;
  BaseFields b;
  // The order of this list is part of the format, because the array form matches values to fields
  // by position: the value at index 1 is the title. A field inserted in the middle would shift all
  // that follow it.
  ORV_TRY(json::read_struct(in, "BaseFields",
                            {def("prefix", b.prefix),
                             def("title", b.title),
                             def("list", b.list),
                             def("description", b.description),
                             def("priority", b.priority),
                             def("projects", b.projects),
                             def("tags", b.tags),
                             def("contexts", b.contexts),
                             def("assignee", b.assignee),
                             def("parent", b.parent),
                             def("due", b.due),
                             def("source", b.source),
                             def("source_url", b.source_url),
                             def("estimated_minutes", b.estimated_minutes),
                             def("legacy_ids", b.legacy_ids),
                             def("recurrence", b.recurrence),
                             def("available", b.available),
                             def("prompt", b.prompt),
                             def("custom_script", b.custom_script),
                             def("executor", b.executor)}));
  return b;
}

json::Value BaseFields::to_json() const {
  json::ObjectWriter w;
  w.put_if("prefix", prefix);
  // The title is a plain string, not an optional, so empty stands for unset and the key is
  // omitted; reading that back gives the empty title again.
  if (!title.empty()) w.put("title", title);
  w.put_if("list", list)
      .put_if("description", description)
      .put_if("priority", priority)
      .put_if("projects", projects)
      .put_if("tags", tags)
      .put_if("contexts", contexts)
      .put_if("assignee", assignee)
      .put_if("parent", parent)
      .put_if("due", due)
      .put_if("source", source)
      .put_if("source_url", source_url)
      .put_if("estimated_minutes", estimated_minutes)
      .put_if("legacy_ids", legacy_ids)
      .put_if("recurrence", recurrence)
      .put_if("available", available)
      .put_if("prompt", prompt)
      .put_if("custom_script", custom_script)
      .put_if("executor", executor);
  return w.done();
}

}  // namespace orvane
