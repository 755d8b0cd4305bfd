#include "model/changelog.h"

#include "model/json_extra.h"

namespace orvane::changelog {

using json::req;

json::JResult<Entry> Entry::read_json(json::In in) {
  Entry e;
  ORV_TRY(json::read_struct(in, "Entry", {req("shells", e.shells), req("en", e.en), req("fr", e.fr)},
                            {.refuse_unknown = true}));
  return e;
}

json::Value Entry::to_json() const { return json::ObjectWriter().put("shells", shells).put("en", en).put("fr", fr).done(); }

json::JResult<Release> Release::read_json(json::In in) {
  Release r;
  ORV_TRY(json::read_struct(in, "Release",
                            {json::def("breaking", r.breaking), req("version", r.version), req("date", r.date),
                             req("entries", r.entries)},
                            {.refuse_unknown = true}));
  return r;
}

json::Value Release::to_json() const {
  json::ObjectWriter w;
  w.put_if("breaking", breaking);
  return w.put("version", version).put("date", date).put("entries", entries).done();
}

}  // namespace orvane::changelog
