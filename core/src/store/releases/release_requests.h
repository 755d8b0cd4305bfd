// What people ask of a release that the delivery bridge carries out on
// GitHub: a QA verdict, an abandon, a forced GO. The store records the
// request (an entity, or a comment for the forced GO) after checking who
// asks; the bridge acts and writes back a result. Nothing here is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "model/item.h"
#include "model/verdict.h"
#include "store/store.h"

namespace orvane {

struct RequestResult {
  bool ok = false;
  std::string message;
  std::optional<std::string> merge_back_url;  // abandons only

  static json::JResult<RequestResult> read_json(json::In in);
  json::Value to_json() const;  // merge_back_url only when there is one
  bool operator==(const RequestResult&) const = default;
};

struct VerdictRequestRow {
  std::string id;
  std::string step;
  std::string release;
  std::string project;
  std::string candidate;
  std::string call;
  std::string reason;
  std::vector<qa_verdict::RequestFinding> findings;
  std::int64_t at = 0;
  std::string by;
  std::optional<RequestResult> result;
  std::optional<std::int64_t> result_at;
  std::string status;  // "sent", "applied" or "refused"

  json::Value to_json() const;
};

struct AbandonRequestRow {
  std::string id;
  std::string release;
  std::string project;
  std::int64_t at = 0;
  std::string by;
  std::optional<RequestResult> result;
  std::optional<std::int64_t> result_at;
  std::string status;  // "sent", "done" or "failed"

  json::Value to_json() const;
};

namespace release_requests {

// The live children of a release, in child order.
Result<std::vector<Item>> release_children(const Store& store, std::string_view release);
// The candidate of the release's last release-step child.
std::optional<std::string> current_candidate(const Store& store, std::string_view release);

// A person's GO or HOLD on a consolidation step, as the current author.
Result<std::string> request_qa_verdict(Store& store, std::string_view step, std::string_view call,
                                       std::string_view reason, const json::Value& findings);
std::optional<VerdictRequestRow> qa_verdict_request(const Store& store, std::string_view id);
// Newest first.
std::vector<VerdictRequestRow> qa_verdict_requests(const Store& store, std::string_view step);
// The verdict document of a request, checked again against the release now.
Result<json::Value> qa_verdict_document(const Store& store, const VerdictRequestRow& request);

// The project of a release the current author may abandon (it is not yet
// published or closed, and the author owns, co-owns or coordinates its
// project), or the refusal a request would get.
Result<std::string> abandon_project(const Store& store, std::string_view release);
Result<std::string> request_release_abandon(Store& store, std::string_view release);
std::optional<AbandonRequestRow> release_abandon_request(const Store& store, std::string_view id);
std::vector<AbandonRequestRow> release_abandon_requests(const Store& store, std::string_view release);
Result<void> record_abandon_result(Store& store, std::string_view request, const RequestResult& result);
// The bridge carries an abandon out once the program has merged the branch
// back: the release, neither published nor closed, becomes abandoned. Only
// the bridge's service participant, as the current author, does this.
Result<void> carry_out_release_abandon(Store& store, std::string_view release);

// Puts the tag "hold" on the release, or takes it off in any case.
Result<void> hold_release(Store& store, std::string_view release, bool hold);

// The release's owner, as the current author through a person's key, asks
// to publish the candidate without its agents' steps; one comment per
// accepted request. Gives the comment's id.
// Nothing when the current author may force the release's GO (with the
// candidate's tag checked when one is given), else the refusal.
Result<void> forced_go_allowed(const Store& store, std::string_view release,
                               std::optional<std::string_view> candidate);
Result<std::string> request_forced_go(Store& store, std::string_view release, std::string_view candidate);

}  // namespace release_requests
}  // namespace orvane
