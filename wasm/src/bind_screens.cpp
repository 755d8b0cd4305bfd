// What the release screens take from the store: a release's whole view
// over a state the page read from GitHub, what the next version would hold
// over a reading of the repository and the notes of a patch, a
// consolidation step's verdict panel, a ticket's release note written, and
// the line of a launch in progress. Read in the store's own translation unit (wasm_store.cpp includes
// this file), since the screens read the same store the page writes.
#include <emscripten/bind.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/json_read.h"
#include "model/release_notes.h"
#include "model/release_records.h"
#include "store/caller_binding.h"
#include "store/releases/launch_line.h"
#include "store/releases/next_release.h"
#include "store/releases/release_note_edit.h"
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
  static void set_release_note(WasmStore& self, std::string ticket, std::string text) {
    auto bound = self.store_->acting(self.caller_);
    check(orvane::release_note_edit::set_release_note(*self.store_, ticket, text));
  }
  // The notes a patch of these pull requests (a JSON list of numbers) would
  // publish; "" without a notes folder.
  static std::string patch_notes(WasmStore& self, std::string source, std::string pulls) {
    auto read = orvane::json::read_text<orvane::ReleaseSource>(source);
    if (!read.ok()) throw_plain(read.error().message);
    auto numbers = orvane::json::read_text<std::vector<std::uint64_t>>(pulls);
    if (!numbers.ok()) throw_plain(numbers.error().message);
    return orvane::next_release::patch_notes(*self.store_, *read, *numbers).value_or("");
  }
  // The line of a launch (JSON) over the latest reading (JSON, or none) at a time.
  static std::string launch_line(WasmStore& self, std::string launch, emscripten::val reading, double now) {
    auto l = orvane::json::read_text<orvane::release::Launch>(launch);
    if (!l.ok()) throw_plain(l.error().message);
    std::optional<orvane::release::LaunchReading> r;
    if (!reading.isNull() && !reading.isUndefined()) {
      auto read = orvane::json::read_text<orvane::release::LaunchReading>(reading.as<std::string>());
      if (!read.ok()) throw_plain(read.error().message);
      r = std::move(read).value();
    }
    if (!std::isfinite(now)) throw_plain("now is a number of milliseconds");
    return orvane::json::write(
        orvane::launch_lines::launch_line(*self.store_, *l, r, static_cast<std::int64_t>(std::trunc(now))).to_json());
  }
  static std::string qa_verdict_panel(WasmStore& self, std::string step) {
    return orvane::json::write(take(orvane::release_views::qa_verdict_panel(*self.store_, step)).to_json());
  }
};

// The body of a text's first release-note section; "" when it has none.
std::string release_note_of(std::string text) { return orvane::release::release_note_of(text).value_or(""); }

}  // namespace

EMSCRIPTEN_BINDINGS(orvane_screens) {
  emscripten::function("release_note_of", &release_note_of);
  emscripten::function("store_release_view", &ScreensBinding::release_view);
  emscripten::function("store_next_release", &ScreensBinding::next_release);
  emscripten::function("store_qa_verdict_panel", &ScreensBinding::qa_verdict_panel);
  emscripten::function("store_set_release_note", &ScreensBinding::set_release_note);
  emscripten::function("store_patch_notes", &ScreensBinding::patch_notes);
}

#include "bind_launch.cpp"
