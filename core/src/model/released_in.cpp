/*
 * Searches a list of release tags, oldest first, for one that holds a commit, without doing any
 * network work itself. The host sends what next_request gives and passes the answer to feed, until
 * next_request gives none; result then tells the outcome. Both methods share next_, which feed
 * alone advances, so asking twice without feeding repeats the same request.
 */
#include "model/released_in.h"

#include <algorithm>

#include "model/json_extra.h"
#include "model/release_fetch.h"

namespace orvane::release {

ReleasedInFetch::ReleasedInFetch(std::string repo, std::string sha, std::int64_t merged_at,
                                 const std::vector<GhRelease>& releases, std::string api_endpoint)
    : repo_(std::move(repo)), sha_(std::move(sha)), endpoint_(std::move(api_endpoint)) {
  std::vector<GhRelease> after;
  for (const GhRelease& r : releases)
    if (r.published_at >= merged_at && plain_path(r.tag)) after.push_back(r);
  std::stable_sort(after.begin(), after.end(),
                   [](const GhRelease& a, const GhRelease& b) { return a.published_at < b.published_at; });
  for (GhRelease& r : after) tags_.push_back(std::move(r.tag));
}

std::optional<HttpRequest> ReleasedInFetch::next_request(std::string_view token) const {
  if (found_ || next_ >= tags_.size() || sha_.empty()) return std::nullopt;
  return github::api_get(token,
                         "/repos/" + repo_ + "/compare/" + github::encode_ref(tags_[next_]) + "..." + url_encode(sha_),
                         endpoint_);
}

Result<void> ReleasedInFetch::feed(const HttpResponse& answer) {
  if (found_ || next_ >= tags_.size()) return {};
  if (answer.status == 404) {
    ++next_;
    return {};
  }
  // An answer that does not read returns here, before next_ moves, so the same tag is asked again.
  ORV_ASSIGN(json::Value v, github::api_json(answer));
  const auto status = json::text_member(v, "status");
  if (status == "behind" || status == "identical") found_ = tags_[next_];
  ++next_;
  return {};
}

}  // namespace orvane::release
