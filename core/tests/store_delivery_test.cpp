// A project's delivery settings: the record, its JSON input and the reader
// over the sealed facts.
#include <gtest/gtest.h>

#include "model/stavel_settings.h"
#include "store/delivery/delivery_settings.h"
#include "support/test_store.h"

namespace orvane {
namespace {

using testing::add_participant;
using testing::err;
using testing::J;
using testing::TestStore;
using testing::put;

// Writes one settings batch as `author`, with `auth` as its authorization.
void settings_batch(TestStore& t, std::string_view project, const std::string& author,
                    std::optional<std::string> auth, std::vector<std::pair<std::string, json::Value>> rows) {
  Caller by;
  by.set_author(author);
  const Store::Acting acting = t->acting(by);
  ASSERT_TRUE(t->in_batch([&]() -> Result<void> {
                 if (auth) rows.emplace_back("stavel_authorization", json::Value(*auth));
                 put(*t, project, std::move(rows));
                 return {};
               }).ok());
}

TEST(StavelSettingsRecord, ReadsItsJsonInput) {
  // Only `enabled`: every other field at its default.
  auto only = StavelSettings::deserialize(J(R"({"enabled":true})"));
  ASSERT_TRUE(only.ok());
  StavelSettings on;
  on.enabled = true;
  EXPECT_EQ(only.value(), on);
  // The array form in field order.
  auto arr = StavelSettings::deserialize(J(R"([true,"shop"])"));
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(arr->product, std::optional<std::string>("shop"));
  EXPECT_TRUE(arr->co_owners.empty());
  // Nothing is trimmed here.
  auto kept = StavelSettings::deserialize(J(R"({"enabled":false,"product":" ","co_owners":["", " a"]})"));
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->product, std::optional<std::string>(" "));
  EXPECT_EQ(kept->co_owners, (std::vector<std::string>{"", " a"}));

  struct Case {
    const char* input;
    const char* names;  // a part of the error
  };
  for (const Case& c : std::vector<Case>{
           {R"({})", "`enabled`"},
           {R"({"enabled":true,"colour":"x"})", "`colour`"},
           {R"({"enabled":"true"})", "boolean"},
           {R"({"enabled":true,"co_owners":"a"})", "sequence"},
           {R"({"enabled":true,"release_angle_reviewers":{"a":1}})", "string"},
           {R"([true,null,null,null,[],null,null,[],{},null,null,null,null,null,null,null,[],[],{},1])", "invalid length 20"},
           {R"("x")", "struct StavelSettings"},
       }) {
    auto r = StavelSettings::deserialize(J(c.input));
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_NE(r.error().message.find(c.names), std::string::npos) << c.input << ": " << r.error().message;
  }
  // The unknown key's error lists the accepted ones.
  auto unknown = StavelSettings::deserialize(J(R"({"enabled":true,"colour":"x"})"));
  EXPECT_NE(unknown.error().message.find("release_angle_reviewers"), std::string::npos);
  // A repeated key, read from text.
  auto twice = json::read_text<StavelSettings>(R"({"enabled":true,"enabled":false})");
  ASSERT_FALSE(twice.ok());
  EXPECT_NE(twice.error().message.find("duplicate field `enabled`"), std::string::npos) << twice.error().message;

  // The object form: all 19 keys, null texts, empty lists and maps.
  EXPECT_EQ(json::write(StavelSettings{}.to_json()),
            R"({"automation_assignee":null,"automation_workflow_assignee":null,"co_owners":[],)"
            R"("coordinator":null,"coordinator_assignees":{},"coordinators_github":[],"enabled":false,)"
            R"("escalation_assignee":null,"fix_assignee":null,"human_reviewer":null,"owner":null,)"
            R"("owner_github":null,"product":null,"release_angle_reviewers":{},"release_angles":[],)"
            R"("release_note_reviewer":null,"release_note_writer":null,"review_angles":[],"test_command":null})");
}

TEST(StavelSettingsRecord, ReadsTheFoldedValuesLeniently) {
  auto t = TestStore();
  t.item("proj", "project");
  t.item("task-1", "task");
  // No settings fact at all.
  auto empty = t->stavel_settings("proj");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), StavelSettings{});

  put(*t, "proj", {{"stavel_enabled", J(R"("true")")},
                   {"stavel_product", J(R"(" ")")},
                   {"stavel_test_command", J(R"(" make test ")")},
                   {"stavel_owner", J("7")},
                   {"stavel_owner_github", J(R"("\u00a0")")},
                   {"stavel_co_owners", J(R"(["a", 3, ""])")},
                   {"stavel_review_angles", J(R"("ux")")},
                   {"stavel_release_angle_reviewers", J(R"({"a":" ","b":"p-1","c":2})")}});
  auto s = t->stavel_settings("proj");
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->enabled);  // the text "true" is not the boolean
  EXPECT_EQ(s->product, std::nullopt);
  EXPECT_EQ(s->test_command, std::optional<std::string>(" make test "));
  EXPECT_EQ(s->owner, std::nullopt);
  EXPECT_EQ(s->owner_github, std::nullopt);  // blank in the Unicode sense
  EXPECT_EQ(s->co_owners, (std::vector<std::string>{"a", ""}));
  EXPECT_TRUE(s->review_angles.empty());
  EXPECT_EQ(s->release_angle_reviewers, (std::map<std::string, std::string>{{"b", "p-1"}}));
  EXPECT_EQ(s->owner_names(), (std::vector<std::string>{"a", ""}));

  put(*t, "proj", {{"stavel_enabled", J("true")}, {"stavel_test_command", J("null")}});
  s = t->stavel_settings("proj");
  EXPECT_TRUE(s->enabled);
  EXPECT_EQ(s->test_command, std::nullopt);  // a later null clears

  EXPECT_EQ(err(t->stavel_settings("task-1").error()),
            "invalid_value: invalid value for field “stavel”: reserved for the project type");
  EXPECT_EQ(err(t->stavel_settings("nope").error()), "item_not_found: item not found: nope");
}

TEST(StavelSettingsRecord, OnceSealedOnlyAuthorizedTrustedBatchesCount) {
  auto t = TestStore();
  add_participant(*t, "owner", "Olga", "human");
  add_participant(*t, "other", "Omar", "human");
  add_participant(*t, "agent-1", "Ada", "agent");
  t.item("proj", "project");
  auto product = [&] { return t->stavel_settings("proj")->product.value_or("-"); };
  // Unsealed: unauthorized batches count in time order, whoever writes.
  settings_batch(t, "proj", "agent-1", std::nullopt, {{"stavel_product", json::Value("a")}});
  settings_batch(t, "proj", "other", std::nullopt, {{"stavel_product", json::Value("b")}});
  EXPECT_EQ(product(), "b");
  // An agent's authorized batch never counts, nor an authorization by an agent key.
  settings_batch(t, "proj", "agent-1", "person", {{"stavel_product", json::Value("c")}});
  settings_batch(t, "proj", "other", "agent", {{"stavel_product", json::Value("c")}});
  EXPECT_EQ(product(), "b");
  EXPECT_FALSE(delivery_settings::trusted_stavel_sealed(*t, "proj").sealed);
  // The seal: a person who owns nothing names the owner; judged against the
  // owners before it.
  settings_batch(t, "proj", "other", "person", {{"stavel_owner", json::Value("owner")}, {"stavel_product", json::Value("d")}});
  EXPECT_TRUE(delivery_settings::trusted_stavel_sealed(*t, "proj").sealed);
  EXPECT_EQ(product(), "d");
  // Sealed: a non-owner person, an agent, a shared key, and the owner's own
  // id without an authorization (an agent key bound to it, an import) change nothing.
  settings_batch(t, "proj", "other", "person", {{"stavel_product", json::Value("e")}});
  settings_batch(t, "proj", "agent-1", std::nullopt, {{"stavel_product", json::Value("e")}});
  settings_batch(t, "proj", "owner", "shared", {{"stavel_product", json::Value("e")}});
  settings_batch(t, "proj", "owner", std::nullopt, {{"stavel_product", json::Value("e")}});
  put(*t, "proj", {{"stavel_product", json::Value("e")}});
  EXPECT_EQ(product(), "d");
  // The owner through a person's key, or the app, counts.
  settings_batch(t, "proj", "owner", "app", {{"stavel_product", json::Value("f")}});
  EXPECT_EQ(product(), "f");
  settings_batch(t, "proj", "owner", "person", {{"stavel_product", json::Value("g")}});
  EXPECT_EQ(product(), "g");
}

}  // namespace
}  // namespace orvane
