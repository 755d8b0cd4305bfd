// The store methods and free functions beside the main table: an
// occurrence un-completed, suggestions accepted through the tools a
// person's own change takes, who may hold, abandon or force a release, the
// rank groups a drag stays in, a sync started from one object, the stored
// rows handed back for archives, the release screens' reads as methods,
// and the agents' fixed procedures. Read in the store's own translation
// unit (wasm_store.cpp includes this file, after the release screens'
// binding, before its table).
#include <emscripten/bind.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "store/cloud/archiving.h"
#include "store/releases/release_requests.h"
#include "store/serving/rank_groups.h"
#include "store/time/completion_removal.h"
#include "tools/dispatch.h"
#include "tools/procedures.h"

namespace {

struct RemainderBinding {
  // A time the page gives as a number: whole milliseconds in range.
  static std::int64_t whole_ms(double ms, const char* what) {
    if (!std::isfinite(ms) || ms != std::trunc(ms) || ms < -9.2e18 || ms > 9.2e18)
      throw_plain(std::string(what) + " is a whole number of milliseconds");
    return static_cast<std::int64_t>(ms);
  }

  // A tool's refusal as the page reads a core one: its code and message.
  [[noreturn]] static void throw_tool(const orvane::tools::ToolError& e) {
    val err = val::global("Error").new_(val(e.message));
    err.set("code", val(e.code));
    err.set("params", val::object());
    err.throw_();
  }

  // The accept tools, so an accepted change is checked and written as the
  // person's own call of the tool for that field would be.
  static orvane::json::Value accept(WasmStore& self, const char* verb, const char* key, const std::string& id,
                                    const std::string& participant, const std::string& choice) {
    (void)enum_of<orvane::status::CloseChoice>(choice, "close");
    const orvane::json::Value args{{key, id}, {"participant", participant}, {"close", choice}};
    auto bound = self.store_->acting(self.caller_);
    auto r = orvane::tools::dispatch_verb(*self.store_, verb, args);
    if (!r.ok()) throw_tool(r.error());
    return std::move(r).value();
  }
  static void accept_suggestion(WasmStore& self, std::string suggestion, std::string participant,
                                std::string choice) {
    (void)accept(self, "accept_suggestion", "suggestion", suggestion, participant, choice);
  }
  static std::string accept_all_suggestions(WasmStore& self, std::string item, std::string participant,
                                            std::string choice) {
    return orvane::json::write(accept(self, "accept_all_suggestions", "id", item, participant, choice));
  }

  static void remove_completion(WasmStore& self, std::string id, double occurrence) {
    const std::int64_t at = whole_ms(occurrence, "an occurrence");
    auto bound = self.store_->acting(self.caller_);
    check(orvane::series::remove_completion(*self.store_, id, at));
  }

  // The ids as a JSON array; one group number per id, in their order.
  static std::string rank_groups(WasmStore& self, std::string ids) {
    const auto groups = take(orvane::rank_groups::rank_groups(*self.store_, WasmStore::texts_or_throw(ids)));
    orvane::json::Value out = orvane::json::Value::array();
    for (std::uint32_t g : groups) out.push_back(g);
    return orvane::json::write(out);
  }

  // The browser's start of a cloud sync from one JSON object: "kind",
  // "tokens" (the tokens object), "probe" (optional, false) and "state"
  // (optional: the saved state's text).
  static void sync_start(WasmStore& self, std::string text) {
    const orvane::json::Value v = parse_or_throw(text);
    if (!v.is_object()) throw_plain("a sync start is a JSON object");
    const auto kind = v.find("kind");
    const auto tokens = v.find("tokens");
    if (kind == v.end() || !kind->is_string()) throw_plain("a sync start names its \"kind\"");
    if (tokens == v.end() || !tokens->is_object()) throw_plain("a sync start carries its \"tokens\"");
    const auto probe = v.find("probe");
    if (probe != v.end() && !probe->is_boolean() && !probe->is_null()) throw_plain("\"probe\" is true or false");
    const auto state = v.find("state");
    if (state != v.end() && !state->is_string() && !state->is_null()) throw_plain("\"state\" is the saved state's text");
    const val saved = state != v.end() && state->is_string() ? val(state->get<std::string>()) : val::undefined();
    self.start_sync(kind->get<std::string>(), orvane::json::write(*tokens), probe != v.end() && probe->is_boolean() &&
                    probe->get<bool>(), saved, false);
  }

  // The outbox journal gives no rows back: the page reads its stored
  // facts when a ticket wanted here misses rows, and hands them over.
  static bool local_rows_wanted(WasmStore& self) { return orvane::archiving::local_rows_wanted(*self.store_); }
  static unsigned restore_local_rows(WasmStore& self, std::string facts) {
    return static_cast<unsigned>(orvane::archiving::restore_local_rows(*self.store_, facts_or_throw(facts)));
  }

  // Any number but 0 holds the release; 0 lets it go.
  static void hold_release(WasmStore& self, std::string release, double hold) {
    auto bound = self.store_->acting(self.caller_);
    check(orvane::release_requests::hold_release(*self.store_, release, hold != 0));
  }
  static bool may_abandon_release(WasmStore& self, std::string release) {
    auto bound = self.store_->acting(self.caller_);
    return orvane::release_requests::abandon_project(*self.store_, release).ok();
  }
  static bool may_force_go(WasmStore& self, std::string release) {
    auto bound = self.store_->acting(self.caller_);
    return orvane::release_requests::forced_go_allowed(*self.store_, release, std::nullopt).ok();
  }
};

std::string plan_procedure() { return std::string(orvane::tools::plan_procedure_text()); }
std::string smart_next_procedure() { return std::string(orvane::tools::smart_next_procedure_text()); }

void bind_remainder(const emscripten::class_<WasmStore>& store) {
  store.function("accept_suggestion", &RemainderBinding::accept_suggestion)
      .function("accept_all_suggestions", &RemainderBinding::accept_all_suggestions)
      .function("remove_completion", &RemainderBinding::remove_completion)
      .function("hold_release", &RemainderBinding::hold_release)
      .function("may_abandon_release", &RemainderBinding::may_abandon_release)
      .function("may_force_go", &RemainderBinding::may_force_go)
      .function("rank_groups", &RemainderBinding::rank_groups)
      .function("sync_start", &RemainderBinding::sync_start)
      .function("local_rows_wanted", &RemainderBinding::local_rows_wanted)
      .function("restore_local_rows", &RemainderBinding::restore_local_rows)
      // The release screens' reads, as store methods beside their free forms.
      .function("release_view", &ScreensBinding::release_view)
      .function("next_release", &ScreensBinding::next_release)
      .function("patch_notes", &ScreensBinding::patch_notes)
      .function("qa_verdict_panel", &ScreensBinding::qa_verdict_panel)
      .function("set_release_note", &ScreensBinding::set_release_note)
      .function("launch_line", &ScreensBinding::launch_line);
  emscripten::function("plan_procedure", &plan_procedure);
  emscripten::function("smart_next_procedure", &smart_next_procedure);
}

}  // namespace
