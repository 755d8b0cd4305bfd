// Google's sign-in pieces: the desktop's authorization address, the code a
// redirect carries (or why none), and a browser consent's tokens.
#include <gtest/gtest.h>

#include "base/form.h"
#include "cloud/google_sign_in.h"
#include "support/ok.h"

namespace orvane::cloud::google {
namespace {

// Checks the pieces of Google's sign-in that need no network: building the authorization address,
// reading the redirect that comes back, and wrapping the tokens of a browser consent. The verifier
// and the state tie the first two together: the address carries the verifier's challenge and the
// state, and a redirect counts only if it brings the same state back. The verifier has 64
// characters, within the 43 to 128 that PKCE allows.
const std::string kVerifier(64, 'v');

TEST(GoogleSignIn, AuthorizationAddressPerScope) {
  GoogleSettings s;
  s.client_id = "123456789012-abc.apps.example";
  struct Case {
    std::string_view scope;
    std::string prompt;
  };
  // Only the calendar scope also asks the person to choose an account. All three ask for consent,
  // which Google needs to hand out a refresh token again.
  for (const Case& c : {Case{kCalendarScope, "select_account consent"}, Case{kDriveScope, "consent"},
                        Case{kTasksScope, "consent"}}) {
    auto url = authorization_url(s, c.scope, kVerifier, loopback_redirect(4711), "S1");
    ASSERT_OK(url);
    const std::string prefix = "https://accounts.google.com/o/oauth2/v2/auth?";
    ASSERT_EQ(url.value().substr(0, prefix.size()), prefix);
    auto q = parse_form(url.value().substr(prefix.size()));
    // The count catches a parameter too many, which the single lookups below would miss.
    EXPECT_EQ(q.size(), 9u);
    EXPECT_EQ(q["client_id"], s.client_id);
    EXPECT_EQ(q["redirect_uri"], "http://127.0.0.1:4711/");
    EXPECT_EQ(q["response_type"], "code");
    EXPECT_EQ(q["scope"], c.scope);
    // The address carries the challenge derived from the verifier, not the verifier, which stays
    // with the app until the code is exchanged.
    EXPECT_EQ(q["code_challenge"], pkce_challenge(kVerifier));
    EXPECT_EQ(q["code_challenge_method"], "S256");
    EXPECT_EQ(q["access_type"], "offline");
    EXPECT_EQ(q["prompt"], c.prompt);
    EXPECT_EQ(q["state"], "S1");
  }
  EXPECT_FALSE(authorization_url(s, kDriveScope, "short", "http://127.0.0.1:1/", "S").ok());
}

TEST(GoogleSignIn, CodeOfARedirect) {
  struct Case {
    std::string redirect;
    std::string code;  // empty: refused
    std::string refusal;
    // True only when Google itself refused under the right state, false when the redirect was not
    // usable.
    bool google;
  };
  // The first code shows form decoding: %2F becomes a slash and + a space. The second is a bare
  // query as a person might paste it, with blanks around it and a fragment to drop.
  const Case cases[] = {
      {"http://127.0.0.1:9/?state=S&code=4%2F0Ab+c", "4/0Ab c", "", false},
      {"  state=S&code=x#frag  ", "x", "", false},
      {"http://127.0.0.1:9/?state=T&code=x", "", "Google: state mismatch", false},
      {"http://127.0.0.1:9/?code=x", "", "Google: state mismatch", false},
      {"http://127.0.0.1:9/?state=S&error=access_denied", "", "Google: access_denied", true},
      // An error under another state is not Google's answer to this sign-in.
      {"http://127.0.0.1:9/?state=T&error=access_denied", "", "Google: state mismatch", false},
      {"http://127.0.0.1:9/?state=S&code=", "", "Google: no code in the redirect", false},
      {"http://127.0.0.1:9/favicon.ico", "", "Google: state mismatch", false},
  };
  for (const Case& c : cases) {
    auto got = code_from_redirect(c.redirect, "S");
    if (!c.code.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.redirect;
      EXPECT_EQ(std::get<std::string>(got), c.code);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<RedirectRefusal>(got)) << c.redirect;
    EXPECT_EQ(std::get<RedirectRefusal>(got).text, c.refusal) << c.redirect;
    EXPECT_EQ(std::get<RedirectRefusal>(got).google, c.google) << c.redirect;
  }
}

TEST(GoogleSignIn, BrowserConsentTokens) {
  auto t = access_only_tokens("ya29.x", 3599, 1000);
  ASSERT_OK(t);
  // Lifetimes are in seconds and times in milliseconds: 1000 + 3599 x 1000 = 3600000. Such a
  // consent has no refresh token, so that member is empty.
  EXPECT_EQ(t.value().to_json(), R"({"access":"ya29.x","expires_at":3600000,"refresh":"","account":null})");
  // Blank tokens and lifetimes of zero or less are refused, and so is 86401, one second over a
  // day.
  for (auto [access, lifetime] : {std::pair{"", 3600}, {"  ", 3600}, {"a", 0}, {"a", -5}, {"a", 86401}})
    EXPECT_FALSE(access_only_tokens(access, lifetime, 0).ok()) << access << " " << lifetime;
}

}  // namespace
}  // namespace orvane::cloud::google
