// The reads the release screens take from the store: a release's whole view
// over a state the page read from GitHub, what the next version would hold
// over a reading of the repository, and a consolidation step's verdict
// panel. Read in the store's own translation unit (wasm_store.cpp includes
// this file), since the screens read the same store the page writes.
#include <emscripten/bind.h>

#include <string>

#include "base/json.h"
#include "base/json_read.h"
#include "model/release_records.h"
#include "store/releases/next_release.h"
#include "store/releases/release_panel.h"
#include "store/releases/release_view_build.h"

namespace {

struct ScreensBinding {
  static std::string release_view(WasmStore& self, std::string id, std::string state) {
    auto read = orvane::json::read_text<orvane::ReleaseState>(state);
    if (!read.ok()) throw_plain(read.error().message);
    return orvane::json::write(take(orvane::release_views::release_view(*self.store_, id, *read)).to_json());
  }
  static std::string next_release(WasmStore& self, std::string source) {
    auto read = orvane::json::read_text<orvane::ReleaseSource>(source);
    if (!read.ok()) throw_plain(read.error().message);
    return orvane::json::write(orvane::next_release::next_release(*self.store_, *read).to_json());
  }
  static std::string qa_verdict_panel(WasmStore& self, std::string step) {
    return orvane::json::write(take(orvane::release_views::qa_verdict_panel(*self.store_, step)).to_json());
  }
};

}  // namespace

EMSCRIPTEN_BINDINGS(orvane_screens) {
  emscripten::function("store_release_view", &ScreensBinding::release_view);
  emscripten::function("store_next_release", &ScreensBinding::next_release);
  emscripten::function("store_qa_verdict_panel", &ScreensBinding::qa_verdict_panel);
}
