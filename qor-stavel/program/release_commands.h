// `qor-stavel release status` and `qor-stavel release abandon`, the two
// release commands the runner's delivery bridge runs.
//
//   release status --json --file F
//     The release in flight of the tracker project F's instance names, as
//     {"in_flight":true,"release":ID,"version":V} or
//     {"in_flight":false,"release":null}; exit 0, 2 when it cannot tell.
//   release abandon --file F [--version V]
//     Merges the release branch of V (else of the release in flight) back
//     into the default branch through a pull request, then has the tracker
//     abandon the release. Exit 0 with the outcome on standard output; 1
//     when it is refused (a merge-back conflict: the release stays open),
//     the reason on standard error; 2 when it could not run.
#pragma once

#include <string>
#include <vector>

namespace qor_stavel {

// What release_command answers for arguments it does not take.
inline constexpr int kReleaseUsage = -1;

int release_command(const std::vector<std::string>& args);

}  // namespace qor_stavel
