// Feature flags' records on the store and the flag service's requests and
// answers.
#include <gtest/gtest.h>

#include "model/posthog.h"
#include "store/caller_binding.h"
#include "store/delivery/feature_flags.h"
#include "store/items/status.h"
#include "support/test_store.h"
#include "store/reads.h"

namespace orvane {
namespace {

using testing::add_participant;
using testing::err;
using testing::J;
using testing::make;
using testing::put;
using testing::TestStore;

// The state must not be null: the first deletion then has something to clear and writes a second
// fact, which the deletion test counts on.
const char* kState = R"({"provider":"posthog","key":"checkout","id":"42","active":true,"audience":[]})";

// A feature in production whose flag-removal ticket a person delivered.
struct FlagWorld {
  TestStore t;
  Caller me;
  std::string f;
  FlagWorld() {
    add_participant(*t, "ana", "Ana", "human");
    me.set_author("ana");
    // This object ends with the constructor, so each test that writes as the same caller makes its
    // own.
    const Store::Acting acting = t->acting(me);
    f = make(*t, ItemType::Feature, "F");
    put(*t, f, {{"flag", json::Value("checkout")}});
    // The feature is walked through its statuses one at a time, up to production.
    for (const char* step : {"ready", "alpha", "beta", "production"}) EXPECT_OK(status::set_status(*t, f, step));
    // The flag_removal attribute holds the id of a separate item. It is dereferenced unchecked, so
    // it has to exist once the feature is in production.
    EXPECT_OK(status::set_status(*t, *reads::str_attr(*t, f, "flag_removal"), "done"));
    put(*t, f, {{"flag_state", J(kState)}});
  }
};

TEST(FeatureFlags, CreatedAndDeletedFlags) {
  FlagWorld w;
  const Store::Acting acting = w.t->acting(w.me);
  EXPECT_FALSE(feature_flags::flag_was_created(*w.t, w.f));
  EXPECT_EQ(err(feature_flags::record_flag_created(*w.t, w.f, "x", "42").error()),
            "invalid_value: invalid value for field “flag_created”: the feature's flag is not « x »");
  ASSERT_OK(feature_flags::record_flag_created(*w.t, w.f, "checkout", "42"));
  // Recording the same name and id again must succeed without adding a fact, so the log size is
  // taken between the two calls.
  const std::size_t once = w.t->log().size();
  ASSERT_OK(feature_flags::record_flag_created(*w.t, w.f, "checkout", "42"));
  EXPECT_EQ(w.t->log().size(), once);
  EXPECT_TRUE(feature_flags::flag_was_created(*w.t, w.f));
  const std::string task = make(*w.t, ItemType::Task, "T");
  EXPECT_EQ(err(feature_flags::record_flag_created(*w.t, task, "checkout", "1").error()),
            "invalid_value: invalid value for field “flag_created”: reserved for the feature type");

  // Deleted in production: the name and a null state in one batch, then done.
  const std::size_t before = w.t->log().size();
  auto moved = feature_flags::record_flag_deleted(*w.t, w.f, "checkout");
  ASSERT_TRUE(moved.ok()) << err(moved.error());
  EXPECT_TRUE(*moved);
  // Two facts are the minimum, since the move to done may add more after them.
  ASSERT_GE(w.t->log().size(), before + 2);
  // Log positions count from zero, so the size taken before the call is the index of the first
  // fact it wrote.
  const Fact& a = w.t->log().at(before);
  const Fact& b = w.t->log().at(before + 1);
  EXPECT_EQ(a.a + "=" + json::write(a.v.get()), R"(flag_deleted="checkout")");
  EXPECT_EQ(b.a + "=" + json::write(b.v.get()), "flag_state=null");
  // The batch must be set as well as equal, or two facts without any batch would pass.
  EXPECT_TRUE(a.bat && a.bat == b.bat);
  EXPECT_EQ(status::status_of(*w.t, w.f), "done");
  EXPECT_EQ(feature_flags::flag_state(*w.t, w.f), std::nullopt);
  // Again, the state already null: only the name, and no move.
  const std::size_t after = w.t->log().size();
  // False means the feature's status was not moved: it is already done.
  EXPECT_FALSE(*feature_flags::record_flag_deleted(*w.t, w.f, "checkout"));
  EXPECT_EQ(w.t->log().size(), after + 1);
}

TEST(FeatureFlags, RequestsCarriedOutPerTarget) {
  FlagWorld w;
  const Store::Acting acting = w.t->acting(w.me);
  ASSERT_OK(feature_flags::request_flag(*w.t, w.f, FlagRequest{true, std::nullopt}));
  const Fact* request = w.t->log().winner(w.f, "flag_request");
  ASSERT_NE(request, nullptr);
  const json::Value id = feature_flags::flag_request_id(*request);
  // The id is the request fact's device and sequence number joined by a colon, not its content.
  // Two equal requests therefore have different ids, and a target's record for the first does not
  // answer the second.
  EXPECT_EQ(id, json::Value(request->dev.str() + ":" + std::to_string(request->seq)));
  for (const char* target : {"A", "B"}) {
    // On the second turn A is already recorded as done, so this also shows that B stays pending on
    // its own.
    EXPECT_FALSE(feature_flags::flag_request_done(*w.t, w.f, target));
    ASSERT_OK(feature_flags::record_flag_request_done(*w.t, w.f, target, id, true));
    EXPECT_TRUE(feature_flags::flag_request_done(*w.t, w.f, target));
  }
  // A new request, even the same, makes every target pending again.
  ASSERT_OK(feature_flags::request_flag(*w.t, w.f, FlagRequest{true, std::nullopt}));
  EXPECT_FALSE(feature_flags::flag_request_done(*w.t, w.f, "A"));
  EXPECT_FALSE(feature_flags::flag_request_done(*w.t, w.f, "B"));
}

TEST(FeatureFlags, SharedFlagsOfOpenFeatures) {
  auto t = TestStore();
  t.item("p1", "project", {{"posthog_project", "7"}});
  t.item("p2", "project", {{"posthog_project", "7"}});
  t.item("p3", "project");
  auto feature = [&](std::string id, std::string project, std::string status) {
    // Membership is an attribute with the project's id in its name, such as project/p1 set to
    // true.
    t.item(id, "feature", {{"flag", "checkout"}, {"project/" + project, true}, {"status", status}});
  };
  feature("f-a", "p1", "beta");
  feature("f-b", "p1", "alpha");
  feature("f-c", "p2", "beta");   // another project, the same flag-service project
  feature("f-d", "p3", "beta");
  EXPECT_TRUE(feature_flags::flag_shared(*t, "f-a"));
  EXPECT_TRUE(feature_flags::flag_shared(*t, "f-c"));
  // The same flag name is not enough: p3 has no posthog_project and f-d is the only feature in it.
  EXPECT_FALSE(feature_flags::flag_shared(*t, "f-d"));
  put(*t, "f-b", {{"status", json::Value("done")}});
  put(*t, "f-c", {{"status", json::Value("cancel")}});
  // With f-b done and f-c cancelled, only f-d is still open with this flag name, and it lies in
  // another project, so f-a no longer shares.
  EXPECT_FALSE(feature_flags::flag_shared(*t, "f-a"));
}

TEST(PostHog, RequestsAndErrors) {
  // The host ends in two slashes and the path starts with one; the joined address must keep just
  // one.
  HttpRequest bare = posthog_request("GET", "https://ph.example//", "phx_k", "/api/projects/7/feature_flags/", std::nullopt);
  EXPECT_EQ(bare.url, "https://ph.example/api/projects/7/feature_flags/");
  EXPECT_EQ(bare.headers, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer phx_k"},
                                                                            {"Accept", "application/json"}}));
  EXPECT_TRUE(bare.body.empty());
  HttpRequest with = posthog_request("POST", "https://ph.example", "k", "/x", J(R"({"key":"checkout"})"));
  // Content-Type is the third header and comes only with a body; the request without one has two.
  ASSERT_EQ(with.headers.size(), 3u);
  EXPECT_EQ(with.headers.back(), (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
  EXPECT_EQ(with.body, R"({"key":"checkout"})");

  EXPECT_EQ(posthog_created_flag(HttpResponse::text(404, "")).error().message(),
            "sync: posthog_not_found: creating the flag: PostHog said 404");
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string message;
  };
  // The detail is quoted only when it is a string, so the number 3, an empty body and HTML add
  // nothing. Statuses 401 and 403 share one error kind, and 300 characters of detail are cut to
  // 200.
  for (const Case& c : std::vector<Case>{
           {403, R"({"detail":"nope"})", "sync: posthog_unauthorized: x: PostHog said 403 (nope)"},
           {401, "", "sync: posthog_unauthorized: x: PostHog said 401"},
           {429, R"({"detail":3})", "sync: posthog_rate_limited: x: PostHog said 429"},
           {500, "<html>", "sync: posthog_error: x: PostHog said 500"},
           {400, R"({"detail":")" + std::string(300, 'd') + R"("})",
            "sync: posthog_error: x: PostHog said 400 (" + std::string(200, 'd') + ")"},
       })
    EXPECT_EQ(posthog_error(HttpResponse::text(c.status, c.body), "x").message(), c.message) << c.status;
  // Characters, not bytes.
  std::string e;
  // Each é takes two bytes in UTF-8, so 300 of them are 600 bytes. The cut at 200 characters
  // leaves 400 bytes; counting bytes would leave only 100 characters.
  for (int i = 0; i < 300; ++i) e += "\xC3\xA9";
  EXPECT_EQ(posthog_error(HttpResponse::text(400, R"({"detail":")" + e + R"("})"), "x").message(),
            "sync: posthog_error: x: PostHog said 400 (" + e.substr(0, 400) + ")");
}

TEST(PostHog, FlagAnswersAndProjectReferences) {
  auto created = posthog_created_flag(HttpResponse::text(201, R"({"id":42,"key":"checkout","active":true,
      "filters":{"groups":[{"rollout_percentage":50}]}})"));
  ASSERT_TRUE(created.ok());
  // The numeric id 42 comes back as text.
  EXPECT_EQ(created->id, "42");
  EXPECT_TRUE(created->active);
  EXPECT_EQ(created->groups.size(), 1u);
  // Without "active" the flag counts as off, and without "filters" it has no groups. An empty key
  // is accepted, unlike an empty id.
  auto plain = posthog_flag_from_json(J(R"({"id":"a1","key":""})"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->active);
  EXPECT_TRUE(plain->groups.empty());
  // None of these is a flag: one marked deleted, an empty id, a missing id, a key that is not
  // text, and an array instead of an object.
  for (const char* none : {R"({"id":1,"key":"k","deleted":true})", R"({"id":"","key":"k"})", R"({"key":"k"})",
                           R"({"id":1,"key":2})", R"([1])"})
    EXPECT_EQ(posthog_flag_from_json(J(none)), std::nullopt) << none;
  // A success status is not enough; an answer without a usable flag is still an error.
  EXPECT_EQ(posthog_created_flag(HttpResponse::text(200, R"({"id":""})")).error().message(),
            "sync: posthog_error: creating the flag: no flag in the answer");
  EXPECT_TRUE(posthog_created_flag(HttpResponse::text(200, "{")).error().message().starts_with("sync: posthog_error: creating the flag: "));
  EXPECT_EQ(json_value_to_text(J("1.5")), std::optional<std::string>("1.5"));
  EXPECT_EQ(json_value_to_text(J("true")), std::nullopt);

  using Id = std::optional<std::string>;
  // A reference is either a bare number, trimmed of spaces, or an address with a number after a
  // project or projects segment. The first such segment wins, so project/1/project/2 gives 1, and
  // a query after the number is dropped. A 21-digit number is refused.
  const std::pair<const char*, Id> refs[] = {
      {" 12345 ", Id("12345")},
      {" https://x/project/12345/feature_flags ", Id("12345")},
      {"https://eu.posthog.com/projects/12345?tab=1", Id("12345")},
      {"https://x/a/project/1/project/2", Id("1")},
      {"https://x/project/", std::nullopt},
      {"https://x/project", std::nullopt},
      {"https://x", std::nullopt},
      {"https://x/settings/1", std::nullopt},
      {"123456789012345678901", std::nullopt},
      {"12a", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : refs) EXPECT_EQ(flags::posthog::normalize_project(text), want) << text;
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(PostHogFlagState, OneAudiencePerReleaseGroup) {
  auto groups = json::parse(R"([
    {"properties": [], "rollout_percentage": 33.6},
    {"properties": [{"key": "id", "type": "cohort", "value": 12}], "rollout_percentage": 150},
    {"properties": [{"key": "id", "type": "cohort", "value": "c9"}], "rollout_percentage": -4},
    {"properties": [{"key": "email", "type": "person", "value": ["a@x", "b@x"], "operator": "exact"}]},
    {"properties": [{"key": "distinct_id", "type": "person", "value": "u1"}], "rollout_percentage": null},
    {"properties": [{"key": "plan", "type": "person", "operator": "icontains"}, {"key": "country"}],
     "rollout_percentage": 50}])");
  // The iterators below need a parsed array, so a parse failure has to stop the test here.
  ASSERT_TRUE(groups.ok());
  PostHogFlag flag{"7", "k", std::vector<json::Value>(groups->begin(), groups->end()), true};
  // The last argument maps cohort ids to names. Only 12 is listed, so c9 appears under its own id.
  const FlagState st = posthog_flag_state_of(flag, "http://127.0.0.1:9/", "77", {{"12", "Beta"}});
  EXPECT_EQ(st.provider, "posthog");
  EXPECT_EQ(st.url, "http://127.0.0.1:9/project/77/feature_flags/7");
  // Audiences keep the order of the groups. Percentages are rounded and held within 0 to 100: 33.6
  // gives 34, 150 gives 100 and -4 gives 0, while a missing or null one means 100. A list of two
  // emails counts as 2 users and a single value as 1. Several properties become one rule joined by
  // "and", where a missing operator reads as exact.
  EXPECT_EQ(st.audience, (std::vector<FlagAudience>{
                             {FlagAudience::Everyone{34}},
                             {FlagAudience::Group{"12", "Beta", 100}},
                             {FlagAudience::Group{"c9", "c9", 0}},
                             {FlagAudience::Users{"email", 2, 100}},
                             {FlagAudience::Users{"distinct_id", 1, 100}},
                             {FlagAudience::Rule{"plan icontains and country exact", 50}},
                         }));
  // A cohort's numeric id becomes text, but its name must already be text and its id must not be
  // empty.
  EXPECT_EQ(posthog_cohort_from_json(json::parse(R"({"id": 4, "name": "beta"})").value()),
            std::make_pair(std::string("4"), std::string("beta")));
  EXPECT_FALSE(posthog_cohort_from_json(json::parse(R"({"id": 4, "name": 5})").value()));
  EXPECT_FALSE(posthog_cohort_from_json(json::parse(R"({"id": "", "name": "x"})").value()));
}

}  // namespace
}  // namespace orvane
