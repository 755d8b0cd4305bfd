/*
 * Reads and writes events and their estimates as JSON. Each reader fills a local record through a
 * table of keys and returns it only after read_struct succeeds, so a failed read passes on the
 * error and not a half-filled record.
 */
#include "model/event.h"

#include "model/json_extra.h"

namespace orvane {

using json::opt;
using json::req;

json::JResult<EventEstimate> EventEstimate::read_json(json::In in) {
  EventEstimate e;
  ORV_TRY(json::read_struct(in, "EventEstimate",
                            {req("start", e.start), req("end", e.end), req("confidence", e.confidence)}));
  return e;
}

json::Value EventEstimate::to_json() const {
  return json::ObjectWriter().put("start", start).put("end", end).put("confidence", confidence).done();
}

json::JResult<Event> Event::read_json(json::In in) {
  Event e;
  ORV_TRY(json::read_struct(in, "Event",
                            {req("id", e.id), req("name", e.name), req("source", e.source),
                             opt("estimate", e.estimate), opt("place", e.place), req("missing", e.missing)}));
  return e;
}

// Uses put throughout, so estimate and place are handed to the writer even when they hold nothing.
json::Value Event::to_json() const {
  return json::ObjectWriter()
      .put("id", id)
      .put("name", name)
      .put("source", source)
      .put("estimate", estimate)
      .put("place", place)
      .put("missing", missing)
      .done();
}

}  // namespace orvane
