/*
 * Converts a verdict request and its findings to and from JSON, with the request reading and
 * writing its findings as a nested list under "findings".
 */
#include "model/verdict.h"

#include "model/json_extra.h"

namespace orvane::qa_verdict {

using json::def;
using json::req;

json::JResult<RequestFinding> RequestFinding::read_json(json::In in) {
  // Members left out keep the struct's initial values, so a finding without "blocking" or
  // "testable" reads as false for both.
  RequestFinding f;
  // summary, anchor and evidence default to the empty text, yet a null
  // under them is refused: a text is expected.
  ORV_TRY(json::read_struct(in, "RequestFinding",
                            {req("angle", f.angle), req("id", f.id), def("blocking", f.blocking),
                             def("summary", f.summary), def("anchor", f.anchor), def("evidence", f.evidence),
                             def("testable", f.testable), def("proposed_test", f.proposed_test)}));
  return f;
}

json::Value RequestFinding::to_json() const {
  return json::ObjectWriter()
      .put("angle", angle)
      .put("id", id)
      .put("blocking", blocking)
      .put("summary", summary)
      .put("anchor", anchor)
      .put("evidence", evidence)
      .put("testable", testable)
      .put("proposed_test", proposed_test)
      .done();
}

json::JResult<VerdictRequest> VerdictRequest::read_json(json::In in) {
  VerdictRequest r;
  // A request without "item" reads with an empty text there, but one without "findings" fails: a
  // missing list is not taken as an empty one.
  ORV_TRY(json::read_struct(in, "VerdictRequest",
                            {req("candidate", r.candidate), def("item", r.item), req("findings", r.findings)}));
  return r;
}

json::Value VerdictRequest::to_json() const {
  return json::ObjectWriter().put("candidate", candidate).put("item", item).put("findings", findings).done();
}

}  // namespace orvane::qa_verdict
