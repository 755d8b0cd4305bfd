// A launch in progress on the release screens: the reading of GitHub after
// the cut was asked for, a stepping class the page drives, and the line the
// store makes of it (ScreensBinding::launch_line). Read in the store's own
// translation unit, after the release screens' binding, which includes it.
#include <emscripten/bind.h>
#include <emscripten/html5.h>
#include <emscripten/val.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "base/http.h"
#include "base/json.h"
#include "base/json_read.h"

namespace {

// The launch's branches and cut run read from GitHub since it was asked.
class ReleaseLaunchFetch {
 public:
  ReleaseLaunchFetch(std::string repository, double requested_at)
      : fetch_(std::move(repository), static_cast<std::int64_t>(std::trunc(requested_at)),
               static_cast<std::int64_t>(std::trunc(emscripten_date_now()))) {}

  emscripten::val next_request(std::string tokens) {
    auto read = orvane::json::read_text<orvane::cloud::Tokens>(tokens);
    if (!read.ok()) throw_plain(read.error().message);
    const auto request = fetch_.next_request(read->access);
    return request ? emscripten::val(request->to_json()) : emscripten::val::undefined();
  }
  void feed(int status, std::string body) {
    check(fetch_.feed(orvane::HttpResponse::text(static_cast<std::uint16_t>(status), body)));
  }
  emscripten::val result() {
    const auto reading = fetch_.result();
    return reading ? emscripten::val(orvane::json::write(reading->to_json())) : emscripten::val::undefined();
  }

 private:
  orvane::release::LaunchFetch fetch_;
};

}  // namespace

EMSCRIPTEN_BINDINGS(orvane_launch) {
  emscripten::class_<ReleaseLaunchFetch>("ReleaseLaunchFetch")
      .constructor<std::string, double>()
      .function("next_request", &ReleaseLaunchFetch::next_request)
      .function("feed", &ReleaseLaunchFetch::feed)
      .function("result", &ReleaseLaunchFetch::result);
  emscripten::function("store_launch_line", &ScreensBinding::launch_line);
}
