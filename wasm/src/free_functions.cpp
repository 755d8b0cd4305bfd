// The binding's free functions: request/answer pairs of the sign-ins and
// data of the module, no store needed.
#include <emscripten/bind.h>
#include <emscripten/html5.h>

#include <cmath>
#include <optional>
#include <string>

#include "base/http.h"
#include "base/json.h"
#include "base/json_read.h"
#include "cloud/cloud_api.h"
#include "cloud/sign_in.h"
#include "mirror/mirror.h"
#include "model/changelog.h"
#include "store/serving/queues.h"
#include "settings.h"
#include "thrown.h"

namespace {

using emscripten::val;
using orvane::wasm::take;
using orvane::wasm::throw_plain;

std::int64_t now_ms() { return static_cast<std::int64_t>(std::trunc(emscripten_date_now())); }

std::optional<std::string> empty_none(const std::string& s) {
  return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

orvane::HttpResponse answer_of(int status, const std::string& body) {
  return orvane::HttpResponse::text(static_cast<std::uint16_t>(status), body);
}

std::string changelog_releases_up_to(std::string document, std::string version) {
  orvane::json::Value out = orvane::json::Value::array();
  for (const auto& r : take(orvane::changelog::parse_file(document, version))) out.push_back(r.to_json());
  return orvane::json::write(out);
}

std::string dropbox_app_key() { return ORVANE_DROPBOX_APP_KEY; }
std::string google_client_id_web() { return ORVANE_GOOGLE_CLIENT_ID_WEB; }
std::string google_client_id_desktop() { return ORVANE_GOOGLE_CLIENT_ID_DESKTOP; }

std::string dropbox_exchange_request(std::string code, std::string verifier, std::string redirect) {
  orvane::cloud::DropboxSettings s;
  s.app_key = ORVANE_DROPBOX_APP_KEY;
  return take(orvane::cloud::dropbox::exchange_request(s, code, verifier, empty_none(redirect))).to_json();
}
std::string dropbox_authorization_url(std::string verifier, std::string redirect, std::string state) {
  orvane::cloud::DropboxSettings s;
  s.app_key = ORVANE_DROPBOX_APP_KEY;
  return take(orvane::cloud::dropbox::authorization_url(s, verifier, redirect, state));
}
std::string dropbox_parse_tokens(int status, std::string body) {
  return take(orvane::cloud::dropbox::parse_tokens(answer_of(status, body), now_ms(), std::nullopt)).to_json();
}
// The desktop adds the client's secret itself.
std::string google_desktop_exchange_request(std::string code, std::string verifier, std::string redirect) {
  orvane::cloud::GoogleSettings s;
  s.client_id = ORVANE_GOOGLE_CLIENT_ID_DESKTOP;
  return take(orvane::cloud::google::exchange_request(s, code, verifier, redirect)).to_json();
}
std::string google_parse_tokens(int status, std::string body) {
  return take(orvane::cloud::google::parse_tokens(answer_of(status, body), now_ms(), std::nullopt)).to_json();
}

std::string mirror_parse_transcript(std::string text) {
  orvane::json::Value out = orvane::json::Value::array();
  for (const auto& m : orvane::mirror::parse_transcript(text)) out.push_back(m.to_json());
  return orvane::json::write(out);
}

std::string queue_presets() {
  orvane::json::Value out = orvane::json::Value::array();
  for (const auto& p : orvane::queues::queue_presets()) {
    orvane::json::Value v = orvane::json::Value::object();
    v["name"] = std::string(p.name);
    v["text"] = p.text;
    v["former"] = p.former;
    out.push_back(std::move(v));
  }
  return orvane::json::write(out);
}

}  // namespace

EMSCRIPTEN_BINDINGS(orvane_free) {
  emscripten::function("changelog_releases_up_to", &changelog_releases_up_to);
  emscripten::function("dropbox_app_key", &dropbox_app_key);
  emscripten::function("dropbox_exchange_request", &dropbox_exchange_request);
  emscripten::function("dropbox_authorization_url", &dropbox_authorization_url);
  emscripten::function("dropbox_parse_tokens", &dropbox_parse_tokens);
  emscripten::function("google_client_id_web", &google_client_id_web);
  emscripten::function("google_client_id_desktop", &google_client_id_desktop);
  emscripten::function("google_desktop_exchange_request", &google_desktop_exchange_request);
  emscripten::function("google_parse_tokens", &google_parse_tokens);
  emscripten::function("mirror_parse_transcript", &mirror_parse_transcript);
  emscripten::function("queue_presets", &queue_presets);
}
