// A project's delivery settings: the record, its JSON input and the reader
// over the sealed facts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "model/stavel_settings.h"
#include "store/caller_binding.h"
#include "store/delivery/delivery_settings.h"
#include "store/delivery/stavel_change.h"
#include "store/delivery/stavel_config.h"
#include "store/delivery/stavel_records.h"
#include "store/delivery/stavel_view.h"
#include "store/delivery/markers.h"
#include "store/items/retype.h"
#include "base/text.h"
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
  // The Acting value must stay in scope until the batch is written, because it is what attributes
  // the facts inside to `author`.
  Caller by;
  by.set_author(author);
  const Store::Acting acting = t->acting(by);
  // The settings and their authorization have to share one batch: the reader accepts or ignores a
  // batch as a whole, by its author and its stavel_authorization.
  ASSERT_TRUE(t->in_batch([&]() -> Result<void> {
                 // Without `auth` the row is left out altogether, which makes the batch an
                 // unauthorized one rather than one with an empty authorization.
                 if (auth) rows.emplace_back("stavel_authorization", json::Value(*auth));
                 put(*t, project, std::move(rows));
                 return {};
               }).ok());
}

// The input reader is strict: it refuses unknown keys, repeated keys and wrong types. The reader
// over stored facts, tested next, drops bad values instead.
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
  // Two elements fill `enabled` and `product`; the trailing fields that the array leaves out take
  // their defaults.
  EXPECT_EQ(arr->product, std::optional<std::string>("shop"));
  EXPECT_TRUE(arr->co_owners.empty());
  // Nothing is trimmed here.
  auto kept = StavelSettings::deserialize(J(R"({"enabled":false,"product":" ","co_owners":["", " a"]})"));
  ASSERT_TRUE(kept.ok());
  // Blank and padded texts survive parsing. Cleaning them belongs to set_stavel, so a caller that
  // skips it sees the raw input.
  EXPECT_EQ(kept->product, std::optional<std::string>(" "));
  EXPECT_EQ(kept->co_owners, (std::vector<std::string>{"", " a"}));

  struct Case {
    const char* input;
    const char* names;  // a part of the error
  };
  // `enabled` is the one required field. The long array has 20 elements for 19 fields, so it is
  // refused for its length, not for the value of its last element.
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
    // Only a fragment of the message is compared, so its wording may change as long as it still
    // names the offending key or type.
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

// Facts can be written without passing through set_stavel, so this reader must cope with values of
// any shape. One bad value costs only itself, not the whole record.
TEST(StavelSettingsRecord, ReadsTheFoldedValuesLeniently) {
  auto t = TestStore();
  t.item("proj", "project");
  t.item("task-1", "task");
  // No settings fact at all.
  auto empty = delivery_settings::stavel_settings(*t, "proj");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), StavelSettings{});

  // A plain put skips the checks of set_stavel, which is how the wrongly typed values get into the
  // log.
  put(*t, "proj", {{"stavel_enabled", J(R"("true")")},
                   {"stavel_product", J(R"(" ")")},
                   {"stavel_test_command", J(R"(" make test ")")},
                   {"stavel_owner", J("7")},
                   {"stavel_owner_github", J(R"("\u00a0")")},
                   {"stavel_co_owners", J(R"(["a", 3, ""])")},
                   {"stavel_review_angles", J(R"("ux")")},
                   {"stavel_release_angle_reviewers", J(R"({"a":" ","b":"p-1","c":2})")}});
  auto s = delivery_settings::stavel_settings(*t, "proj");
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->enabled);  // the text "true" is not the boolean
  EXPECT_EQ(s->product, std::nullopt);
  // Blank texts read as absent, but a text with content keeps its outer spaces.
  EXPECT_EQ(s->test_command, std::optional<std::string>(" make test "));
  // The number 7 is not a text, so the owner is absent rather than "7".
  EXPECT_EQ(s->owner, std::nullopt);
  EXPECT_EQ(s->owner_github, std::nullopt);  // blank in the Unicode sense
  // The 3 is dropped for its type, while the empty string stays: list entries are filtered by type
  // and not by content.
  EXPECT_EQ(s->co_owners, (std::vector<std::string>{"a", ""}));
  // A bare text where a list is expected gives an empty list, not a list of one.
  EXPECT_TRUE(s->review_angles.empty());
  // Map values are treated more strictly than list entries: "a" goes because its value is blank,
  // "c" because its value is a number.
  EXPECT_EQ(s->release_angle_reviewers, (std::map<std::string, std::string>{{"b", "p-1"}}));
  // With no readable owner, the names are those of the co-owners alone.
  EXPECT_EQ(s->owner_names(), (std::vector<std::string>{"a", ""}));

  // Only these two attributes are written again; the others keep the values folded from the
  // earlier batch.
  put(*t, "proj", {{"stavel_enabled", J("true")}, {"stavel_test_command", J("null")}});
  s = delivery_settings::stavel_settings(*t, "proj");
  EXPECT_TRUE(s->enabled);
  EXPECT_EQ(s->test_command, std::nullopt);  // a later null clears

  // An item of another type and an unknown id are refused with different errors, even though the
  // call only reads.
  EXPECT_EQ(err(delivery_settings::stavel_settings(*t, "task-1").error()),
            "invalid_value: invalid value for field “stavel”: reserved for the project type");
  EXPECT_EQ(err(delivery_settings::stavel_settings(*t, "nope").error()), "item_not_found: item not found: nope");
}

// Walks one project through its whole life. Before the seal, unauthorized batches count; the first
// authorized batch by a person seals it; after that only an owner's authorized batches count. Each
// step writes a new letter, so the product shows which batch was the last accepted.
TEST(StavelSettingsRecord, OnceSealedOnlyAuthorizedTrustedBatchesCount) {
  auto t = TestStore();
  add_participant(*t, "owner", "Olga", "human");
  add_participant(*t, "other", "Omar", "human");
  add_participant(*t, "agent-1", "Ada", "agent");
  t.item("proj", "project");
  // Folds the facts again on each call, and shows "-" when no product is set.
  auto product = [&] { return delivery_settings::stavel_settings(*t, "proj")->product.value_or("-"); };
  // Unsealed: unauthorized batches count in time order, whoever writes.
  settings_batch(t, "proj", "agent-1", std::nullopt, {{"stavel_product", json::Value("a")}});
  settings_batch(t, "proj", "other", std::nullopt, {{"stavel_product", json::Value("b")}});
  EXPECT_EQ(product(), "b");
  // An agent's authorized batch never counts, nor an authorization by an agent key.
  settings_batch(t, "proj", "agent-1", "person", {{"stavel_product", json::Value("c")}});
  // The author is a person this time, so it is the authorization "agent" alone that disqualifies
  // the batch.
  settings_batch(t, "proj", "other", "agent", {{"stavel_product", json::Value("c")}});
  EXPECT_EQ(product(), "b");
  // The two ignored batches did not seal the project either; otherwise a batch that does not count
  // could still lock later writers out.
  EXPECT_FALSE(delivery_settings::trusted_stavel_sealed(*t, "proj").sealed);
  // The seal: a person who owns nothing names the owner; judged against the
  // owners before it.
  settings_batch(t, "proj", "other", "person", {{"stavel_owner", json::Value("owner")}, {"stavel_product", json::Value("d")}});
  // Omar is not the owner he names. His batch counts because there was no owner before it to judge
  // him against, and both of its values apply.
  EXPECT_TRUE(delivery_settings::trusted_stavel_sealed(*t, "proj").sealed);
  EXPECT_EQ(product(), "d");
  // Sealed: a non-owner person, an agent, a shared key, and the owner's own
  // id without an authorization (an agent key bound to it, an import) change nothing.
  settings_batch(t, "proj", "other", "person", {{"stavel_product", json::Value("e")}});
  settings_batch(t, "proj", "agent-1", std::nullopt, {{"stavel_product", json::Value("e")}});
  // The right author is not enough: "shared" does not prove that the owner was the one writing.
  settings_batch(t, "proj", "owner", "shared", {{"stavel_product", json::Value("e")}});
  settings_batch(t, "proj", "owner", std::nullopt, {{"stavel_product", json::Value("e")}});
  // This put runs with neither an acting caller nor an authorization, like a bare write to the
  // store.
  put(*t, "proj", {{"stavel_product", json::Value("e")}});
  EXPECT_EQ(product(), "d");
  // The owner through a person's key, or the app, counts.
  settings_batch(t, "proj", "owner", "app", {{"stavel_product", json::Value("f")}});
  EXPECT_EQ(product(), "f");
  settings_batch(t, "proj", "owner", "person", {{"stavel_product", json::Value("g")}});
  EXPECT_EQ(product(), "g");
}


// ------------------------------------------------------------- the change

struct ChangeWorld {
  TestStore t;
  // The caller for later changes. It keeps its last setting from as() until the next call, so the
  // order of calls within a test matters.
  Caller by;
  ChangeWorld() {
    add_participant(*t, "ana", "Ana", "human");
    add_participant(*t, "bob", "Bob", "human");
    add_participant(*t, "agent-1", "Ada", "agent");
    // A service cannot hold a project role; the table of refused settings uses this one as a
    // co-owner.
    add_participant(*t, "svc", "Deploy", "service");
    // Typed as an agent but named qor-stavel, so the role check treats it as a service. Renaming
    // it would break the last row of that table.
    add_participant(*t, "bridge-agent", "qor-stavel", "agent");
    // "proj" names a repository and "bare" does not, which decides whether the process can be
    // turned on.
    t.item("proj", "project", {{"github_repo", "acme/shop"}});
    t.item("bare", "project");
    as("ana", KeyKind::Person);
  }
  // Sets author, key kind and session together, so nothing carries over from the previous
  // identity. With no kind and the default `session`, the caller counts as the app.
  void as(std::string author, std::optional<KeyKind> kind, bool session = false) {
    by.set_author(author);
    by.set_key_kind(kind);
    by.set_session_mode(session);
  }
  Result<void> change(std::string_view project, std::string_view json) {
    auto s = StavelSettings::deserialize(J(json));
    EXPECT_TRUE(s.ok()) << json;
    // The caller is installed for this one call, and set_stavel takes the identity it judges from
    // there, not from an argument.
    const Store::Acting acting = t->acting(by);
    return delivery_settings::set_stavel(*t, project, *s);
  }
  // The facts the last change wrote: attribute=value, and whether one batch holds them.
  std::size_t size() const { return t->log().size(); }
};

// Lists the facts from index `from` onwards in log order, as attribute=JSON. An empty range leaves
// `one_batch` true, so callers should check the rows too.
std::vector<std::string> written_since(const TestStore& t, std::size_t from, bool& one_batch) {
  std::vector<std::string> out;
  one_batch = true;
  for (std::size_t i = from; i < t->log().size(); ++i) {
    const Fact& f = t->log().at(i);
    // A fact outside any batch also clears the flag; otherwise a run of facts with no batch would
    // all match the first one.
    if (!f.bat || f.bat != t->log().at(from).bat) one_batch = false;
    out.push_back(f.a + "=" + json::write(f.v.get()));
  }
  return out;
}

// The first change writes the whole record, so the sealed project states each setting itself.
// Later changes write only differences, each with its own authorization.
TEST(StavelChange, WritesTheSealedBatchThenOnlyWhatChanged) {
  ChangeWorld w;
  const char* kShop = R"({"enabled":true,"product":"shop","test_command":"make test"})";
  std::size_t before = w.size();
  ASSERT_TRUE(w.change("proj", kShop).ok());
  bool one = false;
  auto rows = written_since(w.t, before, one);
  // 19 settings, defaults included, plus the authorization make 20 facts.
  EXPECT_EQ(rows.size(), 20u);
  EXPECT_TRUE(one);
  // The authorization follows from the caller's key kind and comes last in the batch.
  EXPECT_EQ(rows.back(), R"(stavel_authorization="person")");
  // Counting the prefix as well shows that no fact outside the stavel settings slipped into the
  // batch.
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const std::string& r) { return r.starts_with("stavel_"); }), 20);
  EXPECT_TRUE(delivery_settings::trusted_stavel_sealed(*w.t, "proj").sealed);
  EXPECT_TRUE(delivery_settings::stavel_settings(*w.t, "proj")->enabled);

  // The same again: nothing.
  before = w.size();
  ASSERT_TRUE(w.change("proj", kShop).ok());
  // With nothing to change, not even a new authorization is written.
  EXPECT_EQ(w.size(), before);
  // Only the product: it and the seal.
  ASSERT_TRUE(w.change("proj", R"({"enabled":true,"product":"shop2","test_command":"make test"})").ok());
  rows = written_since(w.t, before, one);
  // The authorization is written again although its value is unchanged: without it the sealed
  // project would ignore this batch.
  EXPECT_EQ(rows, (std::vector<std::string>{R"(stavel_product="shop2")", R"(stavel_authorization="person")"}));
  EXPECT_TRUE(one);

  // The app (no key, outside an agent-tool session) seals as "app".
  w.as("ana", std::nullopt);
  before = w.size();
  ASSERT_TRUE(w.change("proj", R"({"enabled":true,"product":"shop","test_command":"make test"})").ok());
  EXPECT_EQ(written_since(w.t, before, one).back(), R"(stavel_authorization="app")");
}

// Two conditions must hold together: the author owns the project, and the call comes through a
// person's key or the app. Each refused row breaks at least one of them.
TEST(StavelChange, OnlyAnOwningPersonThroughAPersonKeyOrTheApp) {
  ChangeWorld w;
  // Ana names herself as owner, which closes the project to Bob from here on.
  ASSERT_TRUE(w.change("proj", R"({"enabled":false,"owner":"ana"})").ok());
  const std::string kRefused =
      "invalid_value: invalid value for field “stavel”: only a person who owns the project, through a person's key, "
      "may change its settings";
  struct Who {
    const char* author;
    std::optional<KeyKind> kind;
    bool session;
  };
  // Ana owns the project yet is refused with an agent key, with a shared key and in a session
  // without a key. Bob has an accepted kind of access but owns nothing.
  for (const Who& who : std::vector<Who>{{"agent-1", KeyKind::Agent, true},
                                         {"ana", KeyKind::Agent, true},
                                         {"ana", KeyKind::Shared, true},
                                         {"ana", std::nullopt, true},  // a session without a key is no app
                                         {"bob", KeyKind::Person, true},
                                         {"bob", std::nullopt, false}}) {
    w.as(who.author, who.kind, who.session);
    const std::size_t before = w.size();
    auto r = w.change("proj", R"({"enabled":false,"product":"x"})");
    ASSERT_FALSE(r.ok()) << who.author;
    EXPECT_EQ(err(r.error()), kRefused) << who.author;
    // The refusal comes before the first write, so the log keeps its length.
    EXPECT_EQ(w.size(), before);
  }
  // The session flag matters only when there is no key: with a person's key, Ana is accepted
  // inside a session.
  w.as("ana", KeyKind::Person, true);
  EXPECT_TRUE(w.change("proj", R"({"enabled":false,"product":"x"})").ok());

  // An agent as the only owner lets any person in.
  ASSERT_TRUE(w.change("proj", R"({"enabled":false,"owner":"agent-1"})").ok());
  w.as("bob", KeyKind::Person);
  // Bob, refused above, is now let in and makes himself the owner.
  EXPECT_TRUE(w.change("proj", R"({"enabled":false,"owner":"bob"})").ok());

  // Turning the process on needs a repository; off does not.
  EXPECT_EQ(err(w.change("bare", R"({"enabled":true,"test_command":"t"})").error()),
            "invalid_value: invalid value for field “stavel”: the project names no GitHub repository");
  EXPECT_TRUE(w.change("bare", R"({"enabled":false})").ok());
}

// set_stavel first normalizes the input, then checks it, and writes only if every field passes.
// The first half reads back cleaned values; the table holds inputs that cleaning cannot mend.
TEST(StavelChange, CleansAndChecksEveryField) {
  ChangeWorld w;
  ASSERT_TRUE(w.change("proj", R"({"enabled":false,
      "owner":" ana ", "co_owners":["bob", " ", "ana", "bob"], "owner_github":"@ana",
      "coordinator":"", "coordinators_github":["@octo", "app/My-App", " @ "],
      "coordinator_assignees":{"OCTO":"bob", "stranger":"bob", "my-app[bot]":" "},
      "review_angles":["UX", "ux", " "], "release_angles":["Sec"],
      "release_angle_reviewers":{"UX-Review":" bob ", "":"ana"}})")
                  .ok());
  auto s = delivery_settings::stavel_settings(*w.t, "proj");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->owner, std::optional<std::string>("ana"));
  // From "bob", " ", "ana", "bob" the blank goes, Ana goes because she is already the owner, and
  // the second "bob" goes as a repeat.
  EXPECT_EQ(s->co_owners, (std::vector<std::string>{"bob"}));
  // A leading @ is dropped, so a login is stored in one form.
  EXPECT_EQ(s->owner_github, std::optional<std::string>("ana"));
  EXPECT_EQ(s->coordinator, std::nullopt);  // an empty slot is no participant
  // "app/My-App" becomes "my-app[bot]", the same form as a bot login, and " @ " is dropped because
  // nothing is left after cleaning.
  EXPECT_EQ(s->coordinators_github, (std::vector<std::string>{"octo", "my-app[bot]"}));
  // Keys are folded like the coordinators and then matched against them: "OCTO" fits "octo",
  // "stranger" is no coordinator, and "my-app[bot]" has a blank assignee.
  EXPECT_EQ(s->coordinator_assignees, (std::map<std::string, std::string>{{"octo", "bob"}}));
  // "UX" and "ux" are the same angle once lower-cased, so one remains.
  EXPECT_EQ(s->review_angles, (std::vector<std::string>{"ux"}));
  EXPECT_EQ(s->release_angles, (std::vector<std::string>{"sec"}));
  // A reviewer is kept even though "ux-review" is not among the release angles; only the empty key
  // is dropped.
  EXPECT_EQ(s->release_angle_reviewers, (std::map<std::string, std::string>{{"ux-review", "bob"}}));

  const std::string p = "invalid_value: invalid value for field ";
  struct Case {
    const char* settings;
    std::string error;
  };
  // Angles are lower-cased before the check, so "U_X" is reported as "u_x", while the product
  // "Shop" is refused as it stands. A blank test command is an error only because `enabled` is
  // true. An unknown participant is reported under the field “participant”, not under the setting
  // that names it.
  for (const Case& c : std::vector<Case>{
           {R"({"enabled":false,"coordinators_github":["a b"]})",
            p + "“stavel_coordinators_github”: not a GitHub login nor an App (<slug>[bot], app/<slug>): a b"},
           {R"({"enabled":false,"coordinators_github":["octo"],"coordinator_assignees":{" x y":"bob"}})",
            p + "“stavel_coordinator_assignees”: not a GitHub login nor an App (<slug>[bot], app/<slug>):  x y"},
           {R"({"enabled":true,"test_command":"make\ntest"})", p + "“stavel_test_command”: one line"},
           {R"({"enabled":true,"test_command":" "})", p + "“stavel_test_command”: one non-empty line is required when enabled"},
           {R"({"enabled":false,"product":"Shop"})", p + "“stavel_product”: lower-case letters, digits and hyphens"},
           {R"({"enabled":false,"owner_github":"a_b"})", p + "“stavel_owner_github”: a GitHub login"},
           {R"({"enabled":false,"human_reviewer":"@a b"})", p + "“stavel_human_reviewer”: a GitHub login"},
           {R"({"enabled":false,"review_angles":["u_x"]})", p + "“stavel_review_angles”: lower-case letters, digits and hyphens: u_x"},
           {R"({"enabled":false,"release_angle_reviewers":{"U_X":"bob"}})",
            p + "“stavel_release_angle_reviewers”: lower-case letters, digits and hyphens: u_x"},
           {R"({"enabled":false,"co_owners":["nobody"]})", p + "“participant”: nobody is not a participant"},
           {R"({"enabled":false,"co_owners":["svc"]})", p + "“stavel_co_owners”: Deploy is a service: a person or an agent only"},
           {R"({"enabled":false,"fix_assignee":"bridge-agent"})",
            p + "“stavel_fix_assignee”: qor-stavel is a service: a person or an agent only"},
       }) {
    const std::size_t before = w.size();
    auto r = w.change("proj", c.settings);
    ASSERT_FALSE(r.ok()) << c.settings;
    EXPECT_EQ(err(r.error()), c.error) << c.settings;
    // One bad field blocks the whole change, including the valid fields beside it.
    EXPECT_EQ(w.size(), before) << c.settings;
  }
  EXPECT_EQ(err(w.change("nope", R"({"enabled":false})").error()), "item_not_found: item not found: nope");
}


// ------------------------------------------------------------- the bridge's records

StavelSetup a_setup() {
  // Builds a new value on each call, so the tests that compare two set-ups compare contents.
  // `caller_refs` and `upgrade_files` keep their defaults.
  StavelSetup s;
  s.version = "2.4.0";
  s.minor_line = "2.4";
  s.method_repository = "qor/stavel";
  s.answers = J(R"({"product":"shop","n":1})");
  s.branch = "qor-stavel/setup";
  s.title = "chore: set up";
  s.body = "body";
  s.files = {{".qor-stavel/config.toml", "schema = 1\n"}};
  return s;
}

// The record functions return whether they wrote, so a bridge can report the same state repeatedly
// without growing the log. The readers return nullopt both for a missing record and for one they
// cannot parse.
TEST(StavelRecords, EqualRecordsWriteNothingAndUnreadableOnesAreAbsent) {
  auto t = TestStore();
  t.item("proj", "project");
  t.item("task-1", "task");
  Caller by;
  const Store::Acting acting = t->acting(by);
  EXPECT_EQ(stavel_records::stavel_setup(*t, "proj"), std::nullopt);
  ASSERT_TRUE(*stavel_records::record_stavel_setup(*t, "proj", a_setup()));
  std::size_t before = t->log().size();
  EXPECT_FALSE(*stavel_records::record_stavel_setup(*t, "proj", a_setup()));
  StavelSetup reordered = a_setup();
  // The same answers in another key order are equal, so this set-up is skipped.
  reordered.answers = J(R"({"n":1,"product":"shop"})");
  EXPECT_FALSE(*stavel_records::record_stavel_setup(*t, "proj", reordered));
  EXPECT_EQ(t->log().size(), before);
  // 1 and 1.0 differ.
  StavelSetup floating = a_setup();
  // The comparison sees number types: an integer 1 replaced by 1.0 counts as a change and adds
  // exactly one fact.
  floating.answers = J(R"({"product":"shop","n":1.0})");
  EXPECT_TRUE(*stavel_records::record_stavel_setup(*t, "proj", floating));
  EXPECT_EQ(t->log().size(), before + 1);

  // Defaults of a stored record; a missing title or a negative "at" does not read.
  t.w("proj", "stavel_setup",
      R"({"version":"2.3.0","minor_line":"2.3","method_repository":"q/s","answers":null,"branch":"b","title":"t",)"
      R"("body":"","files":[]})");
  auto read = stavel_records::stavel_setup(*t, "proj");
  ASSERT_TRUE(read.has_value());
  // A record stored without `caller_refs` reads as an empty list, but missing `upgrade_files` stay
  // nullopt: no files known is not the same as none needed.
  EXPECT_TRUE(read->caller_refs.empty());
  EXPECT_EQ(read->upgrade_files, std::nullopt);
  t.w("proj", "stavel_setup", R"({"version":"2.3.0","minor_line":"2.3","method_repository":"q/s","answers":null})");
  // The latest value decides. The readable record written just before is not used as a fallback.
  EXPECT_EQ(stavel_records::stavel_setup(*t, "proj"), std::nullopt);
  t.w("proj", "stavel_doctor", R"({"at":-1,"version":"2.3.0","overlay":"","checks":[]})");
  EXPECT_EQ(stavel_records::stavel_doctor(*t, "proj"), std::nullopt);
  t.w("proj", "stavel_doctor", R"({"at":1,"version":"2.3.0","overlay":"","checks":[{"name":"x","state":"bad","detail":""}]})");
  // A single check with an unknown state makes the whole report unreadable, rather than a report
  // with one check less.
  EXPECT_EQ(stavel_records::stavel_doctor(*t, "proj"), std::nullopt);

  // The project check comes first.
  EXPECT_EQ(err(stavel_records::request_stavel_check(*t, "task-1").error()),
            "invalid_value: invalid value for field “stavel”: reserved for the project type");
  EXPECT_EQ(err(stavel_records::record_stavel_setup(*t, "nope", a_setup()).error()),
            "item_not_found: item not found: nope");
}

// A request stays pending until a doctor report is actually written, not merely until one is
// offered. The second half follows an opened pull request from recording to its end.
TEST(StavelRecords, DoctorReportsChecksAndPullRequests) {
  auto t = TestStore();
  t.item("proj", "project");
  Caller by;
  const Store::Acting acting = t->acting(by);
  const std::vector<StavelCheck> checks{{"repository", CheckState::Ok, "", std::nullopt}};
  EXPECT_FALSE(stavel_records::stavel_check_pending(*t, "proj"));
  ASSERT_OK(stavel_records::request_stavel_check(*t, "proj"));
  EXPECT_TRUE(stavel_records::stavel_check_pending(*t, "proj"));
  // Moves the time on, so the report is later than the request it answers.
  t.clock->advance(5);
  EXPECT_TRUE(*stavel_records::record_stavel_doctor(*t, "proj", "schema = 1\n", checks, false));
  EXPECT_FALSE(stavel_records::stavel_check_pending(*t, "proj"));
  // The version is not among the arguments: record_stavel_doctor fills it in itself.
  EXPECT_EQ(stavel_records::stavel_doctor(*t, "proj")->version, "2.3.0");
  // Same checks and overlay: skipped, and a request stays pending until a write.
  ASSERT_OK(stavel_records::request_stavel_check(*t, "proj"));
  // The last argument decides about an equal report: false skips it, true writes it anyway. After
  // a request the bridge needs true, or the request would stay pending for as long as nothing
  // changes.
  EXPECT_FALSE(*stavel_records::record_stavel_doctor(*t, "proj", "schema = 1\n", checks, false));
  EXPECT_TRUE(stavel_records::stavel_check_pending(*t, "proj"));
  EXPECT_TRUE(*stavel_records::record_stavel_doctor(*t, "proj", "schema = 1\n", checks, true));
  EXPECT_FALSE(stavel_records::stavel_check_pending(*t, "proj"));
  // A fix present differs from none.
  auto with_fix = checks;
  // The fix is part of a check's identity, so a new hint is written even though name, state and
  // detail are the same.
  with_fix[0].fix = StavelFix{"g", "p"};
  EXPECT_TRUE(*stavel_records::record_stavel_doctor(*t, "proj", "schema = 1\n", with_fix, false));

  const std::string url = "https://github.com/acme/shop/pull/7";
  // The address must use https, the host must be exactly github.com and end at the slash,
  // something must follow that slash, and no space may occur.
  for (const char* bad : {"http://github.com/acme/shop/pull/7", "https://github.com.evil/x", "https://github.com/",
                          "javascript:alert(1)", "https://github.com/a b"})
    EXPECT_FALSE(stavel_records::record_stavel_pr(*t, "proj", bad, StavelPrKind::Upgrade, "2.4").ok()) << bad;
  ASSERT_OK(stavel_records::record_stavel_pr(*t, "proj", url, StavelPrKind::Upgrade, "2.4"));
  EXPECT_EQ(stavel_records::stavel_opened_pr(*t, "proj")->url, url);
  // The address must match in full: pull/78 begins with the recorded pull/7 but does not end it.
  EXPECT_FALSE(*stavel_records::end_stavel_pr(*t, "proj", url + "8"));
  EXPECT_TRUE(*stavel_records::end_stavel_pr(*t, "proj", url));
  EXPECT_EQ(stavel_records::stavel_opened_pr(*t, "proj"), std::nullopt);
  const std::size_t before = t->log().size();
  // Ending it a second time finds nothing open, writes nothing and is no error.
  EXPECT_FALSE(*stavel_records::end_stavel_pr(*t, "proj", url));
  EXPECT_EQ(t->log().size(), before);
  // An ended pull request can be recorded again under the same address.
  ASSERT_OK(stavel_records::record_stavel_pr(*t, "proj", url, StavelPrKind::Upgrade, "2.4"));
  EXPECT_TRUE(stavel_records::stavel_opened_pr(*t, "proj").has_value());
}

// ------------------------------------------------------------- answers and instance text

// What Python's TOML reader makes of the text, as JSON; "error: ..." when
// it refuses it.
std::string toml_as_json(const std::string& text) {
  // mkstemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char path[] = "/tmp/orvane-toml-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "error: no temporary file";
  // The stream takes over the descriptor, so fclose closes both. It must run before Python starts,
  // or the text could still sit in the buffer.
  FILE* f = fdopen(fd, "w");
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  // The script stands in single quotes for the shell, so it may contain only double quotes itself.
  // sort_keys gives the output a fixed order that a test can compare as text.
  const std::string command = std::string("python3 -c 'import json,sys,tomllib\n"
                                          "try: print(json.dumps(tomllib.load(open(sys.argv[1],\"rb\")),sort_keys=True))\n"
                                          "except Exception as e: print(\"error: \"+str(e))' ") + path;
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    // Reads until fread returns 0, because the output may be longer than one buffer.
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  // The file may go only after pclose, which waits for the Python process that reads it.
  unlink(path);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Checks the generated text twice: literally, to pin its layout, and through Python's TOML reader,
// to prove that it parses. It therefore needs python3 with tomllib on the machine.
TEST(StavelConfig, AnswersAndTheInstanceText) {
  ChangeWorld w;
  put(*w.t, "proj", {{"prefix", json::Value("SHOP")}});
  w.as("ana", KeyKind::Person);
  ASSERT_TRUE(w.change("proj", R"({"enabled":true,"test_command":"make test","owner":"ana","owner_github":"ana"})").ok());
  // No product was given, yet the answers name "shop", the last part of the repository acme/shop.
  EXPECT_EQ(json::write(*stavel_config::stavel_answers(*w.t, "proj")),
            R"({"product":"shop","release_angles":[],"repository":"acme/shop","review_angles":[],"test_command":"make test"})");
  // Sections without a value are left out, so there is no release or review block. The owner
  // appears by name, "Ana", not by the id "ana".
  EXPECT_EQ(*stavel_config::stavel_instance_config(*w.t, "proj", true),
            "schema = 1\n\n[product]\nrepository = \"acme/shop\"\n\n[owner]\ntracker_user = \"Ana\"\n"
            "github_login = \"ana\"\n\n[tracker]\nteam = \"SHOP\"\nproject = \"proj\"\n"
            "service_identity = \"qor-stavel\"\nteam_keys = [\"SHOP\"]\n");
  EXPECT_EQ(toml_as_json(*stavel_config::stavel_instance_config(*w.t, "proj", true)),
            R"({"owner": {"github_login": "ana", "tracker_user": "Ana"}, "product": {"repository": "acme/shop"}, )"
            R"("schema": 1, "tracker": {"project": "proj", "service_identity": "qor-stavel", "team": "SHOP", )"
            R"("team_keys": ["SHOP"]}})");

  // A project without repository; all the blocks.
  add_participant(*w.t, "odd", "O\"d\\d\nname", "human");
  // Written as plain facts: the change would refuse the unknown "ghost".
  put(*w.t, "bare", {{"stavel_owner", J(R"("ghost")")}, {"stavel_coordinator", J(R"("bob")")},
                     {"stavel_fix_assignee", J(R"("odd")")},
                     {"stavel_coordinators_github", J(R"(["octo","bot[bot]"])")},
                     {"stavel_coordinator_assignees", J(R"({"octo":"bob","my-bot[bot]":"ana","bot[bot]":"ghost"})")},
                     {"stavel_human_reviewer", J(R"("rev")")}, {"stavel_review_angles", J(R"(["ux"])")},
                     {"stavel_release_angles", J(R"(["sec"])")},
                     {"stavel_release_angle_reviewers", J(R"({"sec":"ana","perf":"ghost"})")},
                     {"stavel_escalation_assignee", J(R"("ana")")},
                     {"stavel_automation_workflow_assignee", J(R"("bob")")}});
  // Participants that do not resolve vanish instead of failing: "ghost" leaves no [owner] block,
  // no "perf" reviewer and no entry for "bot[bot]". "my-bot[bot]" is missing because it is no
  // coordinator. The team falls back to "TD", as this project has no prefix.
  const std::string whole = *stavel_config::stavel_instance_config(*w.t, "bare", true);
  EXPECT_EQ(whole,
            "schema = 1\n\n[product]\nrepository = \"\"\n\n[tracker]\nteam = \"TD\"\nproject = \"bare\"\n"
            "service_identity = \"qor-stavel\"\nteam_keys = [\"TD\"]\n\n[release]\n"
            "coordinators = [\"octo\", \"bot[bot]\"]\ncoordinator_assignee = \"Bob\"\n"
            "fix_assignee = \"O\\\"d\\\\d\\nname\"\n\n"
            "# Release angle reviewers (instance only):\n# \"sec\" = \"Ana\"\n\n"
            "[review]\ncoordinators = [\"octo\", \"bot[bot]\"]\ncoordinator_assignee = \"Bob\"\n"
            "coordinator_assignees = { \"octo\" = \"Bob\" }\n\n"
            "[escalation]\nassignee = \"Ana\"\n\n[automation]\nworkflow_assignee = \"Bob\"\n");
  // Names with quotes, backslashes, line feeds and DEL stay one TOML value.
  EXPECT_NE(toml_as_json(whole).find(R"("fix_assignee": "O\"d\\d\nname")"), std::string::npos) << toml_as_json(whole);
  // TOML forbids a raw DEL in a basic string, so it has to be escaped. The new name also shows
  // that names are looked up each time the text is built.
  put(*w.t, "odd", {{"name", json::Value("del\x7f")}});
  // Searching at position 0 only, npos means that the output does not begin with "error".
  EXPECT_EQ(toml_as_json(*stavel_config::stavel_instance_config(*w.t, "bare", true)).rfind("error", 0), std::string::npos);
  // With false the two blocks are omitted although both settings have a value.
  const std::string older = *stavel_config::stavel_instance_config(*w.t, "bare", false);
  EXPECT_EQ(older.find("[escalation]"), std::string::npos);
  EXPECT_EQ(older.find("[automation]"), std::string::npos);
  // Missing texts become empty strings here, not null.
  EXPECT_EQ(json::write(*stavel_config::stavel_answers(*w.t, "bare")),
            R"({"product":"","release_angles":["sec"],"repository":"","review_angles":["ux"],"test_command":""})");
  EXPECT_EQ(err(stavel_config::stavel_instance_config(*w.t, "nope", true).error()),
            "item_not_found: item not found: nope");
}

// ------------------------------------------------------------- the view

struct ViewWorld : ChangeWorld {
  ViewWorld() {
    // The base constructor has already created the project and made Ana the caller. The prefix
    // gives later tickets short ids beginning with "ABC-".
    put(*t, "proj", {{"prefix", json::Value("ABC")}});
    EXPECT_TRUE(change("proj", R"({"enabled":true,"product":"shop","test_command":"make test"})").ok());
  }
  StavelSetup setup(std::vector<std::string> caller_refs) {
    StavelSetup s;
    s.version = "2.4.0";
    s.minor_line = "2.4";
    s.method_repository = "qor/stavel";
    // Copied from the current settings, so the set-up matches the project until a test changes
    // them; the view proposes a pull request only while they match.
    s.answers = *stavel_config::stavel_answers(*t, "proj");
    s.branch = "qor-stavel/setup";
    s.title = "chore: set up QOR-STAVEL";
    s.body = "b";
    s.upgrade_files = std::vector<StavelFile>{{".qor-stavel/process.md", "page"}, {".github/workflows/gate.yml", "on: push"}};
    // The refs that the repository's workflows use now. They decide whether the view proposes a
    // move or reports a ref that is ahead.
    s.caller_refs = std::move(caller_refs);
    return s;
  }
  void record(const StavelSetup& s, const std::vector<StavelCheck>& checks) {
    const Store::Acting acting = t->acting(by);
    ASSERT_TRUE(stavel_records::record_stavel_setup(*t, "proj", s).ok());
    // Uses the text the project would generate now, so the report describes the current settings.
    // The final true writes it even if it equals the last one.
    const std::string overlay = *stavel_config::stavel_instance_config(*t, "proj", true);
    ASSERT_TRUE(stavel_records::record_stavel_doctor(*t, "proj", overlay, checks, true).ok());
  }
  // Computes the view anew on each call, as the current caller, whose identity affects the
  // proposed ticket's assignee.
  json::Value view() {
    const Store::Acting acting = t->acting(by);
    auto v = stavel_view::stavel(*t, "proj");
    EXPECT_TRUE(v.ok());
    return v.ok() ? v->serialize() : json::Value();
  }
};

// Joins the steps in view order as "key=state " each, which is why the expected strings end with a
// space.
std::string states(const json::Value& v) {
  std::string out;
  for (const auto& step : v["steps"]) out += step["key"].get<std::string>() + "=" + step["state"].get<std::string>() + " ";
  return out;
}

TEST(StavelView, WithoutBridgeRecordsEverythingIsStillToCheck) {
  ViewWorld w;
  const json::Value v = w.view();
  EXPECT_EQ(states(v), "app=unknown secrets=unchecked rulesets=unknown setup_pr=unknown doctor=unknown ");
  EXPECT_FALSE(v["green"].get<bool>());
  // With no doctor report at all, a check counts as under way even though nobody asked for one.
  EXPECT_TRUE(v["checking"].get<bool>());
  for (const char* key : {"pr", "doctor", "embedded_version", "opened_pr", "ahead_pin", "setup_error"})
    EXPECT_TRUE(v[key].is_null()) << key;
  EXPECT_EQ(v["prefix"], "ABC");
  EXPECT_EQ(v["product"], "shop");
  EXPECT_EQ(v["steps"][0]["link"], "https://github.com/acme/shop/settings/installations");
  // The settings are listed in full, with the unset ones, hence 19.
  EXPECT_EQ(v["settings"].size(), 19u);
  EXPECT_EQ(err(stavel_view::stavel(*w.t, "task-x").error()), "item_not_found: item not found: task-x");
}

// Each check lands under one step by its name: "repository" under app, "ruleset main" under
// rulesets and "settings" under doctor. A step whose checks were not reported stays unknown rather
// than ok.
TEST(StavelView, ChecksGoUnderTheirStepsWithTheirFixPages) {
  ViewWorld w;
  StavelSetup s = w.setup({});
  s.upgrade_files.reset();
  w.record(s, {{"repository", CheckState::Ok, "", std::nullopt},
               {"ruleset main", CheckState::Missing, "no ruleset", StavelFix{"Add it", "docs/rulesets.md"}},
               {"settings", CheckState::Invalid, "odd", StavelFix{"Look", ""}}});
  const json::Value v = w.view();
  EXPECT_EQ(states(v), "app=ok secrets=unchecked rulesets=todo setup_pr=unknown doctor=todo ");
  EXPECT_FALSE(v["checking"].get<bool>());
  EXPECT_EQ(json::write(v["steps"][2]["checks"]),
            R"([{"detail":"no ruleset","gesture":"Add it","name":"ruleset main","state":"missing",)"
            R"("url":"https://github.com/qor/stavel/blob/2.4/docs/rulesets.md"}])");
  // A fix without a page keeps its gesture but gets a null url.
  EXPECT_EQ(json::write(v["steps"][4]["checks"]),
            R"([{"detail":"odd","gesture":"Look","name":"settings","state":"invalid","url":null}])");
  // This comes from the doctor report, not from the set-up record, which says 2.4.0.
  EXPECT_EQ(v["embedded_version"], "2.3.0");
  // Not set up yet and the set-up step not ok: the set-up pull request.
  EXPECT_EQ(v["pr"]["kind"], "setup");
  EXPECT_EQ(v["pr"]["title"], "chore: set up QOR-STAVEL");
  EXPECT_TRUE(v["pr"]["ticket"].is_null());
  // A check asked for: checking until a later report.
  {
    const Store::Acting acting = w.t->acting(w.by);
    ASSERT_OK(stavel_records::request_stavel_check(*w.t, "proj"));
  }
  EXPECT_TRUE(w.view()["checking"].get<bool>());
  // The settings changed since the set-up: no pull request, no set-up error.
  ASSERT_TRUE(w.change("proj", R"({"enabled":true,"product":"shop2","test_command":"make test"})").ok());
  EXPECT_TRUE(w.view()["pr"].is_null());
}

// Follows the proposal from a plain move, through the ticket that tracks it, to its withdrawal
// once the pull request is open.
TEST(StavelView, TheMovePullRequestAndItsTicket) {
  ViewWorld w;
  const std::vector<StavelCheck> behind{{"method version", CheckState::Missing, "", std::nullopt},
                                        {"embedded version", CheckState::Invalid, "", std::nullopt}};
  // The workflows call v2.2 while the set-up is on 2.4, so the proposal is a move and not a first
  // set-up.
  w.record(w.setup({"v2.2"}), behind);
  json::Value pr = w.view()["pr"];
  EXPECT_EQ(pr["kind"], "upgrade");
  EXPECT_EQ(pr["branch"], "qor-stavel/2.4");
  EXPECT_EQ(pr["title"], "chore: move QOR-STAVEL to 2.4");
  EXPECT_EQ(pr["from_refs"], J(R"(["v2.2"])"));
  EXPECT_EQ(pr["files"].size(), 2u);
  const std::string marker = "<!-- orvane:stavel-move 2.4 -->";
  const std::string description = pr["ticket"]["description"].get<std::string>();
  // The marker closes the proposed description, so a ticket created from it can be recognized
  // later.
  EXPECT_TRUE(description.ends_with(marker + "\n")) << description;
  EXPECT_TRUE(pr["ticket"]["id"].is_null());
  EXPECT_EQ(pr["ticket"]["tags"], J(R"(["no-deploy"])"));
  // The assignee is the person looking at the view, here Ana.
  EXPECT_EQ(pr["ticket"]["assignee"], "ana");
  EXPECT_EQ(pr["body"].get<std::string>(),
            "Moves the refs of `qor/stavel` in this repository's workflows from `v2.2` to 2.4 (qor-stavel 2.4.0), the "
            "minor line Orvane's runner embeds, and `.qor-stavel/process.md` to the page at that ref; the rest of "
            "each workflow is unchanged. Opened from Orvane.\n");

  // A marked ticket in another project, or a done one, is not the move ticket.
  w.t.item("elsewhere", "project");
  w.t.item("t-other", "ticket", {{"description", "x " + marker}, {"project/elsewhere", true}, {"status", "ready"}});
  w.t.item("t-done", "ticket", {{"description", marker}, {"project/proj", true}, {"status", "done"}});
  EXPECT_TRUE(w.view()["pr"]["ticket"]["id"].is_null());
  // The marker is found anywhere in the description, and a ticket in progress still counts as
  // open.
  w.t.item("t-open", "ticket", {{"description", "see " + marker}, {"project/proj", true}, {"status", "in_progress"}});
  pr = w.view()["pr"];
  const std::string short_id = w.t->get_item("t-open")->short_id;
  ASSERT_TRUE(short_id.starts_with("ABC-")) << short_id;
  EXPECT_EQ(pr["ticket"]["id"], "t-open");
  // The branch now carries the ticket's short id in lower case, and the dot of 2.4 becomes a
  // hyphen: ABC-7 would give chore/abc-7-move-qor-stavel-to-2-4.
  EXPECT_EQ(pr["branch"], "chore/" + ascii_lower(short_id) + "-move-qor-stavel-to-2-4");
  EXPECT_EQ(pr["title"], "chore: move QOR-STAVEL to 2.4 (" + short_id + ")");
  EXPECT_TRUE(pr["body"].get<std::string>().ends_with("Opened from Orvane.\n\nTicket: orvane://item/t-open\n"));

  // An agent writing: no assignee.
  w.as("agent-1", KeyKind::Agent, true);
  EXPECT_TRUE(w.view()["pr"]["ticket"]["assignee"].is_null());

  // The opened upgrade pull request of that line withdraws the proposal.
  {
    const Store::Acting acting = w.t->acting(w.by);
    ASSERT_OK(stavel_records::record_stavel_pr(*w.t, "proj", "https://github.com/acme/shop/pull/9",
                                               StavelPrKind::Upgrade, "2.4"));
  }
  // The recorded line "2.4" equals the proposed one, so the same move is not offered twice.
  EXPECT_TRUE(w.view()["pr"].is_null());
}

TEST(StavelView, ACallerRefAheadOfTheSetUpPinsIt) {
  ViewWorld w;
  // Of the two refs, v3 is beyond the set-up's 2.4 line and v2 is not, so v3 is the one reported.
  w.record(w.setup({"v2", "v3"}), {{"repository", CheckState::Ok, "", std::nullopt},
                                   {"embedded version", CheckState::Invalid, "", std::nullopt}});
  const json::Value v = w.view();
  EXPECT_EQ(v["ahead_pin"], "v3");
  // Moving to 2.4 would take the v3 workflow backwards, so nothing is proposed although the
  // embedded version is invalid.
  EXPECT_TRUE(v["pr"].is_null());
  EXPECT_FALSE(v["green"].get<bool>());  // the dropped check still counts here
  // The invalid "embedded version" check is not held against any step, so doctor reads ok while
  // `green` stays false.
  EXPECT_EQ(states(v), "app=ok secrets=unchecked rulesets=unknown setup_pr=unknown doctor=ok ");
}

// ------------------------------------------------------------- bridge items

TEST(StavelBridgeItems, MarkersCountOnlyInADescriptionTheBridgeWrote) {
  auto t = TestStore();
  add_participant(*t, "bridge", "qor-stavel", "service");
  t.item("ticket-1", "ticket");
  // Has the same marker as "made", but its description was not written by the bridge.
  t.item("typed", "task", {{"parent", "ticket-1"}, {"description", "<!-- qor-stavel:angle -->"}});
  t.item("made", "task", {{"parent", "ticket-1"}});
  Caller bridge;
  bridge.set_author("bridge");
  {
    const Store::Acting acting = t->acting(bridge);
    // Written while the bridge is the acting caller; that authorship, not the text, is what makes
    // the marker count.
    put(*t, "made", {{"description", json::Value("<!-- qor-stavel:angle -->")}});
  }
  EXPECT_FALSE(store::is_bridge_item(*t, "typed"));
  EXPECT_TRUE(store::is_bridge_item(*t, "made"));
  // An ordinary child of a ticket must remain a task, so turning it into a bug is refused.
  EXPECT_EQ(err(retype::check_code_type(*t, "typed", ItemType::Bug).error()),
            "code_child: a bug cannot be a child of a ticket: link them with « blocked by » instead (only tasks go "
            "inside a ticket or a bug)");
  // The bridge's own item is exempt from that rule, although it has the same parent.
  EXPECT_TRUE(retype::check_code_type(*t, "made", ItemType::Bug).ok());
}

}  // namespace
}  // namespace orvane
