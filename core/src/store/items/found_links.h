// What a GitHub search found for an item, linked to it as its web links
// (store/items/found_links.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/item.h"
#include "store/store.h"

namespace orvane::found_links {

// The key a found link is stored under: the pull request's key
// ("gh-pr-<owner>.<repo>.<number>"), or "gh-branch-<owner>.<repo>.<name>"
// with owner and repo lower-cased and the name percent-encoded. Two
// devices that find the same one write the same link, and a link removed
// stays removed.
std::string branch_link_key(std::string_view owner, std::string_view repo, std::string_view branch);

// Links each pull request of `found` (a JSON array of `FoundPr`) to the
// item, skipping those it shows already or whose link was removed; in one
// write. Answers the links made. Found records that do not read, or whose
// address is no GitHub pull request, refuse the whole call.
Result<std::vector<WebLink>> link_found_prs(Store& store, std::string_view item, std::string_view found);

// The same for branches (`FoundBranch`), matched by their branch address.
Result<std::vector<WebLink>> link_found_branches(Store& store, std::string_view item, std::string_view found);

}  // namespace orvane::found_links
