// Helpers of the runner's tests: temporary folders, child processes with a
// time bound, and a loopback HTTP server.
#pragma once

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvane::runner::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ProcessResult {
  int code = -1;  // the exit code; 128 + n for a signal
  std::string out;
  std::string err;
};

// This process's environment with extra (or, with a none value, removed)
// variables, as NAME=value lines for a child.
std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& env);

// Runs a program with extra (or, with a none value, removed) environment
// variables and standard input from /dev/null; killed after `limit`.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& env = {},
                          std::chrono::seconds limit = std::chrono::seconds(30),
                          const std::filesystem::path& cwd = {});

// A program running beside the test: standard input from a pipe the test
// writes, standard output and error into files it reads while the program
// runs. Killed at the end of the object unless it ended.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env,
        const std::filesystem::path& output_dir);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void write(const std::string& text);
  void close_input();
  std::string out() const;
  std::string err() const;
  // Waits until standard error (or output) holds `text`; false after `limit`.
  bool wait_for_err(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) const;
  bool wait_for_out(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) const;
  // Waits for the end (killed after `limit`); the exit code, 128 + n for a signal.
  int wait(std::chrono::seconds limit = std::chrono::seconds(30));
  void signal(int sig);

 private:
  int pid_ = -1;
  int input_ = -1;
  std::optional<int> code_;
  std::filesystem::path out_, err_;
};

// build/bin/orvane-runner, from ORVANE_BIN.
std::string runner_program();

void write_file(const std::filesystem::path& path, const std::string& bytes);

// The S256 PKCE challenge of a verifier: base64url of its SHA-256, no padding.
std::string s256_of(std::string_view verifier);
std::string read_file(const std::filesystem::path& path);

// A throwaway minisign key pair, made by Debian's minisign program.
class MinisignPair {
 public:
  explicit MinisignPair(const std::filesystem::path& dir);
  // The public-key file's text.
  const std::string& public_file() const { return public_file_; }
  // base64 of the public-key file: one line of a key list.
  std::string key_line() const;
  // The signature file's text for these bytes.
  std::string sign(const std::string& bytes, const std::string& trusted_comment, bool legacy = false) const;

 private:
  std::filesystem::path dir_;
  std::string public_file_;
};

// A cpp-httplib server on 127.0.0.1 and an ephemeral port, served from a
// thread for the life of the object.
class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  httplib::Server& server() { return server_; }
  // Binds and starts serving; routes are set before.
  void start();
  int port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace orvane::runner::test
