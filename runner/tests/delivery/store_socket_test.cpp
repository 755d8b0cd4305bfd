/*
 * Checks the store's Unix socket, where a line of JSON carrying a token goes in and one line of
 * JSON comes back. Fixture builds a store with a project that has a release in flight and one that
 * has none, then hands the store to a StoreHandle. Two tests start a StoreSocket on that handle
 * and talk to it through Client; the abandon test calls answer_store_line directly, with no
 * socket. Starting has three outcomes: an error, a running socket, or success with no value when
 * another holder already serves the path.
 */
#include "delivery/store_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <sstream>

#include "base/json.h"
#include "delivery/instance_files.h"
#include "store/people/participants.h"
#include "store/items/status.h"
#include "support/test_store.h"
#include "test_support.h"

namespace orvane::runner {
namespace {

namespace fsys = std::filesystem;

// A connection to the socket: lines out, answers back.
class Client {
 public:
  // A failed connect is kept for connected() to report and does not throw.
  explicit Client(const fsys::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The structure is zeroed and one byte is left out of the copy, so the path always ends in a
    // null byte.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  // Sends the bytes; the next line, or "" when the socket closed first.
  std::string ask(const std::string& bytes) {
    for (std::size_t off = 0; off < bytes.size();) {
      // One send may take only part of a long line, so the loop goes on from the offset. Without
      // MSG_NOSIGNAL, a server that closes in the middle of a line would end the test program with
      // SIGPIPE.
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      // A refused send only stops the writing. The answer the server sent before it closed is
      // still read below, which the line over the limit needs.
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    std::string line;
    // Reading byte by byte takes nothing past the line's end, so the next ask() on this connection
    // starts at its own answer.
    char c;
    while (::recv(fd_, &c, 1, 0) == 1 && c != '\n') line += c;
    return line;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

struct Fixture {
  test::TempDir tmp;
  testing::TestStore t{"dev-test"};
  std::unique_ptr<StoreHandle> handle;
  Fixture() {
    t.item("proj", "project");
    t.item("idle", "project");
    Rows rows{{"title", "Release web v1.2.0"}, {"project/proj", true}};
    t.item("rel-1", "release", rows);
    // The store is moved out of the TestStore here, so the items are added before and the tests
    // reach the store only through the handle.
    handle = std::make_unique<StoreHandle>(std::move(t.store));
  }
};

std::string line(const json::Value& v) { return json::write(v) + "\n"; }

TEST(StoreSocket, AnswersItsCallsToTheTokenHolderAndRefusesTheRest) {
  Fixture f;
  std::ostringstream err;
  auto started = StoreSocket::start(*f.handle, f.tmp.path(), "tok-1", err);
  ASSERT_TRUE(started.ok()) << started.error().text;
  // A start that is ok may still hold no socket, so both are checked before the value is used.
  ASSERT_TRUE(started->has_value());
  const fsys::path sock = delivery::store_socket_path(f.tmp.path());
  struct stat st{};
  ASSERT_EQ(::stat(sock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask drops the file type bits and leaves the permissions: only the owner may read or write
  // the socket, and only the owner may enter its directory.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(sock.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Client c(sock);
  ASSERT_TRUE(c.connected());
  // The calls up to the line over the limit share one connection, so they also show that a
  // refusal, even of a bad token or of broken JSON, does not end it.
  EXPECT_EQ(c.ask(line({{"token", "tok-1"}, {"call", "release_in_flight"}, {"project", "proj"}})),
            R"({"ok":true,"release":{"id":"rel-1","version":"v1.2.0"}})");
  EXPECT_EQ(c.ask(line({{"token", "tok-1"}, {"call", "release_in_flight"}, {"project", "idle"}})),
            R"({"ok":true,"release":null})");
  EXPECT_EQ(c.ask(line({{"token", "tok-2"}, {"call", "release_in_flight"}, {"project", "proj"}})),
            R"({"error":"the store token is missing or wrong","ok":false})");
  EXPECT_EQ(c.ask(line({{"call", "release_in_flight"}, {"project", "proj"}})),
            R"({"error":"the store token is missing or wrong","ok":false})");
  EXPECT_EQ(c.ask("{\"token\":\"tok-1\"\n"), R"({"error":"the line is not a JSON object","ok":false})");
  EXPECT_EQ(c.ask("[1]\n"), R"({"error":"the line is not a JSON object","ok":false})");
  EXPECT_EQ(c.ask(line({{"token", "tok-1"}, {"call", "drop_store"}})), R"({"error":"unknown call","ok":false})");

  // A line of 10 MiB is refused and ends the connection; the next is served.
  EXPECT_EQ(c.ask(std::string(kStoreLineLimit, ' ') + "\n"),
            R"({"error":"the line is longer than 10 MiB","ok":false})");
  // The token is right here, so the empty answer comes from the closed connection and not from a
  // refusal.
  EXPECT_EQ(c.ask(line({{"token", "tok-1"}})), "");
  Client next(sock);
  EXPECT_EQ(next.ask(line({{"token", "tok-1"}, {"call", "release_in_flight"}, {"project", "idle"}})),
            R"({"ok":true,"release":null})");
}

// The program's abandon, once it merged the branch back: the release named
// by its version closes as abandoned, written by the bridge's service.
TEST(StoreSocket, AbandonsTheReleaseInFlightAsTheBridge) {
  Fixture f;
  // Hands over the line without its line end, and with no socket between.
  auto ask = [&](const json::Value& v) { return answer_store_line(*f.handle, json::write(v), "tok"); };
  // The wrong version comes first and must leave the release open, since the later call still
  // finds it. A version is given without the v: 1.2.0 names the release shown as v1.2.0.
  EXPECT_EQ(ask({{"token", "tok"}, {"call", "abandon_release"}, {"project", "proj"}, {"version", "1.3.0"}}),
            R"({"error":"the project has no release 1.3.0 in flight","ok":false})");
  EXPECT_EQ(ask({{"token", "tok"}, {"call", "abandon_release"}, {"version", "1.2.0"}}),
            R"({"error":"abandon_release needs the project's id as \"project\"","ok":false})");
  EXPECT_EQ(ask({{"token", "tok"}, {"call", "abandon_release"}, {"project", "proj"}, {"version", "1.2.0"}}),
            R"({"ok":true,"release":{"id":"rel-1","version":"v1.2.0"}})");
  f.handle->with([](Store& s) {
    EXPECT_EQ(status::status_of(s, "rel-1"), "abandoned");
    const std::string by = s.log().winner("rel-1", "status")->by;
    EXPECT_TRUE(participants::is_bridge_service(s, by)) << by;
  });
  // With no version in the call the text names none, and the abandoned release no longer counts as
  // in flight.
  EXPECT_EQ(ask({{"token", "tok"}, {"call", "abandon_release"}, {"project", "proj"}}),
            R"({"error":"the project has no release in flight","ok":false})");
  EXPECT_EQ(ask({{"token", "tok"}, {"call", "release_in_flight"}, {"project", "proj"}}), R"({"ok":true,"release":null})");
}

TEST(StoreSocket, OneHolderAndTheSocketGoesWithIt) {
  Fixture f;
  std::ostringstream err;
  const fsys::path sock = delivery::store_socket_path(f.tmp.path());
  {
    auto first = StoreSocket::start(*f.handle, f.tmp.path(), "tok-1", err);
    ASSERT_TRUE(first.ok() && first->has_value());
    // The lock is per open file: a second holder in this process is
    // refused just as another process would be.
    auto second = StoreSocket::start(*f.handle, f.tmp.path(), "tok-2", err);
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second->has_value());
    // The whole stream is compared, so the first start must have written nothing to it.
    EXPECT_EQ(err.str(), "orvane-runner: store socket: another process serves " + sock.string() + "\n");
    Client c(sock);
    // The token of the refused start never took effect: the first holder answers, and it knows
    // only tok-1.
    EXPECT_EQ(c.ask(line({{"token", "tok-2"}})), R"({"error":"the store token is missing or wrong","ok":false})");
  }
  // symlink_status does not follow links, so even a dangling link left at the path would count as
  // existing.
  EXPECT_FALSE(fsys::exists(fsys::symlink_status(sock)));
  // A new start works, so the lock went with the first holder as well as the socket.
  auto again = StoreSocket::start(*f.handle, f.tmp.path(), "tok-3", err);
  ASSERT_TRUE(again.ok() && again->has_value());
}

}  // namespace
}  // namespace orvane::runner
