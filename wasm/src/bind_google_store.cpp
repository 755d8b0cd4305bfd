// The store's Google Calendar reading as the page steps it: started with
// the account's tokens over a window, one request at a time, the account's
// calendars and events handed to the store when it ends. Read in the
// store's own translation unit (wasm_store.cpp includes this file); the
// page reaches these as WasmStore methods (post.js).
#include <emscripten/bind.h>

#include "store/time/calendars.h"
#include "store/time/google_calendar.h"

namespace {

// Steps one Google Calendar reading held in the WasmStore. A start parses the tokens and puts a
// new GoogleSync in google_, replacing an earlier one; the page then takes a request from next and
// hands its answer to receive, over and over. The answer that completes the sync also writes the
// account's snapshot into the store. The finished sync stays in google_, so summary can still
// report on it afterwards.
struct GoogleBinding {
  static void start(WasmStore& self, std::string tokens_text, double start, double end, bool desktop) {
    auto tokens = orvane::json::read_text<orvane::cloud::Tokens>(tokens_text);
    if (!tokens.ok()) throw_plain(tokens.error().message);
    orvane::cloud::GoogleSettings s;
    s.client_id = desktop ? ORVANE_GOOGLE_CLIENT_ID_DESKTOP : ORVANE_GOOGLE_CLIENT_ID_WEB;
    // Kept in the form to_json writes, not as the page's own text, so summary compares two texts
    // from the same writer. It has to be taken before the tokens are moved into the sync below.
    self.google_tokens_ = tokens->to_json();
    self.google_ = std::make_unique<orvane::google::GoogleSync>(
        std::move(s), std::move(tokens).value(), static_cast<std::int64_t>(start), static_cast<std::int64_t>(end),
        WasmStore::now_ms());
  }
  static void start_web(WasmStore& self, std::string tokens, double start, double end) {
    GoogleBinding::start(self, std::move(tokens), start, end, false);
  }
  static void start_desktop(WasmStore& self, std::string tokens, double start, double end) {
    GoogleBinding::start(self, std::move(tokens), start, end, true);
  }
  // The reference is good only until another start replaces google_, so callers fetch it afresh on
  // each call.
  static orvane::google::GoogleSync& running(WasmStore& self, const char* none) {
    if (!self.google_) throw_plain(none);
    return *self.google_;
  }
  static val next(WasmStore& self) {
    auto& g = running(self, "no Google reading in progress");
    auto r = take(g.next_request());
    // With no request to send, the page gets undefined instead of a JSON text.
    return r ? val(r->to_json()) : val::undefined();
  }
  static void receive(WasmStore& self, int status, std::string body) {
    auto& g = running(self, "no Google reading in progress");
    // A finished sync is still in google_, so running alone would let a late answer through and
    // the snapshot would be written again.
    if (g.done()) throw_plain("no Google reading in progress");
    check(g.receive(static_cast<std::uint16_t>(status), body, WasmStore::now_ms()));
    // Earlier answers only advance the sync. A reading dropped halfway therefore leaves the
    // store's last snapshot as it was.
    if (!g.done()) return;
    const auto& r = g.reading();
    check(orvane::calendars::set_calendar_account_snapshot(*self.store_, "google", r.account, r.calendars, r.events));
  }
  static std::string summary(WasmStore& self) {
    auto& g = running(self, "no Google reading");
    const std::string tokens = g.tokens().to_json();
    orvane::json::Value calendars = orvane::json::Value::array();
    for (const auto& c : g.reading().calendars) calendars.push_back(c.to_json());
    // The tokens are parsed back so that they nest as an object, not as a quoted string. Events
    // are given only as a count, while calendars are listed in full.
    orvane::json::Value out{{"tokens", orvane::json::parse(tokens).value()},
                            {"tokens_changed", tokens != self.google_tokens_},
                            {"done", g.done()},
                            {"account", g.reading().account},
                            {"calendars", calendars},
                            {"events", g.reading().events.size()}};
    return orvane::json::write(out);
  }
  // Clears what the store holds but leaves google_ alone, so a reading still running writes its
  // snapshot when it ends.
  static void forget(WasmStore& self) { orvane::calendars::clear_calendar_snapshot(*self.store_, "google"); }
  static void forget_account(WasmStore& self, std::string account) {
    orvane::calendars::clear_calendar_account(*self.store_, "google", account);
  }
};

}  // namespace

EMSCRIPTEN_BINDINGS(orvane_google_store) {
  emscripten::function("store_google_start", &GoogleBinding::start_web);
  emscripten::function("store_google_start_desktop", &GoogleBinding::start_desktop);
  emscripten::function("store_google_next", &GoogleBinding::next);
  emscripten::function("store_google_receive", &GoogleBinding::receive);
  emscripten::function("store_google_summary", &GoogleBinding::summary);
  emscripten::function("store_google_forget", &GoogleBinding::forget);
  emscripten::function("store_google_forget_account", &GoogleBinding::forget_account);
}
