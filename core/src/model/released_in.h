// Which release first shipped a merged commit, asked of GitHub one release
// at a time as a step machine its host drives (model/released_in.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "base/result.h"
#include "model/github.h"
#include "model/names.h"

namespace orvane::release {

class ReleasedInFetch {
 public:
  // Only releases published at or after the merge can hold the commit;
  // they are asked oldest first, so the first that holds it is the answer.
  ReleasedInFetch(std::string repo, std::string sha, std::int64_t merged_at, const std::vector<GhRelease>& releases,
                  std::string api_endpoint = std::string(github::kApiEndpoint));

  // GET .../compare/<tag>...<sha> of the next release to ask; none once
  // one holds the commit or none is left.
  std::optional<HttpRequest> next_request(std::string_view token) const;
  // "behind" or "identical" (the tag holds the commit) ends the search; a
  // missing tag or commit (404) moves on; another failure stays.
  Result<void> feed(const HttpResponse& answer);
  // The tag of the release that holds the commit.
  const std::optional<std::string>& result() const { return found_; }

 private:
  std::string repo_, sha_, endpoint_;
  std::vector<std::string> tags_;
  std::size_t next_ = 0;
  std::optional<std::string> found_;
};

}  // namespace orvane::release
