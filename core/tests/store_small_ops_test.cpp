// Small store operations: status lookups by type, the system-list test of
// a filter, what a board shows, who reads, a project's work items and the
// marks of a flag request.
#include "model/filter.h"
#include "store/caller_binding.h"
#include "store/items/create.h"
#include "store/delivery/feature_flags.h"
#include "store/listing.h"
#include "store/items/lists.h"
#include "store/people/participants.h"
#include "store/reads.h"
#include "store/serving/serving.h"
#include "store/statuses.h"
#include "support/test_store.h"

namespace orvane::testing {
namespace {

// Status words are looked up per type, so the same text can be accepted for one type and refused
// for another.
TEST(SmallOps, StatusOfAType) {
  struct Case {
    ItemType type;
    const char* text;
    const char* found;  // nullptr: refused with `error`
    const char* error;
  };
  // Case, outer spaces, and a space or hyphen between words make no difference: "In Progress" and
  // "in-progress" both give `in_progress`. A refusal quotes the text untouched, which is why "
  // Nope " keeps its spaces in the message.
  const Case cases[] = {
      {ItemType::Task, "In Progress", "in_progress", nullptr},
      {ItemType::Task, "in-progress", "in_progress", nullptr},
      {ItemType::Task, "  done ", "done", nullptr},
      {ItemType::Triage, "Rejected", "rejected", nullptr},
      {ItemType::ReleaseStep, "shipped", nullptr, "status “shipped” is not valid for type “releasestep”"},
      {ItemType::Task, " Nope ", nullptr, "status “ Nope ” is not valid for type “task”"},
  };
  for (const Case& c : cases) {
    auto r = statuses::resolve(c.type, c.text);
    if (c.found) {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ((*r)->id, c.found) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidStatus);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  // The closing status is not the same word for every type. Triage ends in "rejected" and a
  // milestone in "delivered", while the other seven types here use "done".
  const std::pair<ItemType, const char*> done[] = {
      {ItemType::Task, "done"},        {ItemType::Bug, "done"},     {ItemType::Ticket, "done"},
      {ItemType::Project, "done"},     {ItemType::Triage, "rejected"}, {ItemType::Milestone, "delivered"},
      {ItemType::Release, "done"},     {ItemType::Feature, "done"}, {ItemType::ReleaseStep, "done"},
  };
  for (const auto& [type, word] : done) EXPECT_EQ(statuses::done_status(type), word) << word;
}

// Unreadable text is recorded as a test failure and answered with an empty filter. The calling
// test can then go on without taking the value of a failed result.
Filter filter_of(std::string_view text) {
  auto f = json::read<Filter>(json::In(J(text)));
  EXPECT_TRUE(f.ok()) << text;
  return f.ok() ? std::move(f).value() : Filter{};
}

TEST(SmallOps, FiltersAndBoards) {
  struct Case {
    const char* filter;
    // The answer expected from `asks_for_system`: true when `custom_script` is set, or when the
    // System list is named in `list` or anywhere in `lists`.
    bool system;
    const char* board;
  };
  // The board's container is the first clear choice. `project` wins over `projects` and `list`,
  // and a single entry in `projects` wins over `list`. Two projects are ambiguous and are passed
  // over, so {p1, p2} with list l1 gives l1, with the single list l2 gives l2, and with the inbox
  // gives "inbox". Two projects with two lists leave nothing to choose, and the answer is "board".
  const Case cases[] = {
      {"{}", false, "board"},
      {R"({"custom_script": true})", true, "board"},
      {R"({"list": "list-system"})", true, "list-system"},
      {R"({"lists": ["l1", "list-system"]})", true, "board"},
      {R"({"project": "p1", "projects": ["p2"], "list": "l1"})", false, "p1"},
      {R"({"projects": ["p2"], "list": "l1"})", false, "p2"},
      {R"({"projects": ["p1", "p2"], "list": "l1"})", false, "l1"},
      {R"({"projects": ["p1", "p2"], "lists": ["l2"]})", false, "l2"},
      {R"({"projects": ["p1", "p2"], "inbox": true})", false, "inbox"},
      {R"({"projects": ["p1", "p2"], "lists": ["l1", "l2"]})", false, "board"},
  };
  // One store serves every row because the loop only reads. The test creates none of the projects
  // or lists named, so the answers come from the filter itself.
  auto t = TestStore();
  for (const Case& c : cases) {
    const Filter f = filter_of(c.filter);
    EXPECT_EQ(f.asks_for_system(), c.system) << c.filter;
    EXPECT_EQ(listing::board_container(*t, f), c.board) << c.filter;
  }
}

TEST(SmallOps, TheReaderIsHuman) {
  auto t = TestStore();
  add_participant(*t, "olga", "Olga", "human");
  add_participant(*t, "ada", "Ada", "agent");
  add_participant(*t, "bot", "Bot", "service");
  EXPECT_FALSE(serving::reader_is_human(*t, t->caller())) << "the access point is no participant";
  Caller me;
  // This makes `me` the store's caller. Later changes to `me` show through `t->caller()`, so the
  // object has to stay in scope although nothing reads it.
  const Store::Acting acting = t->acting(me);
  me.set_author("olga");
  EXPECT_TRUE(serving::reader_is_human(*t, t->caller()));
  // The author is still the human Olga at this point, so a false answer can only come from the
  // agent set as reader.
  me.set_context_reader("ada");
  EXPECT_FALSE(serving::reader_is_human(*t, t->caller())) << "the reader comes before the author";
  me.set_context_reader("bot");
  EXPECT_FALSE(serving::reader_is_human(*t, t->caller()));
  // A reader id that matches no participant counts as not human. It does not fall back to the
  // author, who is human here.
  me.set_context_reader("nobody");
  EXPECT_FALSE(serving::reader_is_human(*t, t->caller()));
  // The roles are now reversed, an agent as author and a human as reader, to show that the reader
  // decides in both directions.
  me.set_author("ada");
  me.set_context_reader("olga");
  EXPECT_TRUE(serving::reader_is_human(*t, t->caller()));
}

TEST(SmallOps, SessionKey) {
  auto t = TestStore("dev-a");
  // Without a session the store's device id takes its place, under the same "session:" prefix.
  EXPECT_EQ(serving::session_key(*t, t->caller()), "session:dev-a");
  Caller me;
  const Store::Acting acting = t->acting(me);
  me.set_session("s-1");
  EXPECT_EQ(serving::session_key(*t, t->caller()), "session:s-1");
}

TEST(SmallOps, ProjectWorkItems) {
  auto t = TestStore();
  const std::string p = make(*t, ItemType::Project, "P");
  const std::string q = make(*t, ItemType::Project, "Q");
  // Makes an item that belongs to one project. A failed creation is recorded and gives an empty
  // id, so the comparison of ids further down fails too.
  auto in = [&](ItemType type, const char* title, const std::string& project) {
    BaseFields f;
    f.title = title;
    f.projects = {project};
    auto id = create::create_item_with(*t, type, f);
    EXPECT_TRUE(id.ok()) << title << ": " << id.error().message();
    return id.ok() ? *id : std::string();
  };
  const std::string a = in(ItemType::Task, "a", p);
  const std::string bug = in(ItemType::Bug, "bug", p);
  // These three ids are dropped on purpose: a milestone, a feature and a release belong to the
  // project but are not work items, so they must not turn up in the result.
  in(ItemType::Milestone, "m", p);
  in(ItemType::Feature, "f", p);
  in(ItemType::Release, "r", p);
  const std::string b = in(ItemType::Task, "b", q);
  // The filter names Q while the first call passes P. Getting P's items, and not b, shows that the
  // argument replaces the filter's project.
  const Filter on_q = filter_of(R"({"project": ")" + q + R"("})");
  std::vector<std::string> ids;
  for (const Item& it : listing::project_work_items(*t, t->caller(), on_q, p)) ids.push_back(it.id);
  // Both sides are sorted before the comparison, so the test fixes which items come back and
  // leaves their order open.
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> want{a, bug};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ids, want);
  ids.clear();
  for (const Item& it : listing::project_work_items(*t, t->caller(), on_q, "")) ids.push_back(it.id);
  EXPECT_EQ(ids, std::vector<std::string>{b}) << "an empty project keeps the filter's own";
}

TEST(SmallOps, FlagRequestMarks) {
  auto t = TestStore();
  put(*t, "feat", {{"kind", json::Value("item")}, {"type", json::Value("feature")},
                   {"flag_request", J(R"({"key": "new-sync", "active": true})")}});
  // With a true last argument the value is stored under `flag_request_done/` followed by the name
  // given, and the request stays in place for further marks.
  ASSERT_OK(feature_flags::record_flag_request_done(*t, "feat", "posthog:1", J(R"({"at": 5})"), true));
  ASSERT_OK(feature_flags::record_flag_request_done(*t, "feat", "posthog:2", json::Value(true), true));
  EXPECT_EQ(*reads::value_of(*t, "feat", "flag_request_done/posthog:1"), J(R"({"at": 5})"));
  EXPECT_FALSE(reads::value_of(*t, "feat", "flag_request")->is_null()) << "a mark leaves the request";

  const std::size_t before = t->log().size();
  // With a false last argument no mark is written for the third name. The request and the two
  // earlier marks are set to null instead, which makes the three facts checked below.
  ASSERT_OK(feature_flags::record_flag_request_done(*t, "feat", "posthog:3", json::Value(true), false));
  const std::vector<Fact> written = since(*t, before);
  EXPECT_EQ(attrs(written),
            (std::vector<std::string>{"flag_request", "flag_request_done/posthog:1", "flag_request_done/posthog:2"}));
  // Clearing is done by appending null facts. They share one `ts`, so the request and its marks go
  // away together.
  for (const Fact& f : written) {
    EXPECT_TRUE(f.v.is_null()) << f.a;
    EXPECT_EQ(f.ts, written.front().ts) << f.a;
  }
}

TEST(StoreListsAndGroups, CreatedLastWithTrimmedNames) {
  TestStore s;
  auto g1 = lists::create_group(*s, "  Home ");
  ASSERT_OK(g1);
  auto g2 = lists::create_group(*s, "Work");
  ASSERT_OK(g2);
  const auto groups = lists::list_groups(*s);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, "Home");
  EXPECT_EQ(groups[1].id, *g2);
  EXPECT_EQ(attrs(facts_of(*s, *g1)), (std::vector<std::string>{"kind", "name", "order"}));

  // The name is trimmed but the colour is kept exactly as given, spaces included. No colour format
  // is demanded either, since "red" is accepted below.
  auto a = lists::create_list(*s, " Shop ", "  #ABC ", std::string_view(*g1));
  ASSERT_OK(a);
  auto b = lists::create_list(*s, "Chores", "red", std::string_view(*g1));
  ASSERT_OK(b);
  EXPECT_EQ(attrs(facts_of(*s, *a)), (std::vector<std::string>{"kind", "name", "color", "order", "group"}));
  EXPECT_EQ(text_of(*s, *a, "name"), "Shop");
  EXPECT_EQ(text_of(*s, *a, "color"), "  #ABC ");
  // Order keys compare as text, and a list created later in the same group gets the greater key.
  EXPECT_LT(text_of(*s, *a, "order"), text_of(*s, *b, "order"));
  auto loose = lists::create_list(*s, "Loose", "#000000", std::nullopt);
  ASSERT_OK(loose);
  EXPECT_EQ(reads::str_attr(*s, *loose, "group"), std::nullopt);

  EXPECT_EQ(lists::create_group(*s, " \t").error().message(), "invalid value for field \u201cname\u201d: empty name");
  EXPECT_EQ(lists::create_list(*s, "", "x", std::nullopt).error().message(),
            "invalid value for field \u201cname\u201d: empty name");
  // The group argument is checked for kind as well as existence: this id belongs to a list and is
  // reported as a missing group.
  EXPECT_EQ(lists::create_list(*s, "L", "x", std::string_view(*a)).error().message(),
            "invalid value for field \u201cgroup\u201d: group " + *a + " not found");

  // Renamed and recoloured in place; a blank name or a missing one
  // writes nothing.
  ASSERT_OK(lists::rename_list(*s, *a, "  Shopping "));
  ASSERT_OK(lists::recolor_list(*s, *a, "#123456"));
  ASSERT_OK(lists::rename_group(*s, *g1, " House"));
  EXPECT_EQ(text_of(*s, *a, "name"), "Shopping");
  EXPECT_EQ(text_of(*s, *a, "color"), "#123456");
  EXPECT_EQ(lists::list_groups(*s)[0].name, "House");
  // The baseline is taken after the valid edits, so the four refused calls that follow must add
  // nothing to it.
  const std::size_t before = s->log().size();
  EXPECT_EQ(lists::rename_list(*s, *a, " ").error().message(), "invalid value for field \u201cname\u201d: empty name");
  EXPECT_EQ(lists::rename_list(*s, *g1, "x").error().message(),
            "invalid value for field \u201clist\u201d: list " + *g1 + " not found");
  EXPECT_FALSE(lists::recolor_list(*s, "nope", "red").ok());
  EXPECT_EQ(lists::rename_group(*s, *a, "x").error().message(),
            "invalid value for field \u201cgroup\u201d: group " + *a + " not found");
  EXPECT_EQ(s->log().size(), before);

  // Moved to the top level, then back into the group, last each time.
  ASSERT_OK(lists::move_list(*s, *a, std::nullopt));
  // Leaving a group writes an explicit null over the earlier value. A list that never had a group
  // reads as having no such attribute.
  EXPECT_EQ(reads::value_of(*s, *a, "group")->is_null(), true);
  // The move also renews the order key. Without that the list would keep its key from inside the
  // group and could land in the middle of the top level.
  EXPECT_GT(text_of(*s, *a, "order"), text_of(*s, *loose, "order"));
  ASSERT_OK(lists::move_list(*s, *a, std::string_view(*g1)));
  EXPECT_EQ(reads::str_attr(*s, *a, "group"), *g1);
  EXPECT_GT(text_of(*s, *a, "order"), text_of(*s, *b, "order"));
  const std::size_t moved = s->log().size();
  EXPECT_EQ(lists::move_list(*s, *a, std::string_view(*b)).error().message(),
            "invalid value for field \u201cgroup\u201d: group " + *b + " not found");
  EXPECT_FALSE(lists::move_list(*s, *g1, std::nullopt).ok());
  EXPECT_EQ(s->log().size(), moved);

  // A deleted group leaves its lists at the top level; a deleted list
  // leaves its items in the inbox; neither is deleted twice.
  s.item("in-a", "task", {{"list", json::Value(*a)}});
  // Both Shop and Chores are in this group when it goes, Shop having just been moved back, so the
  // loop below covers two lists that lose their group.
  ASSERT_OK(lists::delete_group(*s, *g1));
  for (const ItemList& l : lists::list_lists(*s)) EXPECT_EQ(l.group, std::nullopt) << l.name;
  EXPECT_EQ(lists::list_groups(*s).size(), 1u);
  ASSERT_OK(lists::delete_list(*s, *a));
  // The item was written with this list, and no call here edits the item itself. Deleting the list
  // is enough for it to have no live list and to count as being in the inbox.
  EXPECT_EQ(lists::live_list_of(*s, "in-a"), std::nullopt);
  EXPECT_TRUE(lists::in_inbox(*s, "in-a"));
  for (const ItemList& l : lists::list_lists(*s)) EXPECT_NE(l.id, *a);
  const std::size_t gone = s->log().size();
  EXPECT_FALSE(lists::delete_list(*s, *a).ok());
  EXPECT_FALSE(lists::delete_group(*s, *g1).ok());
  EXPECT_EQ(s->log().size(), gone);
}

// The lookup goes by exact name and type together, with one exception for services, and creates a
// participant only when nothing fits.
TEST(StoreServiceParticipants, FoundRetypedOrMade) {
  TestStore s;
  add_participant(*s, "p-b", "Bot", "agent");
  add_participant(*s, "p-a", "Ann", "human");
  add_participant(*s, "p-a2", "Ann", "human");

  // The same name and type: the smallest id, nothing written.
  const std::size_t before = s->log().size();
  EXPECT_EQ(participants::ensure_service_participant(*s, ParticipantType::Human, "Ann").value(), "p-a");
  EXPECT_EQ(s->log().size(), before);
  // A service named like an agent takes the agent over.
  EXPECT_EQ(participants::ensure_service_participant(*s, ParticipantType::Service, "Bot").value(), "p-b");
  // The id stays the same and only the type changes, so whatever refers to the former agent still
  // points at the same participant.
  EXPECT_EQ(participants::participant_type(*s, "p-b"), ParticipantType::Service);
  // Another type, or a name that differs in case: a new participant.
  auto agent_ann = participants::ensure_service_participant(*s, ParticipantType::Agent, "Ann");
  ASSERT_OK(agent_ann);
  // The takeover seen for Bot does not apply here. The existing Anns are human, so asking for an
  // agent of that name makes a separate participant and leaves them alone.
  EXPECT_NE(*agent_ann, "p-a");
  EXPECT_EQ(participants::participant_type(*s, *agent_ann), ParticipantType::Agent);
  auto lower = participants::ensure_service_participant(*s, ParticipantType::Human, "ann");
  ASSERT_OK(lower);
  EXPECT_EQ(text_of(*s, *lower, "name"), "ann");
  // Asking again finds the agent made above and adds no other. The human "p-a" has the same name
  // but is passed over for its type.
  EXPECT_EQ(participants::ensure_service_participant(*s, ParticipantType::Agent, "Ann").value(), *agent_ann);
  EXPECT_FALSE(participants::ensure_service_participant(*s, ParticipantType::Human, "  ").ok());
}

}  // namespace
}  // namespace orvane::testing
