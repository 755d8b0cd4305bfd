// The store's Google Tasks exchanges as the page steps them: reading the
// person's task lists, and importing one list's tasks into the store. Read
// in the store's own translation unit (wasm_store.cpp includes this file,
// before its table).
#include <emscripten/bind.h>

#include "store/items/google_tasks.h"

namespace {

// Runs two separate exchanges, each with its own object and starting tokens in the WasmStore: one
// reads the task lists, the other imports a list's tasks into the store. Both follow the same
// path: start builds the object, next gives a request, receive takes its answer, and summary
// reports tokens, result and whether it is done. Starting one again replaces its earlier object
// and does not disturb the other exchange.
struct GoogleTasksBinding {
  static orvane::cloud::Tokens tokens_of(const std::string& text) {
    auto tokens = orvane::json::read_text<orvane::cloud::Tokens>(text);
    if (!tokens.ok()) throw_plain(tokens.error().message);
    return std::move(tokens).value();
  }
  // The client id has to match the kind of sign-in the tokens came from, since Google ties a
  // refresh token to the client it was issued to.
  static orvane::cloud::GoogleSettings settings(bool desktop) {
    orvane::cloud::GoogleSettings s;
    s.client_id = desktop ? ORVANE_GOOGLE_CLIENT_ID_DESKTOP : ORVANE_GOOGLE_CLIENT_ID_WEB;
    return s;
  }
  // Shared by both next methods: a failed result goes through take, and an empty one becomes
  // undefined for the page.
  static val request(orvane::Result<std::optional<orvane::HttpRequest>> r) {
    auto next = take(std::move(r));
    return next ? val(next->to_json()) : val::undefined();
  }
  // The before text must come from to_json as well, since the change is found by comparing texts.
  // If the access token was renewed during the exchange, the two differ and tokens_changed is
  // true, which tells the page to keep the new tokens.
  static std::string summary(const orvane::cloud::Tokens& tokens, const std::string& before, const char* key,
                             orvane::json::Value value, bool done) {
    const std::string now = tokens.to_json();
    return orvane::json::write(orvane::json::Value{{"tokens", orvane::json::parse(now).value()},
                                                   {"tokens_changed", now != before},
                                                   {key, std::move(value)},
                                                   {"done", done}});
  }

  static void lists_start(WasmStore& self, std::string tokens_text, bool desktop) {
    auto tokens = tokens_of(tokens_text);
    // Saved before the tokens are moved away in the next statement; lists_summary compares against
    // it.
    self.task_lists_tokens_ = tokens.to_json();
    self.task_lists_ = std::make_unique<orvane::task_import::GoogleTaskLists>(settings(desktop), std::move(tokens),
                                                                              WasmStore::now_ms());
  }
  static orvane::task_import::GoogleTaskLists& lists(WasmStore& self, const char* none) {
    if (!self.task_lists_) throw_plain(none);
    return *self.task_lists_;
  }
  static val lists_next(WasmStore& self) { return request(lists(self, "no task list reading in progress").next_request()); }
  static void lists_receive(WasmStore& self, int status, std::string body) {
    check(lists(self, "no task list reading in progress")
              .receive(static_cast<std::uint16_t>(status), body, WasmStore::now_ms()));
  }
  static std::string lists_summary(WasmStore& self) {
    auto& g = lists(self, "no task list reading");
    // The lists arrive as JSON text and are parsed so that they nest in the summary as a value.
    return summary(g.tokens(), self.task_lists_tokens_, "lists", orvane::json::parse(g.lists()).value(), g.done());
  }

  static void import_start(WasmStore& self, std::string tokens_text, std::string list, std::string language,
                           bool desktop) {
    auto tokens = tokens_of(tokens_text);
    self.task_import_tokens_ = tokens.to_json();
    // Unlike the list reading, the import is given the store itself, because its answers lead to
    // writes there.
    self.task_import_ = std::make_unique<orvane::task_import::GoogleTasksImport>(
        *self.store_, settings(desktop), std::move(tokens), std::move(list), std::move(language), WasmStore::now_ms());
  }
  static orvane::task_import::GoogleTasksImport& import(WasmStore& self, const char* none) {
    if (!self.task_import_) throw_plain(none);
    return *self.task_import_;
  }
  static val import_next(WasmStore& self) { return request(import(self, "no task import in progress").next_request()); }
  static void import_receive(WasmStore& self, int status, std::string body) {
    auto& g = import(self, "no task import in progress");
    // The tasks it makes are the person's own writes.
    auto bound = self.store_->acting(self.caller_);
    // The caller stays bound until this function returns, so the writes made while the answer is
    // taken in fall under it. Letting go of bound earlier would lose that.
    check(g.receive(static_cast<std::uint16_t>(status), body, WasmStore::now_ms()));
  }
  // Does nothing when no import was started, where the other import methods throw, so the page may
  // call it without checking first.
  static void import_unreachable(WasmStore& self) {
    if (self.task_import_) self.task_import_->delete_unreachable();
  }
  static std::string import_summary(WasmStore& self) {
    auto& g = import(self, "no task import");
    return summary(g.tokens(), self.task_import_tokens_, "report", g.report().to_json(), g.done());
  }
};

// Adds to the class table its caller has begun, so these become methods on the store object, where
// the calendar functions are free ones taking the store as an argument.
void bind_google_tasks(const emscripten::class_<WasmStore>& store) {
  store.function("task_lists_start", &GoogleTasksBinding::lists_start)
      .function("task_lists_next", &GoogleTasksBinding::lists_next)
      .function("task_lists_receive", &GoogleTasksBinding::lists_receive)
      .function("task_lists_summary", &GoogleTasksBinding::lists_summary)
      .function("task_import_start", &GoogleTasksBinding::import_start)
      .function("task_import_next", &GoogleTasksBinding::import_next)
      .function("task_import_receive", &GoogleTasksBinding::import_receive)
      .function("task_import_unreachable", &GoogleTasksBinding::import_unreachable)
      .function("task_import_summary", &GoogleTasksBinding::import_summary);
}

}  // namespace
