// The Google Calendar reading's token rules: a token about to end renewed
// first when it can be, once more on a 401, else the person approves again.
#include <gtest/gtest.h>

#include "store/time/google_calendar.h"
#include "support/ok.h"

namespace orvane::google {
namespace {

constexpr std::int64_t kNow = 1'800'000'000'000;

cloud::Tokens tokens(std::int64_t expires_at, std::string refresh) {
  return cloud::Tokens{"old", expires_at, std::move(refresh), std::string("ana@example.org")};
}

std::string next_url(GoogleSync& g) {
  auto r = g.next_request();
  if (!r.ok() || !r.value()) return r.ok() ? "none" : r.error().message();
  return r.value()->method + " " + r.value()->url;
}

TEST(GoogleCalendar, RenewsAnEndingTokenThenReads) {
  GoogleSync g({}, tokens(kNow + 30'000, "r1"), kNow, kNow + 1000, kNow);
  EXPECT_EQ(next_url(g), "POST https://oauth2.googleapis.com/token");
  ASSERT_OK(g.receive(200, R"({"access_token":"new","expires_in":3600})", kNow));
  EXPECT_EQ(g.tokens().access, "new");
  EXPECT_EQ(g.tokens().refresh, "r1");
  EXPECT_EQ(g.tokens().account, "ana@example.org");
  EXPECT_EQ(next_url(g), "GET https://www.googleapis.com/calendar/v3/users/me/calendarList?maxResults=250");
  // A token just renewed that Google refuses is not renewed again.
  auto refused = g.receive(401, "{}", kNow);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("Google Calendar: access expired, approve again"), std::string::npos);
  EXPECT_EQ(next_url(g), "none");

  // A token that looked good but Google refuses is renewed once, then read with.
  GoogleSync h({}, tokens(kNow + 3'600'000, "r1"), kNow, kNow + 1000, kNow);
  EXPECT_EQ(next_url(h), "GET https://www.googleapis.com/calendar/v3/users/me/calendarList?maxResults=250");
  ASSERT_OK(h.receive(401, "{}", kNow));
  EXPECT_EQ(next_url(h), "POST https://oauth2.googleapis.com/token");
  ASSERT_OK(h.receive(200, R"({"access_token":"newer"})", kNow));
  EXPECT_EQ(next_url(h), "GET https://www.googleapis.com/calendar/v3/users/me/calendarList?maxResults=250");
  ASSERT_OK(h.receive(200, R"({"items":[{"id":"ana@example.org","primary":true}]})", kNow));
  ASSERT_OK(h.receive(200, R"({"items":[]})", kNow));
  EXPECT_TRUE(h.done());
  EXPECT_EQ(h.tokens().access, "newer");
}

TEST(GoogleCalendar, RefusalsAndAnAccountWithoutCalendars) {
  struct Case {
    cloud::Tokens tokens;
    std::uint16_t status;
    std::string body;
    std::string refusal;  // empty: the reading ends well
  };
  const Case cases[] = {
      {tokens(kNow + 3'600'000, ""), 401, "{}", "approve again"},
      {tokens(kNow + 3'600'000, ""), 500, "{}", "Google Calendar: HTTP 500"},
      {tokens(kNow + 3'600'000, ""), 200, "<html>", "not a JSON object"},
      {tokens(kNow + 3'600'000, ""), 200, R"({"items":{}})", "a calendar list without items"},
      {tokens(kNow + 3'600'000, ""), 200, R"({"items":[]})", ""},
  };
  for (const Case& c : cases) {
    GoogleSync g({}, c.tokens, kNow, kNow + 1000, kNow);
    ASSERT_OK(g.next_request());
    auto got = g.receive(c.status, c.body, kNow);
    if (c.refusal.empty()) {
      ASSERT_OK(got);
      EXPECT_TRUE(g.done());
      EXPECT_EQ(g.reading().account, "ana@example.org");
      EXPECT_EQ(next_url(g), "none");
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.body;
    EXPECT_NE(got.error().message().find(c.refusal), std::string::npos) << got.error().message();
  }
  // A refused renewal ends the reading; Google's answer is not repeated.
  GoogleSync renewing({}, tokens(kNow, "r1"), kNow, kNow + 1000, kNow);
  ASSERT_OK(renewing.next_request());
  auto no = renewing.receive(400, R"({"error":"invalid_grant","error_description":"secret-ish"})", kNow);
  ASSERT_FALSE(no.ok());
  EXPECT_EQ(no.error().message().find("secret-ish"), std::string::npos) << no.error().message();
  EXPECT_NE(no.error().message().find("approve again (HTTP 400)"), std::string::npos) << no.error().message();
  EXPECT_TRUE(renewing.done());
  // A browser token that ran out is never sent.
  GoogleSync ended({}, tokens(kNow + 59'000, ""), kNow, kNow + 1000, kNow);
  EXPECT_NE(next_url(ended).find("access expired, approve again"), std::string::npos);
}

}  // namespace
}  // namespace orvane::google
