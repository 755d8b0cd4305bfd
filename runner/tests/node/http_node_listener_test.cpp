#include "node/http_node_listener.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace orvane::runner {
namespace {

int connect_to(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return s;
}

void send_all(int s, const std::string& bytes) {
  EXPECT_EQ(::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Everything until the server closes (the requests ask it to).
std::string read_all(int s) {
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  return got;
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// A full listener and one more connection: the slow client waiting on its
// header is evicted, never a connection whose request came whole and is
// being worked on, though it is older. The held handler stands for a thread
// that has its request and, on a loaded machine, has not yet got to marking
// it served.
TEST(HttpNodeListener, AFullListenerEvictsTheClientItWaitsOnNotAWholeRequest) {
  ConnectionLimits limits;
  limits.connections = 2;
  ListeningServer server(limits);
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool release = false;
  server.Get("/held", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> hold(mu);
    entered = true;
    cv.notify_all();
    cv.wait(hold, [&] { return release; });
    res.set_content("held", "text/plain");
  });
  server.Get("/fast", [](const httplib::Request&, httplib::Response& res) { res.set_content("fast", "text/plain"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });

  const int whole = connect_to(port);
  send_all(whole, "GET /held HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  {
    std::unique_lock<std::mutex> hold(mu);
    cv.wait(hold, [&] { return entered; });
  }
  const int slow = connect_to(port);
  send_all(slow, "GET /fast HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: a");
  const int next = connect_to(port);
  send_all(next, "GET /fast HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");

  // The first of the two to hear from the server is the one evicted.
  pollfd both[2] = {{whole, POLLIN, 0}, {slow, POLLIN, 0}};
  ASSERT_GT(::poll(both, 2, -1), 0);
  EXPECT_EQ(both[0].revents, 0) << "the connection holding a whole request was cut";
  EXPECT_NE(both[1].revents, 0);

  {
    std::lock_guard<std::mutex> hold(mu);
    release = true;
  }
  cv.notify_all();
  const std::string held = read_all(whole);
  EXPECT_EQ(status_line(held), "HTTP/1.1 200 OK");
  EXPECT_EQ(held.substr(held.size() - 4), "held");
  EXPECT_EQ(status_line(read_all(next)), "HTTP/1.1 200 OK");

  ::close(slow);
  ::close(whole);
  ::close(next);
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace orvane::runner
