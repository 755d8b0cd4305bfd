/*
 * Finds out which files a pull request would conflict on by letting git merge it in a throwaway
 * bare repository, without a working tree. The member function at the end checks its input,
 * creates a private directory, runs git init, fetch and merge-tree in it, and removes it again.
 * Each git run is a child process with a controlled environment, whose output is read fully before
 * its exit code is taken. The exit code of merge-tree then selects between no conflicts, a parsed
 * path list and an error.
 */
#include "github_app/merge_preview.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/base64.h"
#include "base/text.h"
#include "common/child_output.h"

extern char** environ;

namespace qor_stavel {

namespace {

using orvane::runner::failure;

constexpr std::string_view kRunFailed = "cannot run git merge preview";

std::atomic<std::uint64_t> preview_counter{0};

// Closes its descriptor on each early return. reset() stores -1 so that a later destructor does
// not close the number again, which might by then belong to another file. Copying one would close
// a descriptor twice.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// Takes full ids only: 40 digits for SHA-1, 64 for SHA-256. An abbreviation is refused, and so is
// text starting with "-", which git could read as an option.
bool is_object_sha(std::string_view text) {
  return (text.size() == 40 || text.size() == 64) && std::all_of(text.begin(), text.end(), is_hex);
}

// Follows git's own rules for ref names, so that a name cannot turn into a refspec (":"), a
// pattern ("*") or a revision expression ("^", "~", "@{").
bool is_branch_name(std::string_view name) {
  if (name.empty() || name == "@" || name.front() == '/' || name.back() == '/' || name.back() == '.') return false;
  if (name.find("..") != std::string_view::npos || name.find("//") != std::string_view::npos ||
      name.find("@{") != std::string_view::npos)
    return false;
  // With a signed char, bytes from 0x80 up would be negative and fall below 0x20, so UTF-8 names
  // would be refused.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == ' ' || c == '~' || c == '^' || c == ':' || c == '?' || c == '*' || c == '[' ||
        c == '\\')
      return false;
  std::string_view rest = name;
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    // front() needs a non-empty part, which the earlier checks for leading, trailing and doubled
    // slashes guarantee. The rule holds per part: "fix/.x" and "a.lock/b" are both refused.
    if (part.front() == '.' || part.ends_with(".lock")) return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

// Only picks a name. The process id separates processes and the counter separates previews within
// one, giving for example qor-stavel-merge-4711-0 and then -1; make_preview_dir must still create
// it.
TextOr<std::filesystem::path> next_preview_dir() {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) return failure("cannot create merge preview directory");
  std::uint64_t n = preview_counter.fetch_add(1);
  return tmp / ("qor-stavel-merge-" + std::to_string(::getpid()) + "-" + std::to_string(n));
}

TextOr<void> make_preview_dir(const std::filesystem::path& dir) {
  // mkdir fails on anything already there, a link included.
  if (::mkdir(dir.c_str(), 0700) != 0) return failure("cannot create merge preview directory");
  return {};
}

void remove_preview_dir(const std::filesystem::path& dir) {
  // With the error_code overload a failed removal does not throw, so it cannot displace the
  // preview's own result.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TextOr<PreviewGitRun> run_preview_git(const std::filesystem::path& dir, const std::string& web_origin,
                                      const std::string& authorization, const std::vector<std::string>& args) {
  // Git gives up on a transfer that stays below 1 byte per second for 30 seconds, so a stalled
  // server cannot hold the caller for good.
  std::vector<std::string> argv_text{"git", "-c", "http.lowSpeedLimit=1", "-c", "http.lowSpeedTime=30"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // The pointers refer into argv_text, so they are taken only once it has its final size; a later
  // insertion could leave them dangling.
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The credential travels in the environment, not in the argument list, which other local users
  // can often read. Its key is bound to the web origin, so git adds the header only for URLs below
  // it. With prompts off, a refused login fails instead of waiting for input.
  const std::vector<std::pair<std::string, std::string>> added = {
      {"GIT_TERMINAL_PROMPT", "0"},
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"GIT_CONFIG_GLOBAL", "/dev/null"},
      {"GIT_CONFIG_COUNT", "1"},
      {"GIT_CONFIG_KEY_0", "http." + web_origin + "/.extraheader"},
      {"GIT_CONFIG_VALUE_0", "AUTHORIZATION: basic " + authorization},
  };
  // The caller's environment, less what is set here: git reads the first
  // of two equal names.
  std::vector<std::string> env_text;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = std::any_of(added.begin(), added.end(), [&](const auto& p) { return p.first == name; });
    if (!replaced) env_text.emplace_back(entry);
  }
  for (const auto& [name, value] : added) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Close-on-exec keeps these ends out of other children started at the same time, which would
  // otherwise hold the pipes open. The dup2 actions give the git child copies without that flag.
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return failure(std::string(kRunFailed));
  Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return failure(std::string(kRunFailed));
  Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must go before reading starts, or the pipes would never report end of
  // file.
  out_w.reset();
  err_w.reset();
  if (rc != 0) return failure(std::string(kRunFailed));

  PreviewGitRun run;
  // Both pipes are drained before waitpid: a child blocked on a full pipe would never exit.
  orvane::runner::read_both_to_end(out_r.fd, err_r.fd, run.out, run.err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return failure(std::string(kRunFailed));
  }
  // Death by signal becomes -1, which no normal exit yields, so the caller cannot take it for 0 or
  // 1.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TextOr<std::vector<std::string>> read_conflict_paths(std::string_view out) {
  if (!orvane::valid_utf8(out)) return failure("merge preview returned non-UTF8 paths");
  std::vector<std::string> paths;
  // For "ab12\0a.txt\0a.txt\0\0..." the search starts behind the id, takes a.txt twice, and stops
  // at the empty part between the last two NULs.
  std::size_t at = out.find('\0');  // the written tree's id comes first
  while (at != std::string_view::npos && at + 1 < out.size()) {
    std::size_t end = out.find('\0', at + 1);
    std::string_view part = out.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
    if (part.empty()) break;  // git's informational messages follow
    paths.emplace_back(part);
    at = end;
  }
  // A path can be listed once per conflicting stage. std::unique drops only neighbouring repeats,
  // hence the sort first.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  // An empty list is how a clean merge is reported, so it must not leave this function as a
  // success.
  if (paths.empty()) return failure("merge preview reported conflicts without paths");
  return paths;
}

GhResult<std::vector<std::string>> GitHubClient::merge_preview(const RepoRef& repo, const PullRecord& pull) {
  const std::string context = "merge preview";
  auto fail = [&](std::string message) { return GitHubError::failure(context, std::move(message)); };
  auto token = installation_token(repo);
  if (!token.ok()) return fail(token.error().text);
  // Both go into git's argument list: only a sha and a branch name pass.
  if (!is_object_sha(pull.head_sha)) return fail("the pull request's head is not a commit sha");
  if (!is_branch_name(pull.base_ref)) return fail("the pull request's base is not a branch name");
  auto dir = next_preview_dir();
  if (!dir.ok()) return fail(dir.error().text);
  if (auto made = make_preview_dir(*dir); !made.ok()) return fail(made.error().text);

  const std::string authorization = orvane::base64::encode("x-access-token:" + *token);
  // Wrapped in a lambda so that each early return inside still reaches remove_preview_dir below.
  auto preview = [&]() -> TextOr<std::vector<std::string>> {
    auto git = [&](std::vector<std::string> args) { return run_preview_git(*dir, web_base_, authorization, args); };
    ORV_ASSIGN(PreviewGitRun init, git({"init", "--bare", "--quiet"}));
    if (init.exit_code != 0) return failure("cannot initialise merge preview");
    // The base is named first because its id is later read from the first line of FETCH_HEAD;
    // swapping the two refs would merge the head with itself. The filter leaves file contents out
    // of this fetch.
    ORV_ASSIGN(PreviewGitRun fetch, git({"fetch", "--quiet", "--no-tags", "--filter=blob:none",
                                         web_base_ + "/" + repo.display() + ".git", "refs/heads/" + pull.base_ref,
                                         pull.head_sha}));
    if (fetch.exit_code != 0) return failure("cannot fetch merge preview refs");
    std::ifstream in(*dir / "FETCH_HEAD", std::ios::binary);
    if (!in) return failure("cannot read preview refs");
    std::string refs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return failure("cannot read preview refs");
    std::string_view rest = orvane::trim_white_space(refs);
    // Takes the text before the first white space, the id column. If there is none, find_first_of
    // yields npos and min falls back to the whole length.
    std::string base(rest.substr(0, std::min(rest.size(), rest.find_first_of(" \t\r\n\v\f"))));
    if (base.empty()) return failure("empty preview refs");
    if (!is_object_sha(base)) return failure("cannot read preview refs");
    ORV_ASSIGN(PreviewGitRun merge, git({"merge-tree", "--write-tree", "--name-only", "-z", base, pull.head_sha}));
    // merge-tree exits with 0 for a clean merge and 1 for conflicts; any other code, -1 included,
    // means there is no usable result.
    if (merge.exit_code == 0) return std::vector<std::string>{};
    if (merge.exit_code == 1) return read_conflict_paths(merge.out);
    return failure("git could not compute merge preview");
  }();
  remove_preview_dir(*dir);
  if (!preview.ok()) return fail(preview.error().text);
  return std::move(preview).value();
}

}  // namespace qor_stavel
