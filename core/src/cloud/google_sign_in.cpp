/*
 * Builds the address that starts a Google sign-in and reads what comes back from it, with no
 * network access of its own. The state given to authorization_url must be kept and passed to
 * code_from_redirect, which compares the two before it yields a code. Access tokens that arrive
 * without a refresh token take a separate way, through access_only_tokens.
 */
#include "cloud/google_sign_in.h"

#include <optional>

#include "base/form.h"
#include "base/text.h"

namespace orvane::cloud::google {

std::string loopback_redirect(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

Result<std::string> authorization_url(const GoogleSettings& s, std::string_view scope, std::string_view verifier,
                                      std::string_view redirect, std::string_view state) {
  // A refused verifier returns its error from here, before any address is built. The same verifier
  // is needed again when the code is exchanged, since only its S256 challenge goes into the
  // address.
  ORV_ASSIGN(std::string challenge, checked_challenge(verifier));
  const bool calendars = scope == kCalendarScope;
  return s.auth_url + "?" +
         form({{"client_id", s.client_id},
               {"redirect_uri", std::string(redirect)},
               {"response_type", "code"},
               {"scope", std::string(scope)},
               {"code_challenge", challenge},
               {"code_challenge_method", "S256"},
               {"access_type", "offline"},
               {"prompt", calendars ? "select_account consent" : "consent"},
               {"state", std::string(state)}});
}

std::variant<std::string, RedirectRefusal> code_from_redirect(std::string_view redirect, std::string_view state) {
  std::string_view query = trim_white_space(redirect);
  if (auto q = query.find('?'); q != std::string_view::npos) query = query.substr(q + 1);
  if (auto h = query.find('#'); h != std::string_view::npos) query = query.substr(0, h);
  std::optional<std::string> got_state, code, error;
  std::size_t i = 0;
  // The "<=" admits one last empty part, for an empty query or a trailing "&"; it matches no name,
  // and i then moves past the end.
  while (i <= query.size()) {
    std::size_t amp = query.find('&', i);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view part = query.substr(i, amp - i);
    std::string_view name = part, value;
    if (auto eq = part.find('='); eq != std::string_view::npos) {
      name = part.substr(0, eq);
      value = part.substr(eq + 1);
    }
    // A repeated name overwrites the earlier value, so the last one counts. A bare "code" without
    // "=" has an empty value and is refused below.
    if (name == "state") got_state = decode_form_text(value);
    else if (name == "code") code = decode_form_text(value);
    else if (name == "error") error = decode_form_text(value);
    i = amp + 1;
  }
  const bool state_ok = got_state && *got_state == state;
  // Google's error ends the sign-in only under our state: any page could
  // send the browser to the listener with an error of its own.
  if (error && state_ok) return RedirectRefusal{"Google: " + *error, true};
  if (!state_ok) return RedirectRefusal{"Google: state mismatch", false};
  if (!code || code->empty()) return RedirectRefusal{"Google: no code in the redirect", false};
  return *code;
}

Result<Tokens> access_only_tokens(std::string_view access, std::int64_t lifetime_s, std::int64_t now) {
  constexpr std::int64_t kDay = 24 * 3600;
  if (trim_white_space(access).empty()) return Error::sync("access_token missing");
  // The lifetime is in seconds and now in milliseconds: 3,599 s adds 3,599,000. The bound of one
  // day also keeps that product small.
  if (lifetime_s < 1 || lifetime_s > kDay) return Error::sync("Google: a token lifetime of " + std::to_string(lifetime_s) + " s");
  Tokens t;
  t.access = std::string(access);
  t.expires_at = now + lifetime_s * 1000;
  return t;
}

}  // namespace orvane::cloud::google
