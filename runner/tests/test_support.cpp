/*
 * Gives tests real processes, files, signatures and an HTTP server, and throws std::runtime_error
 * when most of that setup fails. SpawnLists prepares the arguments and environment for two ways of
 * starting a program: run_process blocks and returns the collected output, while Child leaves the
 * program running and sends its output to files that can be polled. MinisignPair is built on
 * run_process and the file helpers. In Child, a set code_ means the process has been reaped and
 * pid_ must not be used again. LoopbackServer serves from its own thread, which its destructor has
 * to release before joining.
 */
#include "test_support.h"

#include "base/base64.h"
#include "base/digest.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace orvane::runner::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    path_ = fs::temp_directory_path() / ("orvane-runner-test-" + std::to_string(rd()));
    // create_directory returns false when the name already exists, so a clash with another run's
    // folder draws a new number instead of sharing it. Other failures throw.
    if (fs::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

std::string runner_program() {
  const char* bin = std::getenv("ORVANE_BIN");
  if (bin == nullptr) throw std::runtime_error("ORVANE_BIN is not set");
  return (fs::path(bin) / "orvane-runner").string();
}

std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& env) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c". An entry without
    // '=' is dropped.
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    // An empty string still sets the variable, to an empty value; nullopt is what removes it.
    if (v) vars[k] = *v;
    else vars.erase(k);
  }
  std::vector<std::string> lines;
  for (const auto& [k, v] : vars) lines.push_back(k + "=" + v);
  return lines;
}

namespace {

// What posix_spawn takes: NULL-ended arrays over owned strings.
class SpawnLists {
 public:
  SpawnLists(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env)
      : argv_(argv), env_(child_environment(env)) {
    // The pointers lead into the strings of argv_ and env_, so those vectors must not change after
    // this, and the object must outlive the spawn call that uses them.
    for (auto& s : argv_) argp_.push_back(s.data());
    argp_.push_back(nullptr);
    for (auto& s : env_) envp_.push_back(s.data());
    envp_.push_back(nullptr);
  }
  char** argv() { return argp_.data(); }
  char** envp() { return envp_.data(); }

 private:
  std::vector<std::string> argv_, env_;
  std::vector<char*> argp_, envp_;
};

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& env,
                          std::chrono::seconds limit, const fs::path& cwd) {
  SpawnLists lists(argv, env);
  char** args = lists.argv();
  char** envp = lists.envp();

  int out[2], err[2];
  // O_CLOEXEC keeps the pipe ends out of the started program. The copies that dup2 puts on its
  // standard output and error do not carry the flag and stay open there.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
  // File actions run in the order they were added, and an empty cwd leaves the child in this
  // process's folder.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args, envp);
  // The parent has to drop its own write ends below: while it held them, the reads would not reach
  // end of file after the child ended.
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }

  ProcessResult r;
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Both pipes are polled together. Reading one to its end first could leave the child blocked on
  // the other once that pipe was full.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  bool killed = false;
  while (open_fds > 0) {
    // Worked out anew on each turn, so output that keeps coming does not extend the limit. Less
    // than one millisecond left rounds down to 0 and counts as over.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // An interrupted poll starts the loop again with the time that is left.
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe with nothing left in it can report POLLHUP without POLLIN, and the read is
      // still needed to see the end of file.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll() skips negative descriptors, so the finished pipe stays in the array without
        // waking the loop.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  // Runs for a killed child too, so that no zombie stays behind; the exception waits until after
  // it.
  waitpid(pid, &status, 0);
  if (killed) throw std::runtime_error(argv[0] + " did not end within the test's time limit");
  // A child ended by SIGKILL, signal 9, gives 137.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

std::string s256_of(std::string_view verifier) {
  // Encodes with the ordinary alphabet first and then swaps the two characters that differ in
  // base64url. The 32 digest bytes give 44 characters ending in one '=', so the result has 43.
  auto d = digest::sha256(verifier);
  std::string b = base64::encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  for (char& c : b) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!b.empty() && b.back() == '=') b.pop_back();
  return b;
}

std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  // A file that cannot be opened throws here, unlike in file_text below, where it reads as empty.
  if (!f) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

MinisignPair::MinisignPair(const fs::path& dir) : dir_(dir) {
  fs::create_directories(dir_);
  // -W makes a key without a password, so minisign does not ask for one; standard input is
  // /dev/null and could not answer.
  auto r = run_process({"minisign", "-G", "-W", "-p", (dir_ / "pub").string(), "-s", (dir_ / "sec").string()});
  if (r.code != 0) throw std::runtime_error("minisign -G failed: " + r.err);
  public_file_ = read_file(dir_ / "pub");
}

std::string MinisignPair::key_line() const { return base64::encode(public_file_); }

std::string MinisignPair::sign(const std::string& bytes, const std::string& trusted_comment, bool legacy) const {
  // Each call reuses the same two file names, so calls on one pair must not overlap.
  fs::path file = dir_ / "file", sig = dir_ / "file.minisig";
  write_file(file, bytes);
  std::vector<std::string> argv = {"minisign", "-S", "-W", "-s", (dir_ / "sec").string(), "-m", file.string(),
                                   "-x", sig.string(), "-t", trusted_comment};
  if (legacy) argv.push_back("-l");
  auto r = run_process(argv);
  if (r.code != 0) throw std::runtime_error("minisign -S failed: " + r.err);
  return read_file(sig);
}

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env,
             const fs::path& output_dir) {
  static int serial = 0;
  // The process id separates test processes that share an output folder, and the serial separates
  // the children of one process.
  const std::string name = "child-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  out_ = output_dir / (name + ".out");
  err_ = output_dir / (name + ".err");
  SpawnLists lists(argv, env);
  char** args = lists.argv();
  char** envp = lists.envp();
  int in[2];
  // The write end stays with this process alone because of O_CLOEXEC. If the child inherited it,
  // close_input() would not give it an end of file.
  if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
  // With files instead of pipes the child does not block when nobody reads its output.
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args, envp);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  // The destructor does not run when a constructor throws, so the write end is closed by hand.
  if (rc != 0) {
    ::close(in[1]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  pid_ = pid;
  input_ = in[1];
}

Child::~Child() {
  // Closed before the kill check so the descriptor is released whether or not the child was
  // already reaped.
  close_input();
  if (!code_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

void Child::write(const std::string& text) {
  // A child may end without reading its input (a refused command): the
  // write then fails with EPIPE, which must not kill the test with SIGPIPE.
  static const bool sigpipe_ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipe_ignored;
  // write() may take only part of the text, so the loop goes on from the first byte not yet taken.
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(input_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) return;
    if (n <= 0) throw std::runtime_error("cannot write to the child's input");
    done += static_cast<std::size_t>(n);
  }
}

void Child::close_input() {
  if (input_ >= 0) ::close(input_);
  // Marks the descriptor as closed, so a second call, or the destructor after an explicit one,
  // does nothing.
  input_ = -1;
}

namespace {
// A file that is missing or still empty gives "", which lets the waiting loop start before the
// child has written anything.
std::string file_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}
bool wait_for_text(const fs::path& p, const std::string& text, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Reads the whole file on each look, so text written before the call counts too, and the first
  // look comes before the deadline is checked.
  while (file_text(p).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}
}  // namespace

std::string Child::out() const { return file_text(out_); }
std::string Child::err() const { return file_text(err_); }
bool Child::wait_for_err(const std::string& text, std::chrono::seconds limit) const {
  return wait_for_text(err_, text, limit);
}
bool Child::wait_for_out(const std::string& text, std::chrono::seconds limit) const {
  return wait_for_text(out_, text, limit);
}

int Child::wait(std::chrono::seconds limit) {
  // A process can be reaped once, so later calls return the kept code.
  if (code_) return *code_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    // With WNOHANG, waitpid returns 0 while the child is still running.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      // Set before the throw, so that the destructor does not signal or wait for a process id that
      // is already reaped.
      code_ = -1;
      throw std::runtime_error("a child did not end within the test's time limit");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return *code_;
}

void Child::signal(int sig) {
  // After reaping, the system may give the same id to another process, so nothing is sent.
  if (!code_) ::kill(pid_, sig);
}

LoopbackServer::LoopbackServer() {
  // A connection waits long for its first request: a loaded machine's
  // client can be seconds late. The end shuts idle ones (below).
  server_.set_keep_alive_timeout(120);
}

namespace {

// Shuts this process's sockets of connections accepted on loopback `port`:
// an idle keep-alive would hold its server thread, and stop(), for the
// whole wait a first request has.
void shut_accepted(int port) {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // Drops the heading line of the table.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, skip, inode;
      fields >> slot >> local >> remote >> state;
      // Five columns lie between the state and the inode.
      for (int i = 0; i < 5; ++i) fields >> skip;
      fields >> inode;
      const auto colon = local.rfind(':');
      // State 0A is a listening socket; this function is after accepted connections.
      if (colon == std::string::npos || state == "0A") continue;
      // The port is in hex: a local address ending in ":1F90" is port 8080. Matching the local
      // side leaves out this process's client sockets, which have the server's port as their
      // remote one.
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
    }
  }
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(fd.path(), link_ec).string();
    if (link_ec || !target.starts_with("socket:[")) continue;
    // Cuts the inode out of the link text: "socket:[12345]" has 14 characters, so 5 are taken from
    // position 8. The socket is shut down rather than closed because the server's thread still
    // owns the descriptor.
    if (inodes.count(target.substr(8, target.size() - 9)))
      ::shutdown(std::stoi(fd.path().filename().string()), SHUT_RDWR);
  }
}

}  // namespace

void LoopbackServer::start() {
  // The system picks a free port, so tests running side by side do not collide; port_ and url()
  // are meaningful from here on.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // Connections queue from the bind on; waiting keeps stop() from racing
  // the start of the accept loop (a stop before it would never end it).
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!server_.is_running() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server_.is_running()) throw std::runtime_error("the loopback server did not start");
}

LoopbackServer::~LoopbackServer() {
  // The order matters: stop() ends the accepting, shutting the sockets wakes threads waiting on
  // idle connections, and then the join can finish.
  server_.stop();
  if (port_ > 0) shut_accepted(port_);
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
  // The path has to bring its own leading slash, since none is added.
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace orvane::runner::test
