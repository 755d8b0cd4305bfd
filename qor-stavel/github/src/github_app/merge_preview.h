// The merge preview's pieces: git run in a private bare repository, its
// merge-tree output read. GitHubClient::merge_preview puts them together.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "github_app/client.h"

namespace qor_stavel {

struct PreviewGitRun {
  int exit_code = -1;  // -1 when git ended on a signal
  std::string out;
  std::string err;
};

// A commit id: 40 (SHA-1) or 64 (SHA-256) hex digits.
bool is_object_sha(std::string_view text);
// Whether "refs/heads/{name}" is a ref name git accepts (check-ref-format's
// rules); nothing else goes into the fetch's refspec.
bool is_branch_name(std::string_view name);

// The next preview folder's path in the system's temporary folder,
// "qor-stavel-merge-{pid}-{counter}"; the counter is taken once per call.
TextOr<std::filesystem::path> next_preview_dir();
// Makes the folder, one level, 0700; a folder already there is refused (it
// may be someone else's, holding a git config that would get the token).
TextOr<void> make_preview_dir(const std::filesystem::path& dir);
void remove_preview_dir(const std::filesystem::path& dir);

// git with the low-speed limits and `args`, in `dir`, the authorization as
// an extra header for `web_origin` only, given through the environment:
// never on the command line.
TextOr<PreviewGitRun> run_preview_git(const std::filesystem::path& dir, const std::string& web_origin,
                                      const std::string& authorization, const std::vector<std::string>& args);

// merge-tree -z --name-only output with conflicts: the paths, sorted, once.
TextOr<std::vector<std::string>> read_conflict_paths(std::string_view out);

}  // namespace qor_stavel
