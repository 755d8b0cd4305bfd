// The HTTP node's listeners, as the program's listener module gives them.
// The module holds all of the node's use of cpp-httplib, whose library
// brings in libssl: it is loaded when a node starts, so the commands that
// serve nothing never map and relocate those libraries. It is built into
// the program (the program stays one file) and calls nothing of it: all it
// uses of the node comes in a ListenerSetup.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "common/failure.h"
#include "node/http_message.h"

namespace orvane::runner {

struct ConnectionLimits {
  // Connections served at once by one listener; one more evicts the one
  // that has waited longest for its request to arrive.
  std::size_t connections = 64;
  // From a request's first byte until its headers and body are read.
  std::chrono::milliseconds request_deadline{10'000};
  // Between two requests of a kept-alive connection.
  std::chrono::milliseconds idle{5'000};
  // One write of a reply.
  std::chrono::milliseconds write{5'000};
};

// The defaults; the request deadline is "ORVANE_TEST_REQUEST_DEADLINE_MS"
// milliseconds when a test sets it.
ConnectionLimits connection_limits();

struct ListenerSetup {
  std::string host;
  int port = 0;
  ConnectionLimits limits;
  // Serves one request on its connection's thread and gives its reply.
  std::function<HttpReply(HttpRequest)> serve;
  // The reply to a request whose body ended early.
  HttpReply incomplete_body;
  // Takes back the room of a body once it was sent.
  void (*give_back)(std::string&& sent) = nullptr;
  std::ostream* err = nullptr;
};

class HttpListener {
 public:
  virtual ~HttpListener() = default;
  // Accepts and serves until the listener stops; false when its accept
  // loop ended.
  virtual bool listen() = 0;
  // Whether it still holds its socket.
  virtual bool valid() const = 0;
};

// What the module gives; its one symbol, "orvane_http_listener_module",
// returns it. Both sides are built together, from this one header.
struct HttpListenerModule {
  // A listener bound to the setup's address; none, with the errno of the
  // failure (0 when the library gave none), when it cannot listen there.
  std::unique_ptr<HttpListener> (*open)(const ListenerSetup& setup, int& error);
};

// Loads the module once for the process, from a file in memory or else
// from an unnamed one in `dir`; a module that cannot be loaded fails with
// the reasons.
TextResult<const HttpListenerModule*> http_listener_module(const std::filesystem::path& dir);

}  // namespace orvane::runner
