/*
 * Runs the HTTP client against a real server on the loopback interface and checks what goes out
 * and what comes back. Each test registers handlers on its LoopbackServer, starts it, and only
 * then builds URLs, since srv.url() needs the running server's port. Handlers report what they
 * received through the answer body or a hit counter, so the assertions see the request from the
 * server's side. http_send is tested for request building, binary bodies, statuses and connection
 * reuse, http_exchange for its time and size limits. A status such as 404 or 500 is still an
 * answer; an error means that no complete answer was obtained.
 */
#include "common/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/base64.h"
#include "support/ok.h"
#include "test_support.h"

namespace orvane::runner {
namespace {

using test::LoopbackServer;

// Echoes what arrived: method, body, the headers named "X-Echo" in order.
void add_echo(httplib::Server& s, std::atomic<int>* hits = nullptr) {
  // The parts are separated by "|": method, body, X-Echo values each followed by ";",
  // Content-Length, Content-Type. A header that was not sent leaves its part empty, which is how
  // the tests tell an absent length from one of 0.
  auto echo = [hits](const httplib::Request& req, httplib::Response& res) {
    if (hits) ++*hits;
    std::string out = req.method + "|" + req.body + "|";
    auto n = req.get_header_value_count("X-Echo");
    for (std::size_t i = 0; i < n; ++i) out += req.get_header_value("X-Echo", i) + ";";
    out += "|" + req.get_header_value("Content-Length") + "|" + req.get_header_value("Content-Type");
    res.set_content(out, "text/plain");
  };
  s.Post("/echo", echo);
  s.Put("/echo", echo);
  s.Get("/echo", echo);
  s.Delete("/echo", echo);
  s.Patch("/echo", echo);
}

TEST(HttpSend, SendsMethodHeadersInOrderAndBody) {
  LoopbackServer srv;
  add_echo(srv.server());
  srv.start();

  // The same header name appears twice on purpose: both values must arrive, in this order, and not
  // be merged or overwritten.
  HttpRequest r{"PUT", srv.url("/echo"), {{"X-Echo", "one"}, {"X-Echo", "two"}, {"Content-Type", "text/x"}}, "hello", {}, false};
  auto a = http_send(r);
  ASSERT_OK(a) << a.error().text;
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body, "PUT|hello|one;two;|5|text/x");
  EXPECT_EQ(a->body_base64, std::nullopt);

  // An empty body still goes out as one of length 0, and no content type
  // is made up for it.
  a = http_send({"POST", srv.url("/echo"), {}, "", {}, false});
  ASSERT_OK(a) << a.error().text;
  EXPECT_EQ(a->body, "POST|||0|");

  // Unlike the empty POST, a GET with an empty body sends no Content-Length at all.
  a = http_send({"GET", srv.url("/echo"), {}, "", {}, false});
  ASSERT_OK(a) << a.error().text;
  EXPECT_EQ(a->body, "GET||||");
}

TEST(HttpSend, Base64BodyReplacesTextBodyAndBadBase64SendsNothing) {
  LoopbackServer srv;
  std::atomic<int> hits{0};
  srv.server().Post("/bytes", [&](const httplib::Request& req, httplib::Response& res) {
    ++hits;
    // The bytes are sent back in base64 so that the text answer can carry them unchanged for the
    // comparison.
    res.set_content(base64::encode(req.body), "text/plain");
  });
  srv.start();

  // The length 11 is 4 raw bytes plus the 7 of " binary". Without it the string would end at the
  // leading zero byte and be empty.
  std::string bytes("\x00\x01\xff\xfe binary", 11);
  HttpRequest r{"POST", srv.url("/bytes"), {{"Content-Type", "application/octet-stream"}}, "ignored", base64::encode(bytes), false};
  auto a = http_send(r);
  ASSERT_OK(a) << a.error().text;
  EXPECT_EQ(a->body, base64::encode(bytes));
  EXPECT_EQ(hits.load(), 1);

  r.body_base64 = "AAH/";
  r.body_base64->pop_back();  // "AAH": padding missing
  a = http_send(r);
  EXPECT_FALSE(a.ok());
  // The count is still 1 from the first request, so the broken base64 was refused before anything
  // was sent.
  EXPECT_EQ(hits.load(), 1);
}

TEST(HttpSend, BinaryAnswersComeInBase64OnlyWithStatus200) {
  LoopbackServer srv;
  srv.server().Get("/blob", [](const httplib::Request& req, httplib::Response& res) {
    int status = std::stoi(req.get_param_value("status"));
    res.status = status;
    // The explicit length 3 is needed because the second byte is zero.
    res.set_content(req.get_param_value("empty") == "1" ? std::string() : std::string("\xff\x00\x41", 3),
                    "application/octet-stream");
  });
  srv.start();

  // Returns an empty HttpResponse after a failure, so the checks that follow still run and report.
  auto get = [&](const std::string& query, bool binary) {
    auto a = http_send({"GET", srv.url("/blob?" + query), {}, "", {}, binary});
    EXPECT_OK(a) << query << ": " << (a.ok() ? "" : a.error().text);
    return a.ok() ? a.value() : HttpResponse{};
  };
  HttpResponse a = get("status=200", true);
  EXPECT_EQ(a.body_base64, base64::encode(std::string("\xff\x00\x41", 3)));
  EXPECT_EQ(a.body, "");

  a = get("status=200&empty=1", true);
  // An empty binary answer is an empty string, not nullopt: having a value tells the caller that
  // the answer was taken as binary.
  EXPECT_EQ(a.body_base64, std::optional<std::string>(""));
  EXPECT_EQ(a.body, "");

  // Even 206, a success status, falls back to text. The byte 0xFF is not valid UTF-8 and becomes
  // the three bytes of U+FFFD, while the zero byte and "A" stay, so 3 bytes turn into 5.
  for (const char* q : {"status=206", "status=404"}) {
    a = get(q, true);
    EXPECT_EQ(a.body_base64, std::nullopt) << q;
    EXPECT_EQ(a.body, "\xEF\xBF\xBD" + std::string("\x00\x41", 2)) << q;  // as text, bad bytes replaced
  }
  a = get("status=200", false);
  EXPECT_EQ(a.body_base64, std::nullopt);
  EXPECT_EQ(a.body, "\xEF\xBF\xBD" + std::string("\x00\x41", 2));
}

TEST(HttpSend, ErrorStatusesAreAnswersAndLocationIsKeptWhenPlainAscii) {
  LoopbackServer srv;
  srv.server().Get("/status", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.get_param_value("s"));
    // The header is set only on request, so the first loop can check that an answer without it has
    // no location.
    if (req.has_param("loc")) res.set_header("location", req.get_param_value("loc"));
    res.set_content("body of " + req.get_param_value("s"), "text/plain");
  });
  srv.start();

  for (int s : {401, 429, 500}) {
    auto a = http_send({"GET", srv.url("/status?s=" + std::to_string(s)), {}, "", {}, false});
    ASSERT_OK(a) << a.error().text;
    EXPECT_EQ(a->status, s);
    EXPECT_EQ(a->body, "body of " + std::to_string(s));
    EXPECT_EQ(a->location, std::nullopt);
  }

  auto a = http_send({"GET", srv.url("/status?s=308&loc=https%3A%2F%2Fexample.test%2Fnext%3Fa%3D1"), {}, "", {}, false});
  ASSERT_OK(a) << a.error().text;
  EXPECT_EQ(a->status, 308);  // not followed
  EXPECT_EQ(a->location, std::optional<std::string>("https://example.test/next?a=1"));

  // %C3%A9 is decoded by the server and reaches the header as two bytes outside ASCII. The
  // location is then left out, but the answer itself still counts.
  a = http_send({"GET", srv.url("/status?s=302&loc=https%3A%2F%2Fexample.test%2F%C3%A9"), {}, "", {}, false});
  ASSERT_OK(a) << a.error().text;
  EXPECT_EQ(a->status, 302);
  EXPECT_EQ(a->location, std::nullopt);
}

TEST(HttpSend, RequestsThatCannotBeBuiltFailBeforeSending) {
  LoopbackServer srv;
  std::atomic<int> hits{0};
  add_echo(srv.server(), &hits);
  srv.start();
  const std::string url = srv.url("/echo");
  // In turn: a space in the method, an empty method, a space in a header name, a line break in a
  // header value, a URL that does not parse, and two schemes other than http. The first four point
  // at the running server, so the hit counter would show any that went out.
  HttpRequest cases[] = {
      {"GE T", url, {}, "", {}, false},
      {"", url, {}, "", {}, false},
      {"GET", url, {{"Bad Name", "v"}}, "", {}, false},
      {"GET", url, {{"X-Echo", "line\r\nInjected: yes"}}, "", {}, false},
      {"GET", "not a url", {}, "", {}, false},
      {"GET", "file:///etc/passwd", {}, "", {}, false},
      {"GET", "ftp://127.0.0.1/x", {}, "", {}, false},
  };
  for (const auto& r : cases) {
    auto a = http_send(r);
    EXPECT_FALSE(a.ok()) << r.method << " " << r.url;
    if (!a.ok()) {
      EXPECT_FALSE(a.error().text.empty());
    }
  }
  EXPECT_EQ(hits.load(), 0);
}

TEST(HttpSend, TransportFailuresAreTexts) {
  // A port that was just free: nothing listens on it.
  int port;
  {
    // The server picks a port and gives it up at the end of the block, which leaves a port number
    // where a connection should be refused.
    LoopbackServer srv;
    srv.start();
    port = srv.port();
  }
  auto a = http_send({"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, "", {}, false});
  ASSERT_FALSE(a.ok());
  EXPECT_FALSE(a.error().text.empty());
}

TEST(HttpExchange, TimeLimitEndsASilentServer) {
  LoopbackServer srv;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // Holds the answer back until the test sets done, or for 10 seconds at most.
  srv.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> l(mu);
    cv.wait_for(l, std::chrono::seconds(10), [&] { return done; });
    res.set_content("late", "text/plain");
  });
  srv.start();

  HttpExchange x;
  x.url = srv.url("/slow");
  // Far below the handler's 10 seconds, so the client's limit is what ends the exchange.
  x.timeout = std::chrono::milliseconds(300);
  auto a = http_exchange(x);
  {
    // Lets the handler go before the assertions, since a failed ASSERT returns at once and would
    // leave it waiting.
    std::lock_guard<std::mutex> l(mu);
    done = true;
  }
  cv.notify_all();
  ASSERT_FALSE(a.ok());
  EXPECT_NE(a.error().text.find("timed out"), std::string::npos) << a.error().text;
}

TEST(HttpExchange, BodyLimitHoldsWithAndWithoutALength) {
  LoopbackServer srv;
  srv.server().Get("/sized", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "text/plain");
  });
  srv.server().Get("/chunked", [](const httplib::Request& req, httplib::Response& res) {
    std::size_t n = std::stoul(req.get_param_value("n"));
    // A chunked answer announces no length, so the limit can only be enforced by counting the
    // bytes as they arrive.
    res.set_chunked_content_provider("text/plain", [n](std::size_t, httplib::DataSink& sink) {
      // For n = 1001 the parts are 500 and 501 bytes. Each fits the limit alone, so only their sum
      // goes over it.
      std::string half(n / 2, 'x'), rest(n - n / 2, 'y');
      sink.write(half.data(), half.size());
      sink.write(rest.data(), rest.size());
      sink.done();
      return true;
    });
  });
  srv.start();

  // The limit is inclusive: 1000 bytes pass and 1001 fail, with the same text on both paths.
  for (const char* path : {"/sized", "/chunked"}) {
    HttpExchange x;
    x.max_body = 1000;
    x.url = srv.url(std::string(path) + "?n=1000");
    auto a = http_exchange(x);
    ASSERT_OK(a) << path << ": " << a.error().text;
    EXPECT_EQ(a->body.size(), 1000u);

    x.url = srv.url(std::string(path) + "?n=1001");
    a = http_exchange(x);
    ASSERT_FALSE(a.ok()) << path;
    EXPECT_EQ(a.error().text, "the answer's body is larger than 1000 bytes");
  }
}

TEST(HttpSend, KeepsConnectionsAliveAndServesThreadsAtOnce) {
  LoopbackServer srv;
  srv.server().Get("/port", [](const httplib::Request& req, httplib::Response& res) {
    // remote_port is the client's end of the connection, so two answers with the same port came
    // over the same connection.
    res.set_content(std::to_string(req.remote_port) + " " + req.get_param_value("i"), "text/plain");
  });
  srv.start();

  auto first = http_send({"GET", srv.url("/port?i=1"), {}, "", {}, false});
  auto second = http_send({"GET", srv.url("/port?i=2"), {}, "", {}, false});
  ASSERT_OK(first);
  ASSERT_OK(second);
  auto port_of = [](const std::string& body) { return body.substr(0, body.find(' ')); };
  EXPECT_EQ(port_of(first->body), port_of(second->body)) << "the second request opened a new connection";

  std::vector<std::thread> threads;
  std::atomic<int> right{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 5; ++k) {
        // Distinct for each request: thread 3 in round 2 asks with 302. An answer handed to the
        // wrong thread would therefore not match.
        std::string i = std::to_string(t * 100 + k);
        auto a = http_send({"GET", srv.url("/port?i=" + i), {}, "", {}, false});
        if (a.ok() && a->body.substr(a->body.find(' ') + 1) == i) ++right;
      }
    });
  }
  for (auto& th : threads) th.join();
  // 8 threads with 5 requests each.
  EXPECT_EQ(right.load(), 40);
}

}  // namespace
}  // namespace orvane::runner
