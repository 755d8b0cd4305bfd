// The calendar pane's reads and writes beside the main table: the life
// balance of the last seven days, the target share of a list, and the
// period rows of the planning view. Read in
// the store's own translation unit (wasm_store.cpp includes this file
// before its table).
#include <emscripten/bind.h>

#include <string>

#include "base/json.h"
#include "store/items/balance.h"
#include "store/time/period_row.h"

namespace {

struct CalendarBinding {
  static std::string life_balance(WasmStore& self) {
    return orvane::json::write(orvane::balance::life_balance(*self.store_));
  }
  static void set_balance_target(WasmStore& self, std::string list, double target) {
    auto bound = self.store_->acting(self.caller_);
    check(orvane::balance::set_balance_target(*self.store_, list, target));
  }
  static std::string period_row(WasmStore& self, double index) {
    return orvane::json::write(take(orvane::period_rows::period_row(*self.store_, index)));
  }
};

void bind_calendar(const emscripten::class_<WasmStore>& store) {
  store.function("life_balance", &CalendarBinding::life_balance)
      .function("set_balance_target", &CalendarBinding::set_balance_target)
      .function("period_row", &CalendarBinding::period_row);
}

}  // namespace
