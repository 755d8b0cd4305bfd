// Saved views and queues: reading them, the presets they follow, creating
// them and the items an agent may take from one.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/people/participants.h"
#include "store/reads.h"
#include "store/serving/queues.h"
#include "store/store.h"
#include "store/items/lists.h"
#include "store/serving/views.h"
#include "support/queues.h"
#include "support/test_store.h"

namespace orvane {
namespace {

using testing::fold;
using testing::J;
using testing::kNow;
using testing::preset;
using testing::put;
using testing::TestStore;
using testing::text;

TEST(StoreViews, ReadingFollowsPresetsByTheirCurrentOrFormerText) {
  auto t = TestStore();
  const auto& decisions = preset("decisions");
  fold(*t, "dev-b", 1, kNow - 100, "v1", "kind", text("view"));
  // A former text of the preset, padded with blanks and line breaks, is still recognized. The view
  // then shows the preset's current text, not the one that was stored.
  fold(*t, "dev-b", 2, kNow - 90, "v1", "protocol", text("  \n" + decisions.former[1] + "\n\t "), "ana");
  auto v = views::view(*t, "v1");
  EXPECT_EQ(v.protocol, decisions.text);
  EXPECT_EQ(v.protocol_preset, "decisions");
  // Time, author and device come from the protocol's own fact, at kNow - 90, not from the fact
  // that made the entity a view at kNow - 100.
  EXPECT_EQ(v.protocol_at, kNow - 90);
  EXPECT_EQ(v.protocol_by, "ana");
  EXPECT_EQ(v.protocol_device, "dev-b");

  std::string changed = " " + decisions.former[1];
  // Nine is the length of "Decisions". One changed word is enough to stop the text being a preset;
  // if the former text lacked that word, replace would throw.
  changed.replace(changed.find("Decisions"), 9, "Choices");
  fold(*t, "dev-b", 3, kNow - 80, "v1", "protocol", text(changed));
  v = views::view(*t, "v1");
  EXPECT_EQ(v.protocol, changed);  // the view's own text, untrimmed
  EXPECT_EQ(v.protocol_preset, std::nullopt);

  // A blank protocol reads as none, and its time goes with it. The entity remains a view but is no
  // longer a queue, which the two listings below show.
  fold(*t, "dev-b", 4, kNow - 70, "v1", "protocol", text(" \n "));
  v = views::view(*t, "v1");
  EXPECT_EQ(v.protocol, std::nullopt);
  EXPECT_EQ(v.protocol_at, std::nullopt);
  EXPECT_TRUE(views::list_queues(*t).empty());
  EXPECT_EQ(views::list_views(*t).size(), 1u);

  // The current text of every preset is followed as well.
  std::uint64_t seq = 10;
  for (const queues::Preset& p : queues::queue_presets()) {
    ++seq;
    // Sequence and time grow together, from 11 and kNow - 49, so each fact is newer than the last
    // and wins over it.
    fold(*t, "dev-b", seq, kNow - 60 + static_cast<std::int64_t>(seq), "v1", "protocol", text(p.text));
    EXPECT_EQ(views::view(*t, "v1").protocol_preset, std::string(p.name));
  }
}

TEST(StoreViews, FieldsFallBackSilently) {
  auto t = TestStore();
  // Neither the filter's type nor the sort is a known value. Reading must still succeed, with the
  // default filter and Sort::Order instead of an error.
  put(*t, "v1", {{"kind", text("view")}, {"filter", J(R"({"type":"nonsense"})")}, {"sort", text("sideways")}});
  auto v = views::view(*t, "v1");
  EXPECT_EQ(v.name, "");
  EXPECT_EQ(v.filter, Filter{});
  EXPECT_EQ(v.sort, Sort::Order);
  EXPECT_EQ(v.order, "");
  EXPECT_EQ(v.group, std::nullopt);
  put(*t, "v1", {{"filter", J(R"({"decision_needed":true,"refined":false})")}, {"sort", text("due_desc")}});
  v = views::view(*t, "v1");
  EXPECT_TRUE(v.filter.decision_needed);
  EXPECT_EQ(v.filter.refined, false);
  EXPECT_EQ(v.sort, Sort::DueDesc);
  json::Value j = v.to_json();
  // The count is exact, so a key added to or dropped from to_json fails here. An absent preset is
  // still written, as null.
  EXPECT_EQ(j.size(), 11u);
  EXPECT_EQ(j.at("sort"), "due_desc");
  EXPECT_TRUE(j.at("protocol_preset").is_null());
}

TEST(StoreViews, ListingAndLookupByIdOrName) {
  auto t = TestStore();
  // This view is put before v-a with the same order, a1, so the listing below shows that ties are
  // settled by id and not by insertion.
  put(*t, "v-b", {{"kind", text("view")}, {"name", text("Triage")}, {"order", text("a1")}});
  put(*t, "v-a",
      {{"kind", text("view")}, {"name", text("triage")}, {"order", text("a1")}, {"protocol", text("Work it.")}});
  put(*t, "v-c",
      {{"kind", text("view")}, {"name", text("Old")}, {"order", text("a0")}, {"deleted", json::Value(true)}});
  put(*t, "v-d", {{"kind", text("view")}, {"name", text("\xC3\x89T\xC3\x89")}, {"order", text("a0")}});

  std::vector<std::string> order;
  for (const SavedView& v : views::list_views(*t)) order.push_back(v.id);
  // v-d leads with order a0, then v-a and v-b share a1. v-c also has a0 but is deleted, so it is
  // left out.
  EXPECT_EQ(order, (std::vector<std::string>{"v-d", "v-a", "v-b"}));
  ASSERT_EQ(views::list_queues(*t).size(), 1u);
  EXPECT_EQ(views::list_queues(*t)[0].id, "v-a");

  // Spaces and case are ignored, so the name fits both v-a and v-b. The result is v-a, which comes
  // first in the listing and is the one with a protocol.
  EXPECT_EQ(views::queue(*t, "  TRIAGE ")->id, "v-a");
  // An id finds v-b although it has no protocol, so the lookup is not limited to what list_queues
  // returns.
  EXPECT_EQ(views::queue(*t, "v-b")->id, "v-b");
  // Lower-case letters with accents find the upper-case name, so case folding has to cover more
  // than ASCII.
  EXPECT_EQ(views::queue(*t, "\xC3\xA9t\xC3\xA9")->id, "v-d");
  auto missing = views::queue(*t, "v-c");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "queue");
  EXPECT_EQ(missing.error().detail(), "no view v-c (see list_views)");
}

TEST(StoreViews, CreatingViewsAndQueues) {
  auto t = TestStore();
  Filter f;
  f.decision_needed = true;
  EXPECT_EQ(views::create_view_in(*t, "   ", f, Sort::Due, std::nullopt).error().detail(), "empty name");
  EXPECT_EQ(views::create_view_in(*t, "X", f, Sort::Due, std::optional<std::string_view>("g-none")).error().text(),
            "group");
  const std::size_t before = t->log().size();
  // The protocol is only blanks and a line break, which counts as missing. A view may lack a
  // protocol, a queue may not.
  auto blank = views::create_queue_in(*t, "Q", f, Sort::Due, std::nullopt, " \n ");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().text(), "protocol");
  EXPECT_EQ(blank.error().detail(), "a queue needs its protocol");
  EXPECT_EQ(t->log().size(), before);  // nothing written on a refusal

  auto first = views::create_view_in(*t, "  Mine  ", f, Sort::Due, std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error().message();
  auto second = views::create_queue_in(*t, "Decide", Filter{}, Sort::Priority, std::nullopt, preset("decisions").text);
  ASSERT_TRUE(second.ok()) << second.error().message();
  SavedView v = views::view(*t, *first);
  EXPECT_EQ(v.name, "Mine");
  EXPECT_EQ(v.filter, f);
  EXPECT_EQ(v.sort, Sort::Due);
  EXPECT_FALSE(v.order.empty());
  EXPECT_EQ(v.protocol, std::nullopt);
  SavedView q = views::view(*t, *second);
  // The preset is recognized from the text passed in; its name is not given to create_queue_in.
  EXPECT_EQ(q.protocol_preset, "decisions");
  EXPECT_EQ(q.protocol_by, t->current_author());
  // Orders are compared as strings, and a view created later sorts after the earlier one.
  EXPECT_LT(v.order, q.order);

  ASSERT_OK(views::set_view_protocol(*t, *first, std::optional<std::string_view>("Do this.")));
  EXPECT_EQ(views::view(*t, *first).protocol, "Do this.");
  ASSERT_OK(views::set_view_protocol(*t, *first, std::optional<std::string_view>("  ")));
  // Clearing stores a null rather than leaving the old text as the winning value, and the view
  // then reads as having no protocol.
  EXPECT_TRUE(reads::value_of(*t, *first, "protocol")->is_null());
  EXPECT_FALSE(views::view(*t, *first).protocol);
  EXPECT_EQ(views::set_view_protocol(*t, "nothing", std::nullopt).error().kind(), ErrorKind::InvalidValue);

  auto group = lists::create_group(*t, "G");
  ASSERT_OK(group);
  ASSERT_OK(views::move_view(*t, *first, std::string_view(*group)));
  EXPECT_EQ(views::view(*t, *first).group, *group);
  EXPECT_EQ(views::move_view(*t, *first, std::string_view("g-none")).error().text(), "group");
  ASSERT_OK(views::move_view(*t, *first, std::nullopt));
  EXPECT_EQ(views::view(*t, *first).group, std::nullopt);
  // Leaving the group also gives the view a new place at the end: it was created before the second
  // view and now sorts after it.
  EXPECT_GT(views::view(*t, *first).order, views::view(*t, *second).order);
  Filter mine;
  mine.without_tags = {"home"};
  ASSERT_OK(views::update_view(*t, *first, mine, Sort::Priority));
  // The new filter replaces the old one whole. The decision_needed set at creation is gone, or the
  // two would not be equal.
  EXPECT_EQ(views::view(*t, *first).filter, mine);
  EXPECT_EQ(views::view(*t, *first).sort, Sort::Priority);
  EXPECT_EQ(views::update_view(*t, "nothing", mine, Sort::Due).error().text(), "view");
  ASSERT_OK(views::rename_view(*t, *first, " Ours "));
  EXPECT_EQ(views::view(*t, *first).name, "Ours");
  ASSERT_OK(views::delete_view(*t, *first));
  ASSERT_EQ(views::list_views(*t).size(), 1u);
  EXPECT_EQ(views::list_views(*t)[0].id, *second);
  const std::size_t kept = t->log().size();
  // A deleted view is treated as unknown, so it can be neither renamed nor deleted again, and the
  // refusals leave the log unchanged.
  EXPECT_EQ(views::rename_view(*t, *first, "Back").error().detail(), "no view " + *first);
  EXPECT_EQ(views::delete_view(*t, *first).error().detail(), "no view " + *first);
  EXPECT_EQ(views::rename_view(*t, *second, "  ").error().detail(), "empty name");
  EXPECT_EQ(t->log().size(), kept);
}

TEST(StoreViews, AgentsKeepOffItemsThatAreNotTheirs) {
  auto t = TestStore();
  testing::add_participant(*t, "p-human", "Ana", "human");
  testing::add_participant(*t, "p-agent", "Bot", "agent");
  testing::add_participant(*t, "p-service", "Sync", "service");
  EXPECT_TRUE(participants::is_service(*t, "p-service"));
  EXPECT_FALSE(participants::is_service(*t, "p-agent"));
  // An id without a participant is simply not a service; the question does not fail.
  EXPECT_FALSE(participants::is_service(*t, "nobody"));

  struct Case {
    std::vector<std::string> open_decisions;
    std::optional<bool> item_refined;
    std::optional<std::string> assignee;
    std::optional<bool> queue_refined;
    bool may;
  };
  // An open decision or a human assignee keeps the agent off. An item with refined false is open
  // to it only if the queue asks for false; with the queue unset or true it is not. An assignee
  // that matches no participant does not block.
  const std::vector<Case> cases = {
      {{}, std::nullopt, std::nullopt, std::nullopt, true},
      {{"c1"}, std::nullopt, std::nullopt, std::nullopt, false},
      {{}, false, std::nullopt, std::nullopt, false},
      {{}, false, std::nullopt, true, false},
      {{}, false, std::nullopt, false, true},
      {{}, true, std::nullopt, std::nullopt, true},
      {{}, std::nullopt, "p-human", std::nullopt, false},
      {{}, std::nullopt, "p-agent", std::nullopt, true},
      {{}, std::nullopt, "not-a-participant", std::nullopt, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A fresh item each time, so only the three fields set below can influence the answer.
    Item item;
    item.open_decisions = cases[i].open_decisions;
    item.refined = cases[i].item_refined;
    item.assignee = cases[i].assignee;
    EXPECT_EQ(views::agent_may_take_queue_item(*t, cases[i].queue_refined, item), cases[i].may) << "case " << i;
  }
}

}  // namespace
}  // namespace orvane
