// The checks of the archive step and of the sync passes, each on both sides
// of its edge.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "store/cloud/pass_checks.h"
#include "support/test_store.h"

namespace orvane {
namespace {

using cloud::Folder;
using testing::TestStore;

// One row of the table further down. The name is printed when the result differs from the expected
// one, and it is the only thing that tells failing rows apart, because all of them share one
// assertion.
struct Case {
  const char* name;
  // The call is wrapped so that building the table runs nothing; it takes place in the loop at the
  // end of the test.
  std::function<bool()> check;
  bool passes;
};

// Facts of another device at chosen times.
void at(TestStore& s, std::string_view e, std::vector<std::pair<std::string, std::string>> rows, std::int64_t ts) {
  // The values are JSON text, so a string has to bring its own quotes, as in R"("item")", while
  // true goes in bare. All rows of one call share the time ts, so an entity whose facts differ in
  // age needs several calls.
  for (const auto& [a, v] : rows) s.remote(e, a, v, ts);
}

// The kind and type are written at 100 and the status at 200, so 200 is the time of the ticket's
// own last fact. The cases with limits 199 and 200 rest on that number. The defaults give a closed
// ticket; another type or status gives an entity that differs in that one respect.
void closed_ticket(TestStore& s, std::string_view id, std::string_view type = "ticket",
                   std::string_view status = "done") {
  at(s, id, {{"kind", R"("item")"}, {"type", "\"" + std::string(type) + "\""}}, 100);
  at(s, id, {{"status", "\"" + std::string(status) + "\""}}, 200);
}

// Two stores are filled first: s with facts at chosen times, ev with a fact that has been evicted.
// The table then asks each check about them or about hand-made ranges and flags, and the last
// lines ask for the whole list of quiet tickets. The cases share the entities, so a fact added for
// one case can change the result of another.
TEST(PassChecks, EachCheckOnBothSidesOfItsEdge) {
  TestStore s;
  // A quiet closed ticket with a comment, a log entry and a suggestion.
  closed_ticket(s, "tq");
  // Both notes are older than the status at 200, so they leave the last activity of "tq" at 200.
  at(s, "c1", {{"kind", R"("comment")"}, {"item", R"("tq")"}}, 150);
  at(s, "lg", {{"kind", R"("log")"}, {"item", R"("tq")"}}, 160);
  // It points at "tq" through the same "item" row as the comment does, so only its kind sets it
  // apart from a note.
  at(s, "sg", {{"kind", R"("change_suggestion")"}, {"item", R"("tq")"}}, 100);
  at(s, "sg", {{"reason", R"("later")"}}, 5000);  // not a note: does not count
  // A ticket whose comment moved later, one whose archived comment did.
  closed_ticket(s, "tl");
  at(s, "c2", {{"kind", R"("comment")"}, {"item", R"("tl")"}}, 150);
  // The ticket's own facts end at 200, but its comment now reaches 5000. Against a limit of 1000
  // that alone keeps "tl" from being quiet.
  at(s, "c2", {{"text", R"("again")"}}, 5000);
  closed_ticket(s, "tc");
  // The archive record names one row of dev-x, which is not in memory, and lists "cc" as a
  // comment. The ticket itself has no "archived" row, so it still counts as not archived.
  at(s, "archive:tc", {{"file/f", R"({"rows":{"dev-x":[[1,1]]},"latest":1,"comments":["cc"]})"}}, 100);
  // No "item" row is written here: the list in the archive record is the only link from this
  // comment to "tc". Its time, 5000, lies past the limit of 1000, while the record's own "latest"
  // is 1.
  at(s, "cc", {{"kind", R"("comment")"}}, 5000);
  closed_ticket(s, "to", "ticket", "ready");
  closed_ticket(s, "tk", "task");
  // Archived tickets: one with rows of its archive not loaded, one quiet.
  closed_ticket(s, "tz");
  at(s, "tz", {{"archived", "true"}}, 300);
  // Row 5 of dev-x is not loaded. Because "tz" is archived, that counts as an archive still to
  // load only when the caller names "tz" in the set it passes.
  at(s, "archive:tz", {{"file/f", R"({"rows":{"dev-x":[[5,5]]},"latest":1})"}}, 100);
  closed_ticket(s, "ta");
  // Its facts end at 300, so age would let it pass at a limit of 1000; being archived is what
  // keeps it out of the list at the end.
  at(s, "ta", {{"archived", "true"}}, 300);
  // Archive records: automatic ones, one taken back, one undone by a change.
  at(s, "ob", {{"kind", R"("item")"}, {"archived", R"({"saw":{"dev-z":[[1,1000]]}})"}}, 100);
  // The same record as that of "ob" except for "back", so the differing results of the two come
  // from that field.
  at(s, "bk", {{"kind", R"("item")"}, {"archived", R"({"saw":{"dev-z":[[1,1000]]},"back":1})"}}, 100);
  at(s, "un", {{"kind", R"("item")"}, {"archived", "true"}}, 100);
  // The title is written at 400, after the archiving at 100, and that ends the archived state
  // although the "archived" row is still there.
  at(s, "un", {{"title", R"("changed")"}}, 400);
  s.item("own");
  const Fact own = *s->log().winner("own", "kind");
  Fact never = own;
  // Only the number differs from the held fact. The check must therefore look the number up in the
  // log and not rely on the device name alone.
  never.seq = 999999;

  // A second store whose facts of "b" left memory.
  TestStore ev;
  ev.item("a", "ticket");
  ev.w("a", "archived", "true");
  // The number is kept for the case of a row that is loaded and stays in memory, the counterpart
  // to the row of "b".
  const std::uint64_t a_seq = ev->log().winner("a", "archived")->seq;
  ev.item("b");
  // A copy, taken before the eviction below: afterwards the log no longer has the fact in memory
  // to read it from.
  const Fact b_fact = *ev->log().winner("b", "kind");
  ev->log_mut().evict([](const Fact& f) { return f.e == "b"; });

  auto idx = s->index();
  auto entry = [&](std::string id) {
    // Live entries are tried first, then archived ones, so the helper works for both. An unknown
    // id fails the expectation but still yields an entry with a fallback group, so an empty
    // optional is never read.
    auto g = idx->live_group(id);
    if (!g) g = idx->archived_group(id);
    EXPECT_TRUE(g) << id;
    return IndexedItem{id, g.value_or(StatusGroup::Preparation)};
  };
  const RangeMap in_log{{"dev-z", [] {
                           RangeSet r;
                           r.insert(1);
                           return r;
                         }()}};
  // Both ends belong to the set: 1 to 5 holds 5 but not 6.
  auto set_of = [](std::uint64_t first, std::uint64_t last) {
    RangeSet r;
    r.insert_range(first, last);
    return r;
  };
  const std::pair<std::string, RangeMap> named{"x", {{"dev-a", set_of(1, 5)}}};
  // True means done. "archive/a" is not done either, so when Blobs is asked for, only its folder
  // can rule it out.
  const passes::PathFlags flags{{"blobs/a", false}, {"blobs/b", true}, {"archive/a", false}};
  const std::map<std::string, RangeSet, std::less<>> pack_ranges{{"packs/d1/p", set_of(1, 1000)}};
  // The pack needs rows 1 to 1000; the second set lacks just row 1000.
  const RangeSet all = set_of(1, 1000), short_of = set_of(1, 999);
  const std::set<std::string, std::less<>> devices{"d1"};
  // A file name ending in 10 is covered by this set, one ending in 11 is a single row past it.
  const RangeMap sets{{"d1", set_of(1, 10)}};

  // The lambdas hold references to the stores, sets and helpers above, so those must outlive the
  // loop that calls them.
  const std::vector<Case> cases{
      {"a comment of the entity is its note", [&] { return passes::not_own_note(*s, "tq", "c1"); }, false},
      {"so is a log entry", [&] { return passes::not_own_note(*s, "tq", "lg"); }, false},
      {"a suggestion on it is not", [&] { return passes::not_own_note(*s, "tq", "sg"); }, true},
      {"nor a comment of another item", [&] { return passes::not_own_note(*s, "tq", "c2"); }, true},

      {"a held fact of the device", [&] { return passes::held_for_device(s->log(), own, "dev-a"); }, true},
      {"of another device", [&] { return passes::held_for_device(s->log(), own, "dev-z"); }, false},
      {"a fact the log never took", [&] { return passes::held_for_device(s->log(), never, "dev-a"); }, false},
      {"an evicted fact", [&] { return passes::held_for_device(ev->log(), b_fact, "dev-a"); }, false},

      {"an archive with rows not in memory", [&] { return passes::archive_not_loaded(*s, "tc", {}); }, true},
      {"no archive at all", [&] { return passes::archive_not_loaded(*s, "tq", {}); }, false},
      {"an archived entity not taken", [&] { return passes::archive_not_loaded(*s, "tz", {}); }, false},
      {"an archived entity taken", [&] { return passes::archive_not_loaded(*s, "tz", {"tz"}); }, true},

      {"the device's set holds the number", [&] { return passes::device_holds_seq(named, "dev-a", 5); }, true},
      {"a number past it", [&] { return passes::device_holds_seq(named, "dev-a", 6); }, false},
      {"a device without a set", [&] { return passes::device_holds_seq(named, "dev-b", 1); }, false},

      {"an archived entity with loaded rows", [&] { return passes::range_still_held(*s, "tz", in_log); }, true},
      {"rows not loaded", [&] { return passes::range_still_held(*s, "tz", {{"dev-z", set_of(90000, 90001)}}); },
       false},
      {"rows of an unknown device", [&] { return passes::range_still_held(*s, "tz", {{"dev-y", set_of(1, 9)}}); },
       false},
      {"an entity not archived", [&] { return passes::range_still_held(*s, "tq", in_log); }, false},
      {"rows loaded and evicted",
       [&] { return passes::range_still_held(*ev, "a", {{"dev-a", set_of(b_fact.seq, b_fact.seq)}}); }, false},
      {"rows loaded and kept", [&] { return passes::range_still_held(*ev, "a", {{"dev-a", set_of(a_seq, a_seq)}}); },
       true},

      {"a batch file in facts/",
       [&] { return passes::path_in_folder("facts/d1/000000000001-000000000010.jsonl", Folder::Facts); }, true},
      {"facts without a slash", [&] { return passes::path_in_folder("facts", Folder::Facts); }, false},
      {"another case", [&] { return passes::path_in_folder("Facts/x", Folder::Facts); }, false},
      {"a presence record", [&] { return passes::path_in_folder("presence/d1.json", Folder::Presence); }, true},
      {"a longer folder name", [&] { return passes::path_in_folder("regroupedx/y", Folder::Regrouped); }, false},
      {"another folder", [&] { return passes::path_in_folder("blobs/x", Folder::Facts); }, false},

      {"an entry not done", [&] { return passes::path_in_folder_not_done("blobs/a", Folder::Blobs, flags); }, true},
      {"an entry done", [&] { return passes::path_in_folder_not_done("blobs/b", Folder::Blobs, flags); }, false},
      {"no entry", [&] { return passes::path_in_folder_not_done("blobs/c", Folder::Blobs, flags); }, false},
      {"an entry not done in another folder",
       [&] { return passes::path_in_folder_not_done("archive/a", Folder::Blobs, flags); }, false},

      {"ranges covered whole",
       [&] { return passes::path_in_folder_not_covered("packs/d1/p", Folder::Packs, pack_ranges, &all); }, false},
      {"one number short",
       [&] { return passes::path_in_folder_not_covered("packs/d1/p", Folder::Packs, pack_ranges, &short_of); }, true},
      {"nothing held",
       [&] { return passes::path_in_folder_not_covered("packs/d1/p", Folder::Packs, pack_ranges, nullptr); }, true},
      {"no ranges for the path",
       [&] { return passes::path_in_folder_not_covered("packs/d1/q", Folder::Packs, pack_ranges, &all); }, true},
      {"a path of another folder",
       [&] { return passes::path_in_folder_not_covered("packs/d1/q", Folder::Blobs, pack_ranges, &all); }, false},

      {"a fact file of a new device", [&] { return passes::fact_file_of_new_device("facts/d2/1-2.jsonl", devices); },
       true},
      {"of a known device", [&] { return passes::fact_file_of_new_device("facts/d1/1-2.jsonl", devices); }, false},
      {"a device without a file", [&] { return passes::fact_file_of_new_device("facts/d2", devices); }, false},
      {"a pack of a new device", [&] { return passes::fact_file_of_new_device("packs/d2/1-2.jsonl", devices); },
       false},

      {"a fact file covered",
       [&] { return passes::fact_file_not_covered("facts/d1/000000000001-000000000010.jsonl", sets); }, false},
      {"one row past the set",
       [&] { return passes::fact_file_not_covered("facts/d1/000000000001-000000000011.jsonl", sets); }, true},
      {"a device without a set", [&] { return passes::fact_file_not_covered("facts/d9/1-2.jsonl", sets); }, true},
      {"a name without numbers", [&] { return passes::fact_file_not_covered("facts/d9/a-b.jsonl", sets); }, false},
      {"another extension", [&] { return passes::fact_file_not_covered("facts/d9/1-2.json", sets); }, false},

      {"a flag clear", [&] { return passes::entry_flag_not_set("blobs/a", flags); }, true},
      {"a flag set", [&] { return passes::entry_flag_not_set("blobs/b", flags); }, false},
      {"no entry", [&] { return passes::entry_flag_not_set("blobs/z", flags); }, false},

      {"archived by hand", [&] { return passes::archived_entity(*s, "tz"); }, true},
      {"an automatic record that saw every row", [&] { return passes::archived_entity(*s, "ob"); }, true},
      {"a record taken back", [&] { return passes::archived_entity(*s, "bk"); }, false},
      {"a change after the archiving", [&] { return passes::archived_entity(*s, "un"); }, false},
      {"never archived", [&] { return passes::archived_entity(*s, "tq"); }, false},

      {"a quiet closed ticket", [&] { return passes::quiet_closed_ticket(*s, entry("tq"), 1000); }, true},
      {"its last fact at the time itself", [&] { return passes::quiet_closed_ticket(*s, entry("tq"), 200); }, true},
      {"its last fact after the time", [&] { return passes::quiet_closed_ticket(*s, entry("tq"), 199); }, false},
      {"a comment changed since", [&] { return passes::quiet_closed_ticket(*s, entry("tl"), 1000); }, false},
      {"an archived comment changed since", [&] { return passes::quiet_closed_ticket(*s, entry("tc"), 1000); },
       false},
      {"an open ticket", [&] { return passes::quiet_closed_ticket(*s, entry("to"), 1000); }, false},
      {"a closed task", [&] { return passes::quiet_closed_ticket(*s, entry("tk"), 1000); }, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.check(), c.passes) << c.name;

  // The sync asks over the entries that are not archived, 30 days back.
  constexpr std::int64_t kDays30 = 2'592'000'000;
  // 2,592,001,000 less 30 days of 86,400,000 ms leaves 1000.
  EXPECT_EQ(passes::quiet_since(kDays30 + 1000), 1000);
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Subtracting 30 days here would overflow, so the result stops at the smallest value. The next
  // line is the exact edge, where the plain subtraction just reaches that value.
  EXPECT_EQ(passes::quiet_since(kMin + 5), kMin);
  EXPECT_EQ(passes::quiet_since(kMin + kDays30), kMin);
  // With the limit at 1000, "tl" and "tc" drop out for comments at 5000, "to" is open, "tk" is a
  // task, and "tz" and "ta" are archived.
  EXPECT_EQ(passes::quiet_closed_tickets(*s, *idx, kDays30 + 1000), std::vector<std::string>{"tq"});
  EXPECT_TRUE(idx->archived_group("ta").has_value());  // quiet, but archived already
  // The limit is now 199, one millisecond before the status of "tq" was written, so the last
  // candidate goes too.
  EXPECT_EQ(passes::quiet_closed_tickets(*s, *idx, kDays30 + 199), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvane
