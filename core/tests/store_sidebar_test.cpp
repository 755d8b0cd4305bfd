// The sidebar's containers and moves, list contexts and stored filters,
// item alerts and their instants, and the roster's small edits.
#include "model/filter.h"
#include "model/participant.h"
#include "cloud/blobs.h"
#include "store/cloud/keepers.h"
#include "store/items/attachments.h"
#include "store/items/lists.h"
#include "store/items/preview.h"
#include "store/items/relations.h"
#include "store/items/sidebar.h"
#include "store/people/access_points.h"
#include "store/people/contexts.h"
#include "store/people/participants.h"
#include "store/people/roster_edits.h"
#include "store/serving/views.h"
#include "store/time/alerts.h"
#include "support/test_store.h"

namespace orvane::testing {
namespace {

// Serialising the whole sidebar to one string lets a single comparison cover grouping, order and
// entry kinds together.
std::string entries_text(const Store& s) { return json::write(sidebar::to_json(sidebar::sidebar(s))); }

TEST(Sidebar, ContainersAndMoves) {
  auto t = TestStore();
  Store& s = *t;
  const std::string g = *lists::create_group(s, "Home");
  // The expected text depends on this creation order: A comes before B at the top level, and C
  // before V inside the group. Lists and views share one ordering within a group.
  const std::string a = *lists::create_list(s, "A", "#000000", std::nullopt);
  const std::string b = *lists::create_list(s, "B", "#000000", std::nullopt);
  const std::string c = *lists::create_list(s, "C", "#000000", std::string_view(g));
  const std::string p = make(s, ItemType::Project, "P");
  const std::string v = *views::create_view_in(s, "V", Filter{}, Sort::Order, std::optional<std::string_view>(g));
  // The project has no key, so it sorts first; the System list is no entry.
  EXPECT_EQ(entries_text(s), R"([{"entries":[{"id":")" + p + R"(","kind":"project"},{"id":")" + a +
                                 R"(","kind":"list"},{"id":")" + b + R"(","kind":"list"}],"group":null},)" +
                                 R"({"entries":[{"id":")" + c + R"(","kind":"list"},{"id":")" + v +
                                 R"(","kind":"view"}],"group":")" + g + R"("}])");

  // B before A: one fact, the key only.
  const std::size_t n = s.log().size();
  // The two optional arguments are the neighbour to go after and the neighbour to go before. Only
  // the second is given here, so the new key has to sort below A's.
  auto k = sidebar::reorder_list(s, b, std::nullopt, std::string_view(a));
  ASSERT_OK(k);
  EXPECT_EQ(attrs(since(s, n)), std::vector<std::string>{"order"});
  EXPECT_LT(*k, *lists::order_of(s, a));
  // Neighbours in the wrong order keep only `after`: V after C.
  auto kv = sidebar::reorder_view(s, v, std::string_view(c), std::string_view(c));
  ASSERT_OK(kv);
  // C was passed as both neighbours, and no key can lie above and below C's at once. The result
  // must therefore be greater than C's key alone.
  EXPECT_GT(*kv, *lists::order_of(s, c));
  // The reorder changes the position only, so V must still belong to the group it was created in.
  EXPECT_EQ(lists::live_group_of(s, v), g);

  // Groups are created last in order, so Work can only reach the front through the move that
  // follows.
  const std::string g2 = *lists::create_group(s, "Work");
  auto kg = sidebar::reorder_group(s, g2, std::nullopt, std::string_view(g));
  ASSERT_OK(kg);
  EXPECT_EQ(lists::list_groups(s).front().id, g2);

  // Each row holds a result that is already computed: the calls run in order while the array is
  // being built, and the loop only inspects their outcomes.
  struct Refusal {
    Result<std::string> r;
    std::string message;
  };
  // An id that exists but names another kind of thing gets the same "not found" answer as an
  // unknown one: a list passed as a view, or a list passed as a neighbouring group. The System
  // list is found, but refused for its fixed place.
  Refusal refusals[] = {
      {sidebar::reorder_list(s, "nope", std::nullopt, std::nullopt), "invalid value for field “list”: list nope not found"},
      {sidebar::reorder_list(s, "list-system", std::nullopt, std::nullopt),
       "invalid value for field “list”: the System list keeps its place"},
      {sidebar::reorder_view(s, a, std::nullopt, std::nullopt), "invalid value for field “view”: view " + a + " not found"},
      {sidebar::reorder_group(s, g, std::string_view(a), std::nullopt),
       "invalid value for field “after”: group " + a + " not found"},
  };
  for (const Refusal& r : refusals) {
    // The check has to stop the test here, because the next line reads the error of a result that
    // must have failed.
    ASSERT_FALSE(r.r.ok()) << r.message;
    EXPECT_EQ(r.r.error().message(), r.message);
  }
}

TEST(Sidebar, ListContextsAndFilters) {
  auto t = TestStore();
  Store& s = *t;
  const std::string l = *lists::create_list(s, "A", "#000000", std::nullopt);
  auto ctx = contexts::create_context(s, "Place", "house");
  ASSERT_OK(ctx);
  // The list is later linked to the id of this value, not to the id of the context that holds it.
  auto made = contexts::create_context_value(s, *ctx, "Home");
  ASSERT_OK(made);
  const std::string home = *made;
  ASSERT_OK(sidebar::add_list_context(s, l, home));
  EXPECT_EQ(lists::list_lists(s).front().contexts, std::vector<std::string>{home});
  EXPECT_FALSE(sidebar::add_list_context(s, l, "nope").ok());
  ASSERT_OK(sidebar::remove_list_context(s, l, home));
  EXPECT_TRUE(lists::list_lists(s).front().contexts.empty());

  // A list that never had a filter answers successfully with both fields null. An error is kept
  // for ids that cannot hold a filter, such as the task at the end.
  EXPECT_EQ(json::write(sidebar::list_filter(s, l)->to_json()), R"({"filter":null,"sort":null})");
  auto f = json::read<Filter>(json::In(J(R"({"tag":"red"})")));
  ASSERT_OK(f);
  // Filter and sort go in with one call and are read back as a pair, so setting one means passing
  // the other too.
  ASSERT_OK(sidebar::set_list_filter(s, l, *f, Sort::Due));
  auto back = sidebar::list_filter(s, l);
  ASSERT_OK(back);
  EXPECT_EQ(back->filter, *f);
  EXPECT_EQ(back->sort, Sort::Due);
  // A root project holds one too; a sub-project and a task do not.
  const std::string p = make(s, ItemType::Project, "P");
  const std::string sub = make(s, ItemType::Project, "Sub");
  // Sub is created without a parent and is a root project until this link exists. The refusal
  // below depends on the link being made first.
  ASSERT_OK(relations::add_project(s, sub, p));
  EXPECT_OK(sidebar::set_list_filter(s, p, *f, Sort::Order));
  EXPECT_FALSE(sidebar::set_list_filter(s, sub, *f, Sort::Order).ok());
  EXPECT_FALSE(sidebar::list_filter(s, make(s, ItemType::Task, "x")).ok());
}

TEST(Alerts, AddRemoveAndUpcoming) {
  auto t = TestStore();
  Store& s = *t;
  // The due instant is 3,600,000 ms, one hour, after `kNow`. An alert of 15 minutes then falls
  // 900,000 ms earlier, still inside the window asked for below.
  const std::int64_t due = kNow + 3600000;
  const std::string a = t.item("a", "task", {{"title", "Call"}, {"due", time::When::fixed(due, due).to_json()}});
  t.item("b", "task", {{"title", "No due"}});
  t.item("c", "task", {{"title", "Done"}, {"status", "done"}, {"due", time::When::fixed(due, due).to_json()}});
  ASSERT_OK(alerts::add_alert(s, a, 0));
  ASSERT_OK(alerts::add_alert(s, a, 15));
  const std::size_t n = s.log().size();
  ASSERT_OK(alerts::add_alert(s, a, 15));  // held already: nothing written
  EXPECT_EQ(s.log().size(), n);
  // An alert is accepted on an item without a due date, but there is nothing to count back from,
  // so it gives no instant in the list below.
  ASSERT_OK(alerts::add_alert(s, "b", 5));
  // The fact is written directly, using the `due:` form of the key. Five minutes before due lies
  // inside the window, yet nothing comes out because the item is done.
  t.w("c", "alert/due:5", "true");
  t.w(a, "alert/7", "true");  // the bare form reads too

  auto up = alerts::upcoming_alerts(s, kNow, due);
  // Five alerts are held across the three items and three come back, ordered by instant: offset 15
  // at due minus 900,000 ms, offset 7 at due minus 420,000 ms, and offset 0 at due itself.
  ASSERT_EQ(up.size(), 3u);
  EXPECT_EQ(up[0].at, due - 15 * 60000);
  EXPECT_EQ(up[1].offset_min, 7u);
  EXPECT_EQ(up[2].at, due);
  EXPECT_EQ(json::write(up[2].to_json()), R"({"at":)" + std::to_string(due) + R"(,"item":"a","offset_min":0,"short_id":")" +
                                              s.get_item(a)->short_id + R"(","title":"Call"})");
  // Bounds are inclusive; an instant before `from` is left out.
  EXPECT_EQ(alerts::upcoming_alerts(s, due - 7 * 60000, due - 7 * 60000).size(), 1u);
  // The window starts one millisecond after the due instant. With no negative offsets held, no
  // alert can fall in it.
  EXPECT_TRUE(alerts::upcoming_alerts(s, due + 1, due + 7200000).empty());

  ASSERT_OK(alerts::remove_alert(s, a, 7));
  // Offset 99 was never held, and removing it still succeeds. Removal can be repeated without an
  // error, just as adding can.
  ASSERT_OK(alerts::remove_alert(s, a, 99));
  // Offsets 0, 15 and 7 were held, and two remain. This also shows that an alert stored in the
  // bare form is removed by its minute count.
  EXPECT_EQ(s.get_item(a)->alerts.size(), 2u);
  EXPECT_FALSE(alerts::add_alert(s, "nope", 1).ok());
}

TEST(Roster, ArchivesNamesAndHeartbeat) {
  auto t = TestStore();
  Store& s = *t;
  const std::string ann = *participants::create_participant(s, ParticipantType::Human, "Ann", {});
  // The flag is the state wanted, not a toggle, so the same call with false brings the participant
  // back.
  ASSERT_OK(roster_edits::archive_participant(s, ann, true));
  EXPECT_TRUE(participants::get_participant(s, ann)->archived);
  ASSERT_OK(roster_edits::archive_participant(s, ann, false));
  EXPECT_FALSE(participants::get_participant(s, ann)->archived);
  EXPECT_FALSE(roster_edits::archive_participant(s, "participant-orvane", true).ok());

  const std::string v = *views::create_view_in(s, "V", Filter{}, Sort::Order, std::nullopt);
  // The view must exist when it is set, as the refusal of an unknown id below shows. Passing no
  // view clears the field instead.
  ASSERT_OK(roster_edits::set_heartbeat_view(s, ann, std::string_view(v)));
  EXPECT_EQ(participants::get_participant(s, ann)->heartbeat_view, v);
  EXPECT_FALSE(roster_edits::set_heartbeat_view(s, ann, std::string_view("nope")).ok());
  ASSERT_OK(roster_edits::set_heartbeat_view(s, ann, std::nullopt));
  EXPECT_FALSE(participants::get_participant(s, ann)->heartbeat_view);

  // The store's own device id names an access point, and the label must come back without the
  // surrounding spaces.
  ASSERT_OK(roster_edits::rename_access_point(s, s.device_id(), "  Laptop "));
  ASSERT_OK(roster_edits::archive_access_point(s, s.device_id(), true));
  auto rows = access_points::list_access_points(s);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().label, "Laptop");
  EXPECT_TRUE(rows.front().archived);
  // A blank name is no error here: it clears the name. A blank id, by contrast, is refused below.
  ASSERT_OK(roster_edits::rename_access_point(s, s.device_id(), " "));
  EXPECT_FALSE(access_points::list_access_points(s).front().name);
  EXPECT_FALSE(roster_edits::rename_access_point(s, " ", "x").ok());
}

TEST(Preview, ItemReadBackAndTakenOut) {
  auto t = TestStore();
  Store& s = *t;
  const std::string p = make(s, ItemType::Project, "P");
  // Two baselines are needed because a fact taken back out of the log could still have reached the
  // journal. The preview must leave both counts as they were.
  const std::size_t facts = s.log().size(), journal = t.journal->appends();
  BaseFields f;
  f.title = "Draft";
  f.parent = p;
  auto item = preview::preview_item(s, ItemType::Task, f);
  ASSERT_OK(item);
  EXPECT_EQ(item->title, "Draft");
  EXPECT_EQ(item->relations.parent, p);
  EXPECT_EQ(s.log().size(), facts);
  EXPECT_EQ(t.journal->appends(), journal);
  // The previewed item carries an id, but that id must lead to nothing once the call has returned.
  EXPECT_FALSE(s.get_item(item->id).ok());
  // The creation's refusals stand, and a real write afterwards is whole.
  BaseFields orphan;
  orphan.parent = "nope";
  EXPECT_FALSE(preview::preview_item(s, ItemType::Task, orphan).ok());
  EXPECT_EQ(s.log().size(), facts);
  EXPECT_OK(create::create_item_with(s, ItemType::Task, f));
  EXPECT_GT(s.log().size(), facts);

  // A merge previewed: the kept item with the duplicate's tag, nothing written.
  const std::string kept = make(s, ItemType::Task, "Kept"), dup = make(s, ItemType::Task, "Dup");
  // Only the duplicate has the tag, so finding it on the merged item proves that it was carried
  // over.
  ASSERT_OK(relations::add_tag(s, dup, "red"));
  const std::size_t before = s.log().size();
  auto merged = preview::merge_preview(s, kept, dup);
  ASSERT_OK(merged);
  // The first argument is the item that survives, and the preview answers under its id.
  EXPECT_EQ(merged->id, kept);
  EXPECT_EQ(merged->tags, std::vector<std::string>{"red"});
  EXPECT_EQ(s.log().size(), before);
  // The stored item still has no tag, so the merge is visible only in the returned copy.
  EXPECT_TRUE(s.get_item(kept)->tags.empty());
  EXPECT_FALSE(preview::merge_preview(s, kept, "nope").ok());
  auto itself = preview::merge_preview(s, kept, kept);
  ASSERT_FALSE(itself.ok());
  EXPECT_EQ(itself.error().message(), "invalid value for field “merge”: an item cannot be merged with itself");
}

TEST(Attachments, FilesAndPictureKeptByTheirHash) {
  auto t = TestStore();
  Store& s = *t;
  const std::string item = make(s, ItemType::Task, "T");
  // A name of spaces only falls back to "file" instead of being refused. The size is the length of
  // the content, 5 for "hello".
  auto a = attachments::add_attachment(s, item, "  ", "text/plain", "hello");
  ASSERT_OK(a);
  EXPECT_EQ(a->name, "file");
  EXPECT_EQ(a->size, 5u);
  EXPECT_EQ(a->hash, blobs::content_hash("hello"));
  // Reading by hash can succeed and still find nothing. The fallback to an empty string turns a
  // missing blob into a plain mismatch with "hello".
  EXPECT_EQ(keepers::blobs(s).read(a->hash)->value_or(""), "hello");
  auto read = s.get_item(item);
  ASSERT_EQ(read->attachments.size(), 1u);
  EXPECT_EQ(read->attachments[0], *a);
  ASSERT_OK(attachments::remove_attachment(s, item, a->id));
  EXPECT_TRUE(s.get_item(item)->attachments.empty());
  // A second removal is refused, unlike the removal of an alert that is not held.
  EXPECT_FALSE(attachments::remove_attachment(s, item, a->id).ok());
  EXPECT_FALSE(attachments::add_attachment(s, "nope", "x", "", "x").ok());

  const std::string ann = *participants::create_participant(s, ParticipantType::Human, "Ann", {});
  auto pic = attachments::set_participant_avatar(s, ann, "jpeg bytes");
  ASSERT_OK(pic);
  // There are two layers to check: whether the call succeeded, and whether a picture is now held.
  // Only after both is the hash itself read with the double dereference.
  ASSERT_TRUE(*pic);
  EXPECT_EQ(participants::get_participant(s, ann)->avatar, **pic);
  // Empty bytes take the picture away. The call succeeds with an empty inner value, and the
  // participant's avatar is cleared with it.
  auto none = attachments::set_participant_avatar(s, ann, "");
  ASSERT_OK(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(participants::get_participant(s, ann)->avatar);
}

}  // namespace
}  // namespace orvane::testing
