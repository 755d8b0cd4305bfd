// How failures cross to the page: a core error as an Error with "code"
// and "params", a failure of the binding itself as a plain Error.
#pragma once

#include <emscripten/val.h>

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace orvane::wasm {

using emscripten::val;

// The core error as the page reads it: the message, "code" and "params".
inline val error_value(const orvane::Error& e) {
  val err = val::global("Error").new_(val(e.message()));
  val params = val::object();
  auto put = [&](const char* k, const std::string& v) { params.set(k, val(v)); };
  using K = orvane::ErrorKind;
  switch (e.kind()) {
    case K::ItemNotFound:
    case K::ArchiveNotLoaded:
      put("id", e.text());
      break;
    case K::InvalidStatus:
      put("status", e.detail());
      put("type", e.text());
      break;
    case K::InvalidValue:
      put("field", e.text());
      put("detail", e.detail());
      break;
    case K::UnknownType:
      put("type", e.text());
      break;
    case K::Cycle:
    case K::Journal:
    case K::Order:
    case K::Sync:
    case K::RateLimited:
      put("detail", e.text());
      break;
    case K::OpenWork: {
      const orvane::OpenWork* w = e.work();
      auto join = [](const std::vector<orvane::OpenChild>& cs) {
        std::string out;
        for (const auto& c : cs) out += (out.empty() ? "" : ", ") + (c.short_id.empty() ? c.id : c.short_id);
        return out;
      };
      put("boxes", w ? std::to_string(w->open_boxes) : "0");
      put("children", w ? join(w->open_children) : "");
      put("blockers", w ? join(w->blockers) : "");
      put("blocking", w && w->blocking ? "true" : "false");
      break;
    }
    case K::CodeChild:
      put("parent", e.detail());
      put("child", e.text());
      break;
    case K::FlagNotRemoved:
      put("flag", e.text());
      put("removal", e.removal().value_or(""));
      break;
    case K::NextOccurrenceTouched:
      put("next", e.text());
      break;
  }
  err.set("code", val(std::string(e.code())));
  err.set("params", params);
  return err;
}

// A failure of the binding itself: a plain Error, no code.
[[noreturn]] inline void throw_plain(const std::string& message) { val::global("Error").new_(val(message)).throw_(); }
[[noreturn]] inline void throw_core(const orvane::Error& e) { error_value(e).throw_(); }

template <class T>
T take(orvane::Result<T> r) {
  if (!r.ok()) throw_core(r.error());
  return std::move(r).value();
}
inline void check(orvane::Result<void> r) {
  if (!r.ok()) throw_core(r.error());
}


}  // namespace orvane::wasm
