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
#include "stepping.h"

namespace {

// The launch's branches and cut run read from GitHub since it was asked.
struct ReleaseLaunchFetch {
  ReleaseLaunchFetch(std::string repository, double requested_at)
      : reader(std::move(repository), static_cast<std::int64_t>(std::trunc(requested_at)),
               static_cast<std::int64_t>(std::trunc(emscripten_date_now()))) {}
  emscripten::val result() {
    const auto reading = reader.result();
    return reading ? emscripten::val(orvane::json::write(reading->to_json())) : emscripten::val::undefined();
  }

  orvane::release::LaunchFetch reader;
};

}  // namespace

EMSCRIPTEN_BINDINGS(orvane_launch) {
  orvane::wasm::bind_stepping<ReleaseLaunchFetch, std::string, double>("ReleaseLaunchFetch");
  emscripten::function("store_launch_line", &ScreensBinding::launch_line);
}
