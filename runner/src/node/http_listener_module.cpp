// The listener module: cpp-httplib's server over the node's own connection
// handling, handing each request to the setup's `serve` and sending what it
// gives back.
#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "node/http_listener.h"
#include "node/http_node_listener.h"

namespace orvane::runner {

namespace {

HttpRequest capture(const httplib::Request& req, std::string body, bool cut) {
  HttpRequest r;
  r.method = req.method;
  r.target = req.target.empty() ? req.path : req.target;
  for (const auto& [n, v] : req.headers) {
    // The library adds these itself; they were not sent.
    if (n == "REMOTE_ADDR" || n == "REMOTE_PORT" || n == "LOCAL_ADDR" || n == "LOCAL_PORT") continue;
    r.headers.emplace_back(n, v);
  }
  r.body = std::move(body);
  r.body_cut = cut;
  if (!req.remote_addr.empty()) r.peer = req.remote_addr;
  return r;
}

// TextStretches::joined, which is the program's and not the module's to call.
std::string joined(const TextStretches& text) {
  std::size_t size = 0;
  for (std::string_view p : text.pieces) size += p.size();
  std::string all;
  all.reserve(size);
  for (std::string_view p : text.pieces) all.append(p);
  return all;
}

// A body goes out through a content provider: its releaser is the one
// place the library tells that the client was gone before all of it left.
void answer(httplib::Response& res, HttpReply reply, bool head, const ListenerSetup& setup) {
  res.status = reply.status;
  for (const auto& [n, v] : reply.headers) res.set_header(n, v);
  std::ostream& err = *setup.err;
  auto gone = [&err](bool sent) {
    if (!sent) err << std::string("orvane-runner: HTTP reply: the client left before its reply was sent\n") << std::flush;
  };
  // A HEAD reply never runs its provider: it would read as a client gone.
  if (reply.pieces && head) return res.set_content(joined(*reply.pieces), reply.content_type);
  if (reply.pieces) {
    // Each piece sent where it lies; `ends[i]` is where piece i ends.
    auto pieces = std::move(reply.pieces);
    auto ends = std::make_shared<std::vector<std::size_t>>();
    std::size_t size = 0;
    for (std::string_view p : pieces->pieces) ends->push_back(size += p.size());
    res.set_content_provider(
        size, reply.content_type,
        [pieces, ends](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          const std::size_t i =
              static_cast<std::size_t>(std::upper_bound(ends->begin(), ends->end(), offset) - ends->begin());
          if (i >= ends->size()) return false;
          const std::string_view p = pieces->pieces[i];
          const std::size_t from = offset - (ends->at(i) - p.size());
          return sink.write(p.data() + from, p.size() - from);
        },
        gone);
    return;
  }
  if (reply.body.empty() || head) return res.set_content(reply.body, reply.content_type);
  // Once sent, the body's room serves a later answer.
  auto give_back = setup.give_back;
  std::shared_ptr<std::string> body(new std::string(std::move(reply.body)), [give_back](std::string* sent) {
    if (give_back) give_back(std::move(*sent));
    delete sent;
  });
  res.set_content_provider(
      body->size(), reply.content_type,
      [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(body->data() + offset, length);
      },
      gone);
}

// Registers one catch-all handler per method the library knows. Bodies are
// read by the handlers, at most kBodyLimit bytes kept, so a long one gets the
// router's JSON-RPC error rather than the library's 413.
void route_all(httplib::Server& server, const ListenerSetup& setup) {
  auto pass = [&setup](HttpRequest request, httplib::Response& res) {
    request_read();
    const bool head = request.method == "HEAD";
    answer(res, setup.serve(std::move(request)), head, setup);
  };
  auto plain = [pass](const httplib::Request& req, httplib::Response& res) { pass(capture(req, req.body, false), res); };
  auto reading = [pass, &setup](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
    std::string body;
    bool cut = false;
    const bool whole = reader([&](const char* data, std::size_t len) {
      const std::size_t room = kBodyLimit - body.size();
      if (len > room) cut = true;
      body.append(data, std::min(len, room));
      return true;  // the rest is read and dropped
    });
    // A body that ended early (the client hung up, stalled or overstated
    // its length) is never acted on, though what came may parse.
    if (!whole) return answer(res, setup.incomplete_body, false, setup);
    pass(capture(req, std::move(body), cut), res);
  };
  const std::string any = ".*";
  server.Get(any, plain);
  server.Options(any, plain);
  server.Post(any, plain);
  server.Put(any, plain);
  server.Patch(any, plain);
  server.Delete(any, plain);
  server.Post(any, reading);
  server.Put(any, reading);
  server.Patch(any, reading);
  server.Delete(any, reading);
}

class Listening final : public HttpListener {
 public:
  explicit Listening(const ListenerSetup& setup) : setup_(setup), server_(setup.limits) {
    // Headers and body leave in separate writes: without this each reply
    // waits for the client's delayed acknowledgement.
    server_.set_tcp_nodelay(true);
    route_all(server_, setup_);
  }

  bool bind() { return server_.bind(setup_.host, setup_.port); }
  bool listen() override { return server_.listen_after_bind(); }
  bool valid() const override { return server_.is_valid(); }

 private:
  const ListenerSetup setup_;  // the handlers hold on to it
  ListeningServer server_;
};

std::unique_ptr<HttpListener> open_listener(const ListenerSetup& setup, int& error) {
  auto listening = std::make_unique<Listening>(setup);
  errno = 0;
  if (!listening->bind()) {
    error = errno;
    return nullptr;
  }
  return listening;
}

constexpr HttpListenerModule kModule{open_listener};

}  // namespace

}  // namespace orvane::runner

extern "C" __attribute__((visibility("default"))) const orvane::runner::HttpListenerModule*
orvane_http_listener_module() {
  return &orvane::runner::kModule;
}
