// The HTTP node's listening server: cpp-httplib's request parsing and
// routing over connections this file runs itself, so that a slow or
// stalled client cannot hold a worker for long nor take every one.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>

#include "node/http_listener.h"

namespace orvane::runner {

class Connections;

class ListeningServer final : public httplib::Server {
 public:
  explicit ListeningServer(const ConnectionLimits& limits);
  ~ListeningServer() override;

  // The address is never shared with another process: one in use fails
  // with EADDRINUSE. The accept queue is the system's longest, as the
  // library's five drop connections a burst of clients opens.
  bool bind(const std::string& host, int port);

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::unique_ptr<Connections> connections_;
};

// Called on a connection's thread once its request has been read whole:
// from then on it is being served and is never evicted.
void request_read();

}  // namespace orvane::runner
