// Google's sign-in for the web interface and the runner: the scopes, the
// loopback redirect, the desktop's authorization address, the code a
// redirect carries, and the tokens of a browser consent (no refresh).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "cloud/cloud_api.h"
#include "cloud/sign_in.h"

namespace orvane::cloud::google {

inline constexpr std::string_view kCalendarScope = "https://www.googleapis.com/auth/calendar.readonly";
inline constexpr std::string_view kDriveScope = "https://www.googleapis.com/auth/drive.appdata";
inline constexpr std::string_view kTasksScope = "https://www.googleapis.com/auth/tasks";

// "http://127.0.0.1:<port>/"
std::string loopback_redirect(int port);

// The authorization address of a sign-in with PKCE and offline access;
// the calendars also let the person choose the account. A verifier outside
// the rule is refused.
Result<std::string> authorization_url(const GoogleSettings& s, std::string_view scope, std::string_view verifier,
                                      std::string_view redirect, std::string_view state);

// Why a redirect gives no code: `google` when Google itself reported an
// error under the expected state (the sign-in ends), else the address is
// simply not the awaited redirect.
struct RedirectRefusal {
  std::string text;  // "Google: ..."
  bool google = false;
};
// The code of a redirect address (or its bare query), or why not.
std::variant<std::string, RedirectRefusal> code_from_redirect(std::string_view redirect, std::string_view state);

// The tokens of an access token that lives `lifetime_s` seconds from now;
// an empty token or a lifetime outside 1 s to a day is refused.
Result<Tokens> access_only_tokens(std::string_view access, std::int64_t lifetime_s, std::int64_t now);

}  // namespace orvane::cloud::google
