/*
 * Starts the fake cloud as a child process, learns its port from the first line it prints, and
 * talks to it over loopback HTTP until the destructor ends it. The settings and the runner
 * environment are all built from that port, so they hold only while the object lives. Tests change
 * the fake's state through control verbs and read it back through a JSON dump, from which the two
 * file listings are taken. Failures to start, steer or dump are thrown as runtime errors.
 */
#include "fake_cloud/fake_cloud_client.h"

#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "base/base64.h"

extern char** environ;

namespace orvane::runner::test {

namespace {

std::string program() {
  const char* bin = std::getenv("ORVANE_BIN");
  if (bin == nullptr) throw std::runtime_error("ORVANE_BIN is not set");
  return (std::filesystem::path(bin) / "orvane-fake-cloud").string();
}

// A dump entry holds its content either as base64 or as plain text. Base64 that does not decode
// gives an empty string, while an entry with neither key throws.
std::string bytes_of(const json::Value& v) {
  if (v.contains("base64")) return base64::decode(v.at("base64").get<std::string>()).value_or("");
  return v.at("text").get<std::string>();
}

}  // namespace

FakeCloudProgram::FakeCloudProgram() {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child. The copy that dup2 puts on its stdout
  // does not inherit the flag, so that one stays open.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  const std::string path = program();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  const int rc = posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  // posix_spawn returns its error number instead of setting errno, and no child needs reaping on
  // this path.
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " + path);
  }
  // The first line is the port.
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  // The ten seconds apply to each wait, not to the whole loop. A child that exits without printing
  // ends it through a read of 0, which can happen because the parent has closed its own write end.
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
    char buf[64];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  port_ = std::atoi(line.c_str());
  // atoi stops at the newline and gives 0 for text without a leading number, so no output and bad
  // output both land here. The child is killed and reaped by hand because a destructor does not
  // run when its constructor throws.
  if (port_ <= 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error(path + " printed no port");
  }
}

FakeCloudProgram::~FakeCloudProgram() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string FakeCloudProgram::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

cloud::DropboxSettings FakeCloudProgram::dropbox() const {
  return {"app", url("/2"), url("/2"), url("/oauth2/token")};
}

cloud::GoogleSettings FakeCloudProgram::drive() const {
  return {"client", "", 5242880, url("/drive/v3/files"), url("/upload/drive/v3/files"), url("/drive/v3/changes"),
          url("/token")};
}

std::map<std::string, std::optional<std::string>> FakeCloudProgram::runner_env(
    const std::filesystem::path& data) const {
  return {{"ORVANE_DATA_DIR", data.string()},
          {"ORVANE_DROPBOX_API_URL", url("/2")},
          {"ORVANE_DROPBOX_CONTENT_URL", url("/2")},
          {"ORVANE_DROPBOX_TOKEN_URL", url("/oauth2/token")},
          {"ORVANE_DROPBOX_NOTIFY_URL", url("/notify/2")},
          {"ORVANE_DROPBOX_APP_KEY", "test-app-key"},
          {"ORVANE_GOOGLE_TOKEN_URL", url("/token")},
          {"ORVANE_GOOGLE_CLIENT_ID", "test-client.apps"},
          {"ORVANE_GOOGLE_CLIENT_SECRET", std::nullopt}};
}

void FakeCloudProgram::control(const json::Value& verb) {
  httplib::Client c("127.0.0.1", port_);
  auto r = c.Post("/control", json::write(verb), "application/json");
  if (!r || r->status != 200)
    throw std::runtime_error("the fake cloud refused " + json::write(verb) + ": " + (r ? r->body : "no answer"));
}

json::Value FakeCloudProgram::dump() {
  httplib::Client c("127.0.0.1", port_);
  auto r = c.Get("/dump");
  if (!r || r->status != 200) throw std::runtime_error("the fake cloud gave no dump");
  return json::parse(r->body).value();
}

std::map<std::string, std::string> FakeCloudProgram::dropbox_files() {
  // The dump needs a name: items() refers into it, and a temporary would be gone before the loop
  // ran.
  const json::Value d = dump();
  std::map<std::string, std::string> out;
  for (const auto& [p, v] : d.at("dropbox").at("files").items()) out[p] = bytes_of(v);
  return out;
}

std::multimap<std::string, std::string> FakeCloudProgram::drive_files() {
  const json::Value d = dump();
  std::multimap<std::string, std::string> out;
  // Several files may share one path, and a multimap inserts equal keys after the earlier ones, so
  // they keep the order of the dump.
  for (const auto& f : d.at("drive").at("files")) out.emplace(f.at("path").get<std::string>(), bytes_of(f));
  return out;
}

}  // namespace orvane::runner::test
