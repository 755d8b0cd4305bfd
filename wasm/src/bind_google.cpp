// The binding's Google sign-in functions: the scopes, the desktop's
// loopback redirect and authorization address, the code of a redirect and
// the tokens of a browser consent. No store needed.
#include <emscripten/bind.h>
#include <emscripten/html5.h>

#include <cmath>
#include <string>

#include "cloud/google_sign_in.h"
#include "settings.h"
#include "thrown.h"

namespace {

namespace google = orvane::cloud::google;
using orvane::wasm::take;
using orvane::wasm::throw_plain;

std::string google_scope() { return std::string(google::kCalendarScope); }
std::string google_drive_scope() { return std::string(google::kDriveScope); }
std::string google_tasks_scope() { return std::string(google::kTasksScope); }

std::string google_loopback_redirect(int port) {
  // Ports 1 to 65535 pass; 0 and 65536 throw before an address is built.
  if (port < 1 || port > 65535) throw_plain("not a port: " + std::to_string(port));
  return google::loopback_redirect(port);
}

std::string google_desktop_authorization_url(std::string scope, std::string verifier, std::string redirect,
                                             std::string state) {
  // Only the client id is filled in, from a build-time setting; the other fields keep their
  // defaults.
  orvane::cloud::GoogleSettings s;
  s.client_id = ORVANE_GOOGLE_CLIENT_ID_DESKTOP;
  return take(google::authorization_url(s, scope, verifier, redirect, state));
}

std::string google_code_from_redirect(std::string redirect, std::string state) {
  // The result holds either a refusal or the code. The refusal must be ruled out first, since
  // std::get throws when the variant holds something else.
  auto got = google::code_from_redirect(redirect, state);
  if (auto* refusal = std::get_if<google::RedirectRefusal>(&got)) throw_plain(refusal->text);
  return std::get<std::string>(got);
}

std::string google_access_tokens(std::string access, double lifetime_s) {
  // JavaScript numbers arrive as doubles. 3600 passes and 3599.5 throws. Infinity equals its own
  // truncation, so the finite test is needed to keep it from the integer cast below. Zero and
  // negative whole numbers pass this check.
  if (!std::isfinite(lifetime_s) || lifetime_s != std::trunc(lifetime_s)) throw_plain("a token lifetime is whole seconds");
  // The clock gives milliseconds since the epoch, while the lifetime is in seconds.
  const auto now = static_cast<std::int64_t>(std::trunc(emscripten_date_now()));
  return take(google::access_only_tokens(access, static_cast<std::int64_t>(lifetime_s), now)).to_json();
}

}  // namespace

// The quoted names are what JavaScript calls, so renaming one breaks its callers even though the
// C++ still builds.
EMSCRIPTEN_BINDINGS(orvane_google) {
  emscripten::function("google_scope", &google_scope);
  emscripten::function("google_drive_scope", &google_drive_scope);
  emscripten::function("google_tasks_scope", &google_tasks_scope);
  emscripten::function("google_loopback_redirect", &google_loopback_redirect);
  emscripten::function("google_desktop_authorization_url", &google_desktop_authorization_url);
  emscripten::function("google_code_from_redirect", &google_code_from_redirect);
  emscripten::function("google_access_tokens", &google_access_tokens);
}
