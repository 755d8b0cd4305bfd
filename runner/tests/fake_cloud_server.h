// A fake Dropbox (and Google's token endpoint) on 127.0.0.1 for the runner
// programs the tests start: the core tests' fake folder behind HTTP, plus
// the code exchange, refusals of the refresh, and the change long poll.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_dropbox.h"
#include "test_support.h"

namespace orvane::runner::test {

class FakeCloudServer {
 public:
  orvane::testing::FakeDropbox folder;
  // Guarded by mu: what the token endpoint answers to a refresh instead of
  // a new token; how the long poll answers ("" waits for a change).
  std::optional<std::pair<int, std::string>> refresh_answer;
  std::string long_poll_mode;
  std::optional<int> files_status;  // every file request answers this
  std::vector<std::string> token_forms;  // every form the token endpoints got
  // Runs on the server's thread before each folder request, outside mu.
  std::function<void()> during_request;
  mutable std::mutex mu;

  FakeCloudServer() {
    server_.server().Post(R"(/notify/2/files/list_folder/longpoll)",
                          [this](const httplib::Request&, httplib::Response& res) { long_poll(res); });
    server_.server().Post(R"(/google/token)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> hold(mu);
      token_forms.push_back(req.body);
      res.set_content(R"({"access_token":"g-access","expires_in":3599,"refresh_token":"g-refresh","token_type":"Bearer"})",
                      "application/json");
    });
    server_.server().Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    server_.start();
  }

  ~FakeCloudServer() {
    {
      std::lock_guard<std::mutex> hold(mu);
      stopping_ = true;
    }
    changed_.notify_all();
  }

  // The environment that points a runner at this fake.
  std::map<std::string, std::optional<std::string>> env(const std::filesystem::path& data) const {
    return {{"ORVANE_DATA_DIR", data.string()},
            {"ORVANE_DROPBOX_API_URL", server_.url("/2")},
            {"ORVANE_DROPBOX_CONTENT_URL", server_.url("/2")},
            {"ORVANE_DROPBOX_TOKEN_URL", server_.url("/oauth2/token")},
            {"ORVANE_DROPBOX_NOTIFY_URL", server_.url("/notify/2")},
            {"ORVANE_DROPBOX_APP_KEY", "test-app-key"},
            {"ORVANE_GOOGLE_TOKEN_URL", server_.url("/google/token")},
            {"ORVANE_GOOGLE_CLIENT_ID", "test-client.apps"},
            {"ORVANE_GOOGLE_CLIENT_SECRET", std::nullopt}};
  }
  std::string url(const std::string& path) const { return server_.url(path); }
  int long_polls() const {
    std::lock_guard<std::mutex> hold(mu);
    return long_polls_;
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    if (during_request) during_request();
    HttpRequest r;
    r.method = req.method;
    r.url = server_.url(req.path);
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    r.body = req.body;
    HttpResponse a;
    {
      std::lock_guard<std::mutex> hold(mu);
      if (req.path != "/oauth2/token" && files_status) {
        res.status = *files_status;
        res.set_content(R"({"error_summary":"internal/"})", "application/json");
        return;
      }
      if (req.path == "/oauth2/token") {
        token_forms.push_back(req.body);
        if (req.body.find("grant_type=authorization_code") != std::string::npos) {
          res.set_content(R"({"access_token":"token-1","expires_in":14400,"token_type":"bearer","refresh_token":"d-refresh","account_id":"dbid:acct"})",
                          "application/json");
          return;
        }
        if (refresh_answer) {
          res.status = refresh_answer->first;
          res.set_content(refresh_answer->second, "application/json");
          return;
        }
      }
      a = folder.handle(r);
    }
    changed_.notify_all();
    res.status = a.status;
    res.set_content(a.body, "application/octet-stream");
  }

  void long_poll(httplib::Response& res) {
    std::unique_lock<std::mutex> hold(mu);
    ++long_polls_;
    if (long_poll_mode == "409") {
      res.status = 409;
      res.set_content(R"({"error_summary":"reset/","error":{".tag":"reset"}})", "application/json");
      return;
    }
    const std::uint64_t seen = folder.version;
    const bool changed = changed_.wait_for(hold, std::chrono::seconds(5), [&] { return stopping_ || folder.version != seen; });
    res.set_content(changed ? R"({"changes":true})" : R"({"changes":false})", "application/json");
  }

  std::condition_variable changed_;
  int long_polls_ = 0;
  bool stopping_ = false;
  LoopbackServer server_;
};

}  // namespace orvane::runner::test
