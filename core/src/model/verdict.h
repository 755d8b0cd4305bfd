// A QA verdict request of a release step, as it travels in the hidden marker
// of a pull-request or issue comment, with the findings it offers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json_read.h"

namespace orvane::qa_verdict {

struct RequestFinding {
  std::string angle;  // the QA angle that reported it
  std::string id;     // within the request
  bool blocking = false;
  std::string summary;
  std::string anchor;
  std::string evidence;
  bool testable = false;
  std::optional<std::string> proposed_test;

  static json::JResult<RequestFinding> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const RequestFinding&) const = default;
};

struct VerdictRequest {
  std::string candidate;
  std::string item;
  std::vector<RequestFinding> findings;

  static json::JResult<VerdictRequest> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const VerdictRequest&) const = default;
};

}  // namespace orvane::qa_verdict
