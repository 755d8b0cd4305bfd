// The page's side of a stepping class: the class holds a core reader
// (`reader`, with next_request(access), feed(answer) and result()); the
// page asks for the next request with the provider's tokens and feeds back
// the answer. Only result() differs from one class to the next.
#pragma once

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <string>

#include "base/http.h"
#include "base/json_read.h"
#include "cloud/cloud_api.h"
#include "thrown.h"

namespace orvane::wasm {

// The access token of the provider's tokens as JSON.
inline std::string access_of(const std::string& tokens_text) {
  auto tokens = orvane::json::read_text<orvane::cloud::Tokens>(tokens_text);
  if (!tokens.ok()) throw_plain(tokens.error().message);
  return tokens->access;
}

inline orvane::HttpResponse answer_of(int status, const std::string& body) {
  return orvane::HttpResponse::text(static_cast<std::uint16_t>(status), body);
}

template <class T>
emscripten::val step_request(T& self, std::string tokens) {
  const auto request = self.reader.next_request(access_of(tokens));
  return request ? emscripten::val(request->to_json()) : emscripten::val::undefined();
}

template <class T>
void step_feed(T& self, int status, std::string body) {
  check(self.reader.feed(answer_of(status, body)));
}

// The class bound under `name` with its constructor's arguments and the
// three steps.
template <class T, class... Args>
void bind_stepping(const char* name) {
  emscripten::class_<T>(name)
      .template constructor<Args...>()
      .function("next_request", &step_request<T>)
      .function("feed", &step_feed<T>)
      .function("result", &T::result);
}

}  // namespace orvane::wasm
