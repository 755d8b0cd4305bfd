// Cloud-sync passes of the runner: data folders syncing through a fake
// Dropbox on 127.0.0.1, reached over HTTP by the request threads and the
// providers' own requests; and the request channel itself.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "cloud/dropbox.h"
#include "cloud_pass.h"
#include "request_channel.h"
#include "store_open.h"
#include "support/fake_dropbox.h"
#include "test_support.h"

namespace orvane::runner {
namespace {

// The fake folder behind a loopback server, one request at a time.
struct FakeCloud {
  orvane::testing::FakeDropbox folder;
  std::mutex mu;
  test::LoopbackServer server;

  FakeCloud() {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      HttpRequest r;
      r.method = req.method;
      r.url = server.url(req.path);
      for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
      r.body = req.body;
      HttpResponse a;
      {
        std::lock_guard<std::mutex> lock(mu);
        a = folder.handle(r);
      }
      res.status = a.status;
      res.set_content(a.body, "application/octet-stream");
    };
    server.server().Post(R"(/.*)", serve);
    server.start();
  }
  cloud::DropboxSettings settings() const {
    return {"app", server.url("/2"), server.url("/2"), server.url("/oauth2/token")};
  }
};

std::unique_ptr<Store> folder_store(const test::TempDir& dir, const std::string& device) {
  auto s = open_store(dir.path(), device);
  if (!s.ok()) throw std::runtime_error(s.error().text);
  return std::move(s).value();
}

// One pass as the runner runs it; the state saved where the host keeps it.
Result<sync::SyncReport> pass(FakeCloud& cloud, Store& store, std::optional<std::string>& state,
                              std::string* line = nullptr) {
  std::string access;
  {
    std::lock_guard<std::mutex> lock(cloud.mu);
    access = cloud.folder.access;
  }
  sync::CloudSync engine(std::make_unique<cloud::Dropbox>(cloud.settings()),
                         cloud::Tokens{access, store.now() + 3'600'000, "refresh", std::nullopt}, store.now());
  engine.with_state(state);
  auto channel = new_request_channel();
  auto r = drive_cloud_sync(store, engine, *channel, [&state](const std::string& s) { state = s; });
  if (line) *line = engine.log_line();
  return r;
}

std::string lines_of(const Store& s, const std::string& dev) {
  std::string out;
  for (std::size_t i = 0; i < s.log().size(); ++i)
    if (s.log().at(i).dev == dev) out += write_fact(s.log().at(i)) + "\n";
  return out;
}

TEST(CloudPass, TwoDataFoldersMeetOverHttp) {
  FakeCloud cloud;
  test::TempDir a, b;
  auto d1 = folder_store(a, "d1");
  auto d2 = folder_store(b, "d2");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(d1->w1("e-1", "n/" + std::to_string(i), json::Value(i)).ok());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(d2->w1("e-2", "n/" + std::to_string(i), json::Value(i)).ok());
  std::optional<std::string> s1, s2;

  std::string line;
  auto r1 = pass(cloud, *d1, s1, &line);
  ASSERT_TRUE(r1.ok()) << r1.error().message();
  EXPECT_EQ(r1->facts_pushed, 5u);
  EXPECT_EQ(line,
            "Dropbox sync: 2 requests (full listing), facts 5 pushed / 0 pulled, attachments 0 pushed / 0 pulled, "
            "0 files to retry");
  ASSERT_TRUE(s1);
  EXPECT_NE(s1->find(R"("version":2,"device":"d1","cloud":"Dropbox")"), std::string::npos) << *s1;
  EXPECT_NE(s1->find(R"("vouched":[[1,5]])"), std::string::npos) << *s1;
  EXPECT_EQ(cloud.folder.folder().at("facts/d1/000000000001-000000000005.jsonl"), lines_of(*d1, "d1"));

  ASSERT_TRUE(pass(cloud, *d2, s2).ok());
  auto r3 = pass(cloud, *d1, s1);
  ASSERT_TRUE(r3.ok());
  EXPECT_EQ(r3->facts_pulled, 3u);
  EXPECT_EQ(d1->log().size(), 8u);
  EXPECT_EQ(d2->log().size(), 8u);
  EXPECT_EQ(lines_of(*d1, "d2"), lines_of(*d2, "d2"));

  // What a pass took in is in the data folder's journal: a new process
  // sees it.
  d1.reset();
  auto again = folder_store(a, "d1");
  EXPECT_EQ(again->log().size(), 8u);
}

TEST(CloudPass, AnswersComeBackAsTheyFinish) {
  RequestChannel channel([](const HttpRequest& r) -> RequestResult {
    if (r.url == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (r.url == "gone") return failure("connection refused");
    return HttpResponse::text(r.url == "error" ? 500 : 200, r.url);
  });
  EXPECT_FALSE(channel.receive());  // nothing sent: no wait
  HttpRequest slow, fast, error;
  slow.url = "slow";
  fast.url = "fast";
  error.url = "gone";
  channel.send({1, 0, slow});
  channel.send({2, 0, fast});
  auto first = channel.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->tag, 2u);
  EXPECT_EQ(channel.receive()->tag, 1u);
  channel.send({3, 0, error});
  auto failed = channel.receive();
  ASSERT_FALSE(failed->result.ok());
  EXPECT_EQ(failed->result.error().text, "connection refused");
  EXPECT_FALSE(channel.receive());
}

TEST(CloudPass, ARefusedConnectionFailsTheFirstListingAsNetwork) {
  test::TempDir a;
  auto d1 = folder_store(a, "d1");
  cloud::DropboxSettings nowhere{"app", "http://127.0.0.1:1/2", "http://127.0.0.1:1/2", "http://127.0.0.1:1/t"};
  sync::CloudSync engine(std::make_unique<cloud::Dropbox>(nowhere),
                         cloud::Tokens{"secret-token", d1->now() + 3'600'000, "", std::nullopt}, d1->now());
  auto channel = new_request_channel();
  auto r = drive_cloud_sync(*d1, engine, *channel, [](const std::string&) {});
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(engine.failure());
  EXPECT_EQ(sync::failure_kind_word(engine.failure()->kind), "network");
  const std::string record = engine.failure()->to_json();
  EXPECT_EQ(record.find("secret-token"), std::string::npos) << record;
  EXPECT_EQ(r.error().message().find("secret-token"), std::string::npos);
}

}  // namespace
}  // namespace orvane::runner
