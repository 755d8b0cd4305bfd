/*
 * Keeps a digest-checked copy of one program under the data folder and runs it as a child process.
 * ensure_pinned_program compares the file with the built-in digest and, on a mismatch, has install
 * download, check, unpack and rename a new copy into place. pinned_program_command then builds the
 * folder and environment for the run. From there a command goes through run_raw, which captures
 * both outputs, or through run_inheriting, which shares the runner's streams; both start the child
 * with spawn. Failures come back as texts, which the pass-through turns into one line and exit
 * code 2.
 */
#include "delivery/pinned_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/digest.h"
#include "base/text.h"
#include "common/child_output.h"
#include "common/data_dir.h"
#include "common/env.h"
#include "common/http.h"
#include "delivery/fetch_text.h"
#include "delivery/instance_files.h"

extern char** environ;

namespace orvane::runner::delivery {

namespace fsys = std::filesystem;

namespace {

constexpr std::chrono::seconds kDownloadLimit{120};
constexpr int kMaxRedirects = 10;
constexpr std::size_t kMaxArchive = 67108864;
constexpr std::chrono::seconds kTarLimit{60};
constexpr const char* kDefaultKeyPath = "/etc/orvane/qor-stavel-app.pem";

struct RawRun {
  std::optional<std::int32_t> exit_code;
  std::string out, err;
};

// A variable that is absent and one that holds only white space count alike.
bool non_blank(const std::optional<std::string>& v) { return v && !trim_white_space(*v).empty(); }

// The runner's environment with the pairs set over it, in their order.
std::vector<std::string> child_environment(const EnvPairs& pairs) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : pairs) {
    // The "=" belongs to the prefix, so setting PATH leaves PATH_EXTRA alone. Because earlier
    // entries of the name are erased before the new one is added, the pairs A=1 and A=2 leave the
    // child with A=2 alone.
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& entry) { return entry.compare(0, prefix.size(), prefix) == 0; });
    env.push_back(prefix + value);
  }
  return env;
}

// The result points into the strings of `texts`, so that vector has to outlive it and stay
// unchanged. The null at the end is how the spawn call finds where the list stops.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Starts the command. `out_fd`/`err_fd` of -1 leave the runner's streams;
// `own_group` puts the child in a process group of its own, which a time
// limit kills whole. The child starts with default signal handling and an
// empty mask, whatever the runner's threads ignore or block.
TextResult<pid_t> spawn(const ProgramCommand& c, int out_fd, int err_fd, bool null_stdin, bool own_group) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (null_stdin) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The pipe ends are opened close-on-exec, but a duplicate made by dup2 does not carry that flag:
  // the child keeps streams 1 and 2 and loses the original descriptors when the program starts.
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  // The folder changes in the child, before the program starts. The runner's own working folder,
  // which its threads share, stays as it is.
  if (!c.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, c.working_dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  // An ignored signal stays ignored across an exec. run_inheriting ignores SIGINT and SIGQUIT just
  // before it calls here, and without this reset the program would ignore them too.
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group whose id is the child's own pid, which is what lets run_raw kill
    // the whole group through the negated pid.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  std::vector<std::string> argv_text{c.program.string()};
  argv_text.insert(argv_text.end(), c.args.begin(), c.args.end());
  std::vector<std::string> env_text = child_environment(c.env);
  // Taken once both lists are complete: a string added later could move the others and leave these
  // pointers dangling.
  auto argv = pointers(argv_text);
  auto envp = pointers(env_text);
  pid_t pid = 0;
  // A bare name is looked up on the search path, as a shell would.
  const bool bare = c.program.string().find('/') == std::string::npos;
  int rc = (bare ? posix_spawnp : posix_spawn)(&pid, c.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The spawn calls return the error number as their result, so the text is made from `rc` and not
  // from errno.
  if (rc != 0) return failure(c.program.string() + ": " + std::strerror(rc));
  return pid;
}

TextResult<int> wait_for(pid_t pid, const fsys::path& program) {
  int status = 0;
  // A signal handled in this thread can interrupt the wait while the child is still running; the
  // loop then waits again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return failure(program.string() + ": " + std::strerror(errno));
  }
  return status;
}

// Takes the raw status of waitpid. On Linux an exit with 3 arrives as 768 and gives 3; a child
// ended by a signal gives none.
std::optional<std::int32_t> exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

// Runs the command with both outputs captured, in a process group of its own. A failure means that
// it could not be started, read in time or waited for; a non-zero exit is a normal result that the
// caller judges.
TextResult<RawRun> run_raw(const ProgramCommand& c, std::optional<std::chrono::seconds> limit) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps a child that another thread starts meanwhile from inheriting a write end,
  // which would hold the pipe open after this command has ended.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return failure(c.program.string() + ": " + std::strerror(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    // Saved first, as the two closes may change errno.
    int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return failure(c.program.string() + ": " + std::strerror(e));
  }
  // The child has its own copies of the write ends, so the runner closes its two right after this.
  // Left open, they would keep the outputs from ever reaching their end.
  auto pid = spawn(c, out_pipe[1], err_pipe[1], true, true);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (!pid.ok()) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return pid.failure();
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
  RawRun run;
  const bool whole = read_both_to_end(out_pipe[0], err_pipe[0], run.out, run.err,
                                      limit ? std::optional<Clock::time_point>(deadline) : std::nullopt);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  const bool timed_out = !whole;
  // The group goes whole: whatever the program started with it too.
  if (timed_out) ::kill(-*pid, SIGKILL);
  // Waited for after a kill too, so that the child does not stay behind as a zombie.
  ORV_ASSIGN(int status, wait_for(*pid, c.program));
  if (timed_out)
    return failure(c.program.string() + ": timed out after " + std::to_string(limit->count()) + " s");
  run.exit_code = exit_code_of(status);
  return run;
}

TextResult<std::string> read_file(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return failure(path.string() + ": " + std::strerror(errno));
  std::stringstream s;
  s << in.rdbuf();
  if (in.bad()) return failure(path.string() + ": could not be read");
  return s.str();
}

TextResult<> write_file(const fsys::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return failure(std::strerror(errno));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushed before the last check, so that a write error such as a full disk shows here and not
  // unnoticed in the destructor.
  out.flush();
  if (!out) return failure(std::strerror(errno));
  return {};
}

// The file is byte for byte the program this build pins.
bool is_pinned_program(const fsys::path& path) {
  struct stat st{};
  // lstat looks at the entry itself: a symbolic link at this path is not a regular file, so it
  // counts as not pinned and leads to a new installation even when its target has the right bytes.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto bytes = read_file(path);
  return bytes.ok() && !kPinnedProgramDigest.empty() && digest::sha256_hex(*bytes) == kPinnedProgramDigest;
}

std::optional<std::string> target_of(std::string_view system, std::string_view processor) {
  if (system == "linux" && processor == "x86_64") return "x86_64-unknown-linux-gnu";
  if (system == "darwin" && (processor == "arm64" || processor == "aarch64")) return "aarch64-apple-darwin";
  if (system == "darwin" && processor == "x86_64") return "x86_64-apple-darwin";
  return std::nullopt;
}

TextResult<std::string> platform_target() {
  utsname u{};
  if (::uname(&u) != 0) return failure(std::string("uname: ") + std::strerror(errno));
  std::string system = u.sysname, processor = u.machine;
  // uname answers "Linux" or "Darwin" while target_of compares lower case: "Linux" with "x86_64"
  // gives x86_64-unknown-linux-gnu. The cast to unsigned char is needed because tolower is
  // undefined for negative values.
  for (char& ch : system) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  auto target = target_of(system, processor);
  if (!target) return failure("QOR-STAVEL publishes no program for " + system + "/" + processor);
  return *target;
}

std::string release_origin() {
  // Slashes at the end are dropped below, since install appends a path that starts with one.
  std::string origin = env_nonempty(kReleaseOriginVariable).value_or(std::string(kDefaultReleaseOrigin));
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

// One GET, redirects followed hop by hop (each http or https), 120 s for
// the whole, at most 64 MiB.
TextResult<std::string> download(const std::string& address) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + kDownloadLimit;
  std::string at = address;
  auto fail = [&](const std::string& reason) { return failure(address + ": " + reason); };
  for (int hop = 0;; ++hop) {
    // Measured again at each hop, so that slow redirects share one limit: after 90 s spent, the
    // next request gets the remaining 30 s.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return fail("no answer within 120 seconds");
    HttpExchange x;
    x.url = at;
    x.headers = {{"User-Agent", std::string(kDownloadUserAgent)}};
    x.timeout = left;
    x.max_body = kMaxArchive;
    auto a = http_exchange(x);
    if (!a.ok()) return fail(a.error().text);
    if (is_redirect(a->status) && a->location) {
      // `hop` starts at 0, so ten redirects are followed and the eleventh redirect answer is the
      // failure.
      if (hop == kMaxRedirects) return fail("more than " + std::to_string(kMaxRedirects) + " redirects");
      // Resolved against the address that sent it, not the first one, so a relative location works
      // after a change of host.
      auto next = resolve_redirect(at, *a->location);
      if (!next.ok()) return fail(next.error().text);
      at = std::move(*next);
      continue;
    }
    if (a->status >= 400) return fail("HTTP " + std::to_string(a->status));
    return std::move(a->body);
  }
}

// Exactly one line of the pinned list names the archive, and its digest is
// the body's.
bool archive_is_pinned(std::string_view listing, const std::string& archive, std::string_view body) {
  const std::string digest = digest::sha256_hex(body);
  int naming = 0;
  bool same = false;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string_view::npos) end = listing.size();
    std::string_view line = listing.substr(start, end - start);
    // For a last line without a newline this goes one past the end of the list, which also ends
    // the loop.
    start = end + 1;
    // A line is a digest, white space and a name, with a "*" before the name in sha256sum's binary
    // mode. The digest ends at the first white space; the rest is trimmed and its stars are
    // dropped before the names are compared.
    std::size_t space = line.find_first_of(" \t\r\v\f");
    if (space == std::string_view::npos) continue;
    std::string_view name = trim_white_space(line.substr(space + 1));
    while (!name.empty() && name.front() == '*') name.remove_prefix(1);
    if (name != archive) continue;
    ++naming;
    same = line.substr(0, space) == digest;
  }
  // Two lines for the same name refuse the archive even when both carry the right digest.
  return naming == 1 && same;
}

// Removes the folder with all it holds when the installation ends.
struct FolderGuard {
  fsys::path path;
  ~FolderGuard() {
    std::error_code ec;
    fsys::remove_all(path, ec);
  }
};

// Works in a temporary folder and touches `program` only with the last rename, so each earlier
// return leaves an installed file as it was.
TextResult<fsys::path> install(const fsys::path& program) {
  ORV_ASSIGN(std::string target, platform_target());
  const std::string base = "qor-stavel-v" + std::string(kPinnedVersion) + "-" + target;
  const std::string archive = base + ".tar.gz";
  const std::string address = release_origin() + "/releases/download/v" + std::string(kPinnedVersion) + "/" + archive;
  ORV_ASSIGN(std::string body, download(address));
  // Checked in memory, before the bytes are written to disk or handed to tar.
  if (!archive_is_pinned(kPinnedArchives, archive, body))
    return failure(archive + ": not the archive config/qor-stavel-archives pins; nothing installed");
  const fsys::path bin = program.parent_path();
  if (bin.empty()) return failure("the program has a directory");
  std::error_code ec;
  fsys::create_directories(bin, ec);
  if (ec) return failure(bin.string() + ": " + ec.message());
  // Placed inside the target's own folder so that the final rename stays within one file system.
  // The pid keeps two runner processes from sharing a folder.
  const fsys::path temp = bin / (".install-" + std::to_string(::getpid()));
  fsys::remove_all(temp, ec);
  // create_directory answers false without an error when the folder exists, hence the second text:
  // the removal before it did not succeed.
  if (!fsys::create_directory(temp, ec) || ec)
    return failure(temp.string() + ": " + (ec ? ec.message() : std::string("already there")));
  FolderGuard guard{temp};
  const fsys::path archive_path = temp / archive;
  ORV_TRY(write_file(archive_path, body));
  // With -O tar writes the one named member to its standard output, which run_raw captures; tar
  // itself creates no file.
  ProgramCommand tar{"tar", {"-xOf", archive_path.string(), base + "/qor-stavel"}, {}, {}};
  auto extracted = run_raw(tar, kTarLimit);
  if (!extracted.ok()) return extracted.failure();  // "tar: {reason}"
  // An absent exit code differs from 0 as well, so a tar ended by a signal is refused here too.
  if (extracted->exit_code != 0 || extracted->out.empty())
    return failure(archive + ": the program could not be extracted");
  const fsys::path fresh = temp / "qor-stavel";
  ORV_TRY(write_file(fresh, extracted->out));
  // write_file creates the file without execute permission, and the version check that follows has
  // to run it.
  if (::chmod(fresh.c_str(), 0755) != 0) return failure(std::strerror(errno));
  if (pinned_program_version(fresh) != std::string(kPinnedVersion))
    return failure(archive + ": the program does not answer " + std::string(kPinnedVersion));
  fsys::rename(fresh, program, ec);
  if (ec) return failure(program.string() + ": " + ec.message());
  return program;
}

}  // namespace

fsys::path pinned_program_path(const fsys::path& data_dir) { return program_folder(data_dir) / "bin" / "qor-stavel"; }

std::optional<std::string> pinned_program_version(const fsys::path& program) {
  auto run = run_raw(ProgramCommand{program, {"--version"}, {}, {}}, kVersionRunLimit);
  // Turns "qor-stavel 2.3.0" and a newline into "2.3.0". Whatever follows the name is returned
  // whole, so an extra word after the number makes the comparison in install fail.
  if (!run.ok() || run->exit_code != 0 || !valid_utf8(run->out)) return std::nullopt;
  std::string_view answer = trim_white_space(run->out);
  constexpr std::string_view kName = "qor-stavel ";
  if (answer.substr(0, kName.size()) != kName) return std::nullopt;
  return std::string(answer.substr(kName.size()));
}

TextResult<fsys::path> ensure_pinned_program(const fsys::path& data_dir) {
  static std::mutex installing;
  // Held over the check as well as the installation: a second thread that waited here then finds
  // the new file in place and does not download again.
  std::lock_guard lock(installing);
  const fsys::path program = pinned_program_path(data_dir);
  // Only the program this build pins is run: a changed file, another
  // version or one placed by hand is replaced.
  if (is_pinned_program(program)) return program;
  return install(program);
}

TextResult<ProgramCommand> pinned_program_command(const fsys::path& program, const fsys::path& data_dir) {
  const fsys::path state = program_folder(data_dir) / "state";
  std::error_code ec;
  fsys::create_directories(state, ec);
  if (ec) return failure(state.string() + ": " + ec.message());
  ProgramCommand c{program, {}, program_folder(data_dir), {{"XDG_STATE_HOME", state.string()}}};
  // A path that is set and not blank is passed on. The default path is added only if no key is
  // given in QOR_STAVEL_APP_PRIVATE_KEY either.
  auto key_path = env_text("QOR_STAVEL_APP_PRIVATE_KEY_PATH");
  if (non_blank(key_path))
    c.env.emplace_back("QOR_STAVEL_APP_PRIVATE_KEY_PATH", *key_path);
  else if (!env_text("QOR_STAVEL_APP_PRIVATE_KEY"))
    c.env.emplace_back("QOR_STAVEL_APP_PRIVATE_KEY_PATH", kDefaultKeyPath);
  auto queue_token = env_text("QOR_STAVEL_QUEUE_TOKEN");
  if (non_blank(queue_token)) c.env.emplace_back("QOR_STAVEL_QUEUE_TOKEN", *queue_token);
  return c;
}

TextResult<PinnedProgramRun> run_program(const ProgramCommand& command, std::optional<std::chrono::seconds> limit) {
  ORV_ASSIGN(RawRun raw, run_raw(command, limit));
  return PinnedProgramRun{raw.exit_code, utf8_lossy(raw.out), utf8_lossy(raw.err)};
}

TextResult<PinnedProgramRun> run_pinned_program(const fsys::path& data_dir, const std::vector<std::string>& args,
                                                const EnvPairs& env) {
  ORV_ASSIGN(fsys::path program, ensure_pinned_program(data_dir));
  ORV_ASSIGN(ProgramCommand command, pinned_program_command(program, data_dir));
  command.args.insert(command.args.end(), args.begin(), args.end());
  // The caller's pairs come last, so they win over those of pinned_program_command when the names
  // are equal.
  command.env.insert(command.env.end(), env.begin(), env.end());
  const bool version = args.size() == 1 && args[0] == "--version";
  return run_program(command, version ? kVersionRunLimit : kBridgeRunLimit);
}

TextResult<int> run_inheriting(const ProgramCommand& command) {
  // Like a shell running a command: an interrupt from the terminal is the
  // program's to handle, and the runner waits on for its exit code.
  struct sigaction ignore{}, old_int{}, old_quit{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGQUIT, &ignore, &old_quit);
  // Kept in the runner's process group, so that an interrupt typed at the terminal reaches the
  // program as well.
  auto pid = spawn(command, -1, -1, false, false);
  // A failed start is kept as a value and returned further down, so that the runner's two signal
  // actions are restored first.
  TextResult<int> status = pid.ok() ? wait_for(*pid, command.program) : TextResult<int>(pid.failure());
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGQUIT, &old_quit, nullptr);
  if (!status.ok()) return status.failure();
  auto code = exit_code_of(*status);
  return code && *code < 256 ? *code : 1;
}

int pinned_program_pass_through(const std::vector<std::string>& args, std::ostream& err) {
  // Wrapped in a lambda so that the early returns of the steps meet in one place, where the error
  // line is written.
  auto run = [&]() -> TextResult<int> {
    const fsys::path data = data_dir();
    ORV_ASSIGN(fsys::path program, ensure_pinned_program(data));
    std::error_code ec;
    fsys::path here = fsys::current_path(ec);
    if (ec) return failure("the current folder: " + ec.message());
    ORV_ASSIGN(ProgramCommand command, pinned_program_command(program, data));
    // Replaces the program folder that pinned_program_command chose, so relative paths in the
    // arguments mean what the user typed.
    command.working_dir = here;
    command.args = args;
    return run_inheriting(command);
  };
  auto code = run();
  if (code.ok()) return *code;
  err << "orvane-runner: qor-stavel: " << utf8_lossy(code.error().text) << "\n" << std::flush;
  return 2;
}

}  // namespace orvane::runner::delivery
