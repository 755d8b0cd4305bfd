// The merge-back of an abandoned release: its release branch's fixes
// return to the default branch through a pull request.
#pragma once

#include <string>

#include "github/repo_ref.h"

namespace qor_stavel {

// code 0: done or nothing to merge back, `text` says which; 1: refused on
// GitHub (the pull request cannot be opened or does not merge), the
// release must stay open; 2: GitHub could not be asked.
struct MergeBack {
  int code = 2;
  std::string text;
};

MergeBack merge_back(const RepoRef& repo, const std::string& branch_prefix, const std::string& version);

}  // namespace qor_stavel
