// The fake cloud program as a test runs it: started on an ephemeral port,
// steered through its control endpoint, read through its dump, ended with
// the test.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

#include "base/json.h"
#include "cloud/sign_in.h"

namespace orvane::runner::test {

class FakeCloudProgram {
 public:
  // build/bin/orvane-fake-cloud, from ORVANE_BIN.
  FakeCloudProgram();
  ~FakeCloudProgram();
  FakeCloudProgram(const FakeCloudProgram&) = delete;
  FakeCloudProgram& operator=(const FakeCloudProgram&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  cloud::DropboxSettings dropbox() const;
  cloud::GoogleSettings drive() const;
  // The environment that points an orvane-runner on `data` at this fake.
  std::map<std::string, std::optional<std::string>> runner_env(const std::filesystem::path& data) const;

  // One control verb; throws when the program refuses it.
  void control(const json::Value& verb);
  json::Value dump();
  // Live Dropbox files by path; live Drive files by path (several of one
  // name in creation order).
  std::map<std::string, std::string> dropbox_files();
  std::multimap<std::string, std::string> drive_files();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace orvane::runner::test
