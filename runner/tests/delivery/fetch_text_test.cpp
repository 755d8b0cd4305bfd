/*
 * Runs fetch_text against a loopback HTTP server that each test sets up for itself, and checks
 * either the text it returns or the wording of its error. Handlers are registered before start(),
 * and addresses come from url() once the server is up. Together the tests fix the redirect limit,
 * the size limit, the need for UTF-8, the handling of an error status and the schemes a fetch may
 * go to.
 */
#include "delivery/fetch_text.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/ok.h"
#include "test_support.h"

namespace orvane::runner::delivery {
namespace {

using test::LoopbackServer;

// /hop/N redirects to /hop/N-1 (relative), /hop/0 is the document.
void add_hops(httplib::Server& s, std::atomic<int>& hits) {
  s.Get(R"(/hop/(\d+))", [&hits](const httplib::Request& req, httplib::Response& res) {
    // Counted on the server's side and read by the test, hence the atomic.
    ++hits;
    int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("the document ✓", "text/plain; charset=utf-8");
      return;
    }
    // Odd steps answer 302 and even ones 307, so one chain covers both: /hop/10 sends 307 to
    // /hop/9, which sends 302 to /hop/8.
    res.status = n % 2 ? 302 : 307;
    res.set_header("Location", "/hop/" + std::to_string(n - 1));
  });
}

TEST(FetchText, FollowsTenRedirectsAndRefusesTheEleventh) {
  LoopbackServer srv;
  std::atomic<int> hits{0};
  add_hops(srv.server(), hits);
  srv.start();

  auto got = fetch_text(srv.url("/hop/10"));
  ASSERT_OK(got) << got.error().text;
  EXPECT_EQ(*got, "the document ✓");
  // Ten redirects and the document: /hop/10 down to /hop/0 is eleven requests.
  EXPECT_EQ(hits.load(), 11);

  hits = 0;
  got = fetch_text(srv.url("/hop/11"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text, "more than 10 redirects");
  EXPECT_EQ(hits.load(), 11);  // the twelfth address is never asked
}

TEST(FetchText, BodiesAndStatusesThatAreNoDocument) {
  LoopbackServer srv;
  srv.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(11u << 20, 'a'), "text/plain");
  });
  srv.server().Get("/limit", [](const httplib::Request&, httplib::Response& res) {
    // 10u << 20 is exactly 10485760 bytes, so the limit itself is still accepted.
    res.set_content(std::string(10u << 20, 'a'), "text/plain");
  });
  srv.server().Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
    // 0xE9 opens a three-byte UTF-8 sequence, and here the text ends right after it.
    res.set_content(std::string("caf\xe9"), "text/plain");
  });
  srv.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("not here", "text/plain");
  });
  srv.start();

  auto got = fetch_text(srv.url("/big"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text, "the answer's body is larger than 10485760 bytes");

  got = fetch_text(srv.url("/limit"));
  ASSERT_OK(got) << got.error().text;
  EXPECT_EQ(got->size(), 10u << 20);

  got = fetch_text(srv.url("/latin1"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text, "the answer's body is not valid UTF-8");

  got = fetch_text(srv.url("/gone"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text, "HTTP 404");
}

// Only http and https go out, the first address and every hop alike.
TEST(FetchText, OtherSchemesAreNeverFetched) {
  LoopbackServer srv;
  srv.server().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "file:///etc/passwd");
  });
  srv.server().Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", "ftp://127.0.0.1/x");
  });
  srv.start();

  for (std::string url : {std::string("file:///etc/passwd"), srv.url("/to-file"), srv.url("/to-ftp")}) {
    auto got = fetch_text(url);
    ASSERT_FALSE(got.ok()) << url;
    EXPECT_NE(got.error().text.find("only http and https addresses are sent"), std::string::npos)
        << url << ": " << got.error().text;
  }
}

}  // namespace
}  // namespace orvane::runner::delivery
