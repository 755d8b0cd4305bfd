// GitHub's device sign-in: the forms, the relay of a browser page, and the
// readings of GitHub's answers.
#include <gtest/gtest.h>

#include "model/github_device.h"
#include "support/ok.h"

using namespace orvane;
using namespace orvane::github;

TEST(GithubDevice, FormsGoToGithubOrThroughThePagesRelay) {
  const HttpRequest direct = device_code_request("Iv1.abc", "");
  EXPECT_EQ(direct.method, "POST");
  EXPECT_EQ(direct.url, "https://github.com/login/device/code");
  EXPECT_EQ(direct.body, "client_id=Iv1.abc");
  // The base's closing slash must not be doubled in the address. In the form, a space becomes %20
  // and a colon %3A.
  const HttpRequest relayed = poll_request("Iv1.abc", "dc 1", "https://app.example/");
  EXPECT_EQ(relayed.url, "https://app.example/github/login/oauth/access_token");
  EXPECT_EQ(relayed.body,
            "client_id=Iv1.abc&device_code=dc%201&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
  // An api.github.com address keeps its host even when a relay is given.
  EXPECT_EQ(via_relay("https://api.github.com/login/x", "https://app.example"), "https://api.github.com/login/x");
  EXPECT_EQ(user_request("t").url, "https://api.github.com/user");
}

TEST(GithubDevice, AnswersRead) {
  auto code = parse_device_code(200, R"({"device_code":"d","user_code":"AB-12","verification_uri":"https://github.com/login/device","expires_in":900})", 1000);
  ASSERT_OK(code);
  // The answer names no interval, so five seconds are assumed between polls.
  EXPECT_EQ(code.value().interval_s, 5);
  // The lifetime is in seconds and the clock in milliseconds: 1000 + 900 * 1000.
  EXPECT_EQ(code.value().expires_at, 901000);
  EXPECT_FALSE(parse_device_code(200, R"({"user_code":"x"})", 0).ok());
  EXPECT_FALSE(parse_device_code(200, "not json", 0).ok());

  struct Case {
    const char* body;
    const char* state;
  };
  // These errors come with status 200 and are states of a sign-in, not failures, so the caller can
  // tell waiting from an ending.
  for (const Case& c : {Case{R"({"error":"authorization_pending"})", "pending"},
                        Case{R"({"error":"slow_down"})", "slow_down"},
                        Case{R"({"error":"expired_token"})", "expired"},
                        Case{R"({"error":"access_denied"})", "denied"}}) {
    auto p = parse_poll(200, c.body, 0);
    ASSERT_OK(p);
    EXPECT_EQ(p.value().state, c.state) << c.body;
    // The interval stays unset unless the answer carries one, as in the slow_down below.
    EXPECT_FALSE(p.value().interval_s) << c.body;
  }
  EXPECT_EQ(parse_poll(200, R"({"error":"slow_down","interval":15})", 0).value().interval_s, 15);
  // An error outside the known four is a failure, not a state.
  EXPECT_FALSE(parse_poll(200, R"({"error":"unsupported_grant_type"})", 0).ok());
  auto done = parse_poll(200, R"({"access_token":"gho_x","token_type":"bearer"})", 0);
  ASSERT_OK(done);
  // The answer gives no lifetime, yet expires_at still holds a number, 2^53 - 1, the largest up to
  // which a double keeps every integer exact.
  EXPECT_EQ(done.value().to_json()["tokens"].dump(),
            R"({"access":"gho_x","account":null,"expires_at":9007199254740991,"refresh":""})");
  EXPECT_EQ(parse_user(200, R"({"login":"ana"})").value(), "ana");
  // A 401 gets a fixed text of its own instead of the status and GitHub's message.
  EXPECT_EQ(parse_user(401, "{}").error().message(), "sync: github_unauthorized");
}
