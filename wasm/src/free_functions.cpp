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
#include "embedded_notes.h"
#include "log/short_id.h"
#include "model/changelog.h"
#include "model/release_marker.h"
#include "model/update_state.h"
#include "stepping.h"
#include "model/github_device.h"
#include "store/serving/queues.h"
#include "settings.h"
#include "thrown.h"

namespace {

using emscripten::val;
using orvane::wasm::take;
using orvane::wasm::answer_of;
using orvane::wasm::throw_plain;

// Gives the page stateless helpers that need no store: sign-in requests built as text, the
// service's answers parsed back into JSON, and small reads of the changelog, transcripts and queue
// presets. The page sends each request itself and passes the status and body to the matching parse
// function. Nothing is kept between calls, so the page must carry the verifier, state and device
// code from one step to the next. This clock, cut to whole milliseconds, stamps the parsed
// answers.
std::int64_t now_ms() { return static_cast<std::int64_t>(std::trunc(emscripten_date_now())); }

// The page passes plain strings, so "" stands for a value not given; any other text, even a single
// space, is kept as it is.
std::optional<std::string> empty_none(const std::string& s) {
  return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

// Entries keep the order releases_up_to gives them, and an empty result is written as [].
std::string changelog_releases_up_to(std::string document, std::string version) {
  orvane::json::Value out = orvane::json::Value::array();
  for (const auto& r : take(orvane::changelog::releases_up_to(document, version))) out.push_back(r.to_json());
  return orvane::json::write(out);
}

// The product's own notes, built in; the shells document on the update host.
std::string changelog_embedded() { return kEmbeddedNotes; }
std::string changelog_shells_url() { return std::string(ORVANE_UPDATE_HOST) + "/updates/shells.json"; }
// Works only from the three texts passed in and fetches nothing; the page has to load the document
// first.
std::string changelog_update_state(std::string version, std::string document, std::string shell) {
  return std::string(orvane::changelog::update_state(version, document, shell));
}

std::string dropbox_app_key() { return ORVANE_DROPBOX_APP_KEY; }
std::string google_client_id_web() { return ORVANE_GOOGLE_CLIENT_ID_WEB; }
std::string google_client_id_desktop() { return ORVANE_GOOGLE_CLIENT_ID_DESKTOP; }

// The verifier must be the one given to dropbox_authorization_url for this sign-in, because
// Dropbox checks it against the challenge sent there.
std::string dropbox_exchange_request(std::string code, std::string verifier, std::string redirect) {
  orvane::cloud::DropboxSettings s;
  s.app_key = ORVANE_DROPBOX_APP_KEY;
  // An empty redirect is passed on as none, not as an empty address. If the authorization used a
  // redirect, the same one has to be given here, as OAuth requires the two to match.
  return take(orvane::cloud::dropbox::exchange_request(s, code, verifier, empty_none(redirect))).to_json();
}
// Here the redirect goes through as given, even when empty. The state comes back with the
// redirect, and it is for the page to compare it with the one it sent.
std::string dropbox_authorization_url(std::string verifier, std::string redirect, std::string state) {
  orvane::cloud::DropboxSettings s;
  s.app_key = ORVANE_DROPBOX_APP_KEY;
  return take(orvane::cloud::dropbox::authorization_url(s, verifier, redirect, state));
}
// Call this as soon as the answer arrives: the time is read here, not when the request was sent,
// and token lifetimes are given in seconds from the answer.
std::string dropbox_parse_tokens(int status, std::string body) {
  return take(orvane::cloud::dropbox::parse_tokens(answer_of(status, body), now_ms(), std::nullopt)).to_json();
}
// The desktop adds the client's secret itself.
std::string google_desktop_exchange_request(std::string code, std::string verifier, std::string redirect) {
  orvane::cloud::GoogleSettings s;
  s.client_id = ORVANE_GOOGLE_CLIENT_ID_DESKTOP;
  return take(orvane::cloud::google::exchange_request(s, code, verifier, redirect)).to_json();
}
// Takes no client id, so one function reads the answer whichever Google client asked.
std::string google_parse_tokens(int status, std::string body) {
  return take(orvane::cloud::google::parse_tokens(answer_of(status, body), now_ms(), std::nullopt)).to_json();
}

// GitHub's device sign-in; the relay origin is empty in the desktop window.
std::string github_client_id() { return ORVANE_GITHUB_CLIENT_ID; }
// First step of the device sign-in. The answer goes to github_parse_device_code, whose device code
// is then used in github_poll_request until github_parse_poll reports an outcome. The same origin
// belongs in both requests.
std::string github_device_code_request(std::string origin) {
  return orvane::github::device_code_request(ORVANE_GITHUB_CLIENT_ID, origin).to_json();
}
// Here to_json gives a JSON value that still has to be written as text, while on a request it
// already gives the text. GitHub's parsers also take status and body directly, without answer_of.
std::string github_parse_device_code(int status, std::string body) {
  return orvane::json::write(take(orvane::github::parse_device_code(status, body, now_ms())).to_json());
}
// Builds a single poll and does no waiting; the page keeps the interval GitHub asked for between
// polls.
std::string github_poll_request(std::string device_code, std::string origin) {
  return orvane::github::poll_request(ORVANE_GITHUB_CLIENT_ID, device_code, origin).to_json();
}
std::string github_parse_poll(int status, std::string body) {
  return orvane::json::write(take(orvane::github::parse_poll(status, body, now_ms())).to_json());
}
// Expects the whole tokens object as JSON, not a bare access token, and uses only its access part.
// Text that cannot be read as tokens throws before a request is built.
std::string github_user_request(std::string tokens_text) {
  auto tokens = orvane::json::read_text<orvane::cloud::Tokens>(tokens_text);
  if (!tokens.ok()) orvane::wasm::throw_plain(tokens.error().message);
  return orvane::github::user_request(tokens.value().access).to_json();
}
// Returns the parsed text as it is, not wrapped in JSON as the other GitHub answers are.
std::string github_parse_user(int status, std::string body) { return take(orvane::github::parse_user(status, body)); }

std::string mirror_parse_transcript(std::string text) {
  orvane::json::Value out = orvane::json::Value::array();
  for (const auto& m : orvane::mirror::parse_transcript(text)) out.push_back(m.to_json());
  return orvane::json::write(out);
}

// A lock token's short code, as the item's lock record shows it: the page
// names an older lock by it, never by its token.
std::string lock_code(std::string token) { return orvane::short_id::min_code(token); }

// What people see of a release's description, as a JSON text.
std::string release_description_shown(std::string description) {
  // Written as a JSON value, so the page must parse the result before showing it; quotes and line
  // breaks arrive escaped.
  return orvane::json::write(orvane::json::Value(orvane::release::release_description_shown(description)));
}

// Each preset becomes an object with name, text and former, in the order the presets are listed.
// The name is copied into a string of its own before it goes into the JSON value.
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

// The quoted names are what the page calls, so a C++ function can be renamed freely but its string
// cannot without changing the page. The block's own name must differ from that of every other
// bindings block linked into the module.
EMSCRIPTEN_BINDINGS(orvane_free) {
  emscripten::function("changelog_releases_up_to", &changelog_releases_up_to);
  emscripten::function("changelog_embedded", &changelog_embedded);
  emscripten::function("changelog_shells_url", &changelog_shells_url);
  emscripten::function("changelog_update_state", &changelog_update_state);
  emscripten::function("dropbox_app_key", &dropbox_app_key);
  emscripten::function("dropbox_exchange_request", &dropbox_exchange_request);
  emscripten::function("dropbox_authorization_url", &dropbox_authorization_url);
  emscripten::function("dropbox_parse_tokens", &dropbox_parse_tokens);
  emscripten::function("google_client_id_web", &google_client_id_web);
  emscripten::function("google_client_id_desktop", &google_client_id_desktop);
  emscripten::function("google_desktop_exchange_request", &google_desktop_exchange_request);
  emscripten::function("google_parse_tokens", &google_parse_tokens);
  emscripten::function("mirror_parse_transcript", &mirror_parse_transcript);
  emscripten::function("release_description_shown", &release_description_shown);
  emscripten::function("github_client_id", &github_client_id);
  emscripten::function("github_device_code_request", &github_device_code_request);
  emscripten::function("github_parse_device_code", &github_parse_device_code);
  emscripten::function("github_poll_request", &github_poll_request);
  emscripten::function("github_parse_poll", &github_parse_poll);
  emscripten::function("github_user_request", &github_user_request);
  emscripten::function("github_parse_user", &github_parse_user);
  emscripten::function("lock_code", &lock_code);
  emscripten::function("queue_presets", &queue_presets);
}
