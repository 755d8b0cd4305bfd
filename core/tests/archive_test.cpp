/*
 * Checks how archive facts turn into a catalog of which ticket's file holds which rows, and into
 * summary rows that a log can take back into memory. Catalog tests feed hand-made file facts to
 * `note` and compare the resulting owner intervals. Log tests send the same kinds of facts through
 * `apply`, then look at tops, winners and adopted facts. Several outcomes depend on whether the
 * log was loading, or had already built its summaries or catalog, when a fact arrived, so the
 * order of calls in those tests matters.
 */
#include "log/archive.h"

#include <gtest/gtest.h>

#include "log/log.h"
#include "support/facts.h"
#include "support/json_text.h"

namespace orvane {
namespace {

using testing::fact;
using testing::J;

// A "file/" fact of a ticket's archive file.
Fact file_fact(std::uint64_t seq, const std::string& ticket, const std::string& name, std::string_view rows) {
  // Ticket and name come back joined as a path: "mine" and "f2" are looked up below as
  // archive/mine/f2.jsonl.
  return fact("arch", seq, 100, "archive:" + ticket, "file/" + name, J(rows));
}

using Intervals = std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>>;
// Flattens one device's owners into (first, last, ticket) tuples so that whole layouts compare
// with one equality. `at` throws for a device without an entry.
Intervals intervals(const Catalog& c, const std::string& dev) {
  Intervals out;
  for (const auto& [first, o] : c.owners.at(dev)) out.emplace_back(first, o.last, o.ticket);
  return out;
}

// A log long enough that the catalog's walk runs in parts side by side:
// the catalog it builds is the one noting every fact in arrival order makes
// (overlapping rows of several tickets, so the order decides the owners).
TEST(Archive, CatalogOfALongLogAsNotedInOrder) {
  FactLog log;
  Catalog want;
  std::uint64_t seq = 0;
  for (int i = 0; i < 300000; ++i) {
    // Every 997th fact is a file fact and the rest are filler for length. Neighbouring ranges
    // overlap under different tickets: i = 997 gives t3 rows 997 to 1037, i = 1994 gives t6 rows
    // 994 to 1034. Noting them in another order would change the owners.
    Fact f = i % 997 == 0 ? file_fact(++seq, "t" + std::to_string(i % 7), "f" + std::to_string(i % 5),
                                      "{\"rows\":{\"d\":[[" + std::to_string(i % 1000) + "," +
                                          std::to_string(i % 1000 + 40) + "]]},\"latest\":" + std::to_string(i) + "}")
                          : fact("dev", ++seq, 100, "e" + std::to_string(i / 6), "title", "x");
    // Noted before `apply`, which is handed the fact by move.
    want.note(f);
    log.apply(std::move(f));
  }
  const Catalog got = log.build_catalog();
  ASSERT_EQ(got.tickets.size(), want.tickets.size());
  // Walking only the wanted tickets is enough, because the sizes were just asserted equal.
  for (const auto& [t, a] : want.tickets) {
    SCOPED_TRACE(t);
    const TicketArchive& b = got.tickets.at(t);
    EXPECT_EQ(b.latest, a.latest);
    EXPECT_EQ(b.rows, a.rows);
    EXPECT_EQ(b.archivings, a.archivings);
    EXPECT_EQ(b.comments, a.comments);
  }
  EXPECT_EQ(intervals(got, "d"), intervals(want, "d"));
  EXPECT_EQ(got.describers, want.describers);
  EXPECT_EQ(got.file_rows, want.file_rows);
}

TEST(Archive, DecodingSummaries) {
  // A row reads as attribute, value, time, device index, sequence number, author index, then
  // optional session and batch. The last five rows but one each break one rule: too few fields, a
  // fractional time, an index past the names, a negative sequence number, an attribute that isn't
  // text. The final row shows that a negative time is fine and that a session or batch that isn't
  // text is simply left unset.
  auto facts = archive::decode_summary("T", J(R"({
    "names": ["devA", 7, "alice"],
    "rows": [
      ["title", "x", 5, 0, 11, 1],
      ["status", "done", 6, 0, 12, 1, "ses-1", "bat-1"],
      ["short", 1, 5, 0, 1],
      ["frac", 1, 5.5, 0, 2, 1],
      ["far", 1, 5, 9, 3, 1],
      ["neg", 1, 5, 0, -4, 1],
      [7, 1, 5, 0, 5, 1],
      ["ses", 1, -5, 0, 6, 0, null, 3]
    ]})"));
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[0].e, "T");
  EXPECT_EQ(facts[0].dev, "devA");
  EXPECT_EQ(facts[0].by, "alice");  // index 1 counts texts only
  EXPECT_EQ(facts[0].seq, 11u);
  EXPECT_EQ(facts[1].ses, "ses-1");
  EXPECT_EQ(facts[1].bat, "bat-1");
  EXPECT_EQ(facts[2].ts, -5);
  EXPECT_EQ(facts[2].by, "devA");
  EXPECT_FALSE(facts[2].ses.has_value());
  EXPECT_FALSE(facts[2].bat.has_value());
  EXPECT_TRUE(archive::decode_summary("T", J("[1]")).empty());
  EXPECT_TRUE(archive::decode_summary("T", J(R"({"names":["a"]})")).empty());
}

TEST(Archive, SummaryKeysAndWinningRows) {
  auto f = [](std::string a, json::Value v, std::int64_t ts, std::string dev, std::uint64_t seq) {
    return fact(std::move(dev), seq, ts, "T", std::move(a), std::move(v));
  };
  EXPECT_EQ(archive::summary_key(f("type", "triage", 1, "d", 1)), "type=triage");
  EXPECT_EQ(archive::summary_key(f("type", "task", 1, "d", 1)), "type");
  EXPECT_EQ(archive::summary_key(f("archived", false, 1, "d", 1)), "archived=by hand");
  EXPECT_EQ(archive::summary_key(f("archived", "auto", 1, "d", 1)), "archived");

  Summaries s;
  // Each pair settles one tie-break: titles tie on time, so device b beats a; statuses tie on time
  // and device, so sequence 3 beats 2; the tag's later time 9 wins although device z sorts after
  // a.
  s.note("T", {f("title", "a", 5, "a", 1), f("title", "b", 5, "b", 1), f("status", "x", 5, "b", 2),
               f("status", "y", 5, "b", 3), f("tag/x", true, 9, "a", 9), f("tag/x", false, 8, "z", 9)});
  EXPECT_TRUE(s.keeps("T", 5, "b", 1));
  EXPECT_FALSE(s.keeps("T", 5, "a", 1));
  EXPECT_TRUE(s.keeps("T", 5, "b", 3));
  EXPECT_FALSE(s.keeps("T", 5, "b", 2));
  EXPECT_TRUE(s.keeps("T", 9, "a", 9));
  EXPECT_FALSE(s.keeps("U", 9, "a", 9));
  // The attribute plays no part in the question: "whatever" was never noted, yet the entity, time,
  // device and sequence match a kept row.
  EXPECT_TRUE(s.keeps_row(f("whatever", 0, 9, "a", 9)));
}

TEST(Archive, CatalogKeepsTheFirstOwnerOfEveryRow) {
  Catalog c;
  c.note(file_fact(1, "other", "f1", R"({"rows":{"d":[[10,20]]}})"));
  c.note(file_fact(2, "mine", "f2", R"({"rows":{"d":[[1,30]]},"latest":77,"comments":["c1",5,"c2"],
                                         "archivings":{"d":[[3,4]]}})"));
  // Rows 10 to 20 were claimed first, so the later 1 to 30 is split around them. The ticket's own
  // `rows` still hold the full range.
  EXPECT_EQ(intervals(c, "d"), (Intervals{{1, 9, "mine"}, {10, 20, "other"}, {21, 30, "mine"}}));
  EXPECT_EQ(*c.owner("d", 15), "other");
  EXPECT_EQ(*c.owner("d", 25), "mine");
  EXPECT_EQ(c.owner("d", 31), nullptr);
  EXPECT_EQ(c.owner("nobody", 1), nullptr);
  const TicketArchive& mine = c.tickets.at("mine");
  EXPECT_EQ(mine.rows.at("d").to_text(), "[[1,30]]");
  EXPECT_EQ(mine.latest, 77);
  EXPECT_EQ(mine.comments, (std::set<std::string>{"c1", "c2"}));
  EXPECT_EQ(mine.archivings.at("d").to_text(), "[[3,4]]");
  EXPECT_EQ(c.file_rows.at("archive/mine/f2.jsonl").at("d").to_text(), "[[1,30]]");
  EXPECT_TRUE(archive_index_contains(c.describers, "archive/mine/f2.jsonl", "arch", 2));
  EXPECT_FALSE(archive_index_contains(c.describers, "archive/mine/f2.jsonl", "arch", 1));
  EXPECT_FALSE(archive_index_contains(c.describers, "archive/none.jsonl", "arch", 2));
}

// Stretches of one ticket join when the new rows follow the old ones, but 1 to 10 noted after 11
// to 20 stays separate. In the fourth case 4 to 8 fills the gap at 6 and 7, leaving a single
// stretch.
TEST(Archive, CatalogIntervalsOfOneTicket) {
  struct Case {
    std::vector<const char*> rows;
    Intervals want;
  } cases[] = {
      {{R"([[1,10]])", R"([[11,20]])"}, {{1, 20, "t"}}},
      {{R"([[11,20]])", R"([[1,10]])"}, {{1, 10, "t"}, {11, 20, "t"}}},
      {{R"([[1,20]])", R"([[5,8]])"}, {{1, 20, "t"}}},
      {{R"([[1,5],[8,9]])", R"([[4,8]])"}, {{1, 9, "t"}}},
      {{R"([[18446744073709551610,18446744073709551615]])", R"([[1,2]])"},
       {{1, 2, "t"}, {18446744073709551610ull, 18446744073709551615ull, "t"}}},
  };
  for (const auto& cs : cases) {
    Catalog c;
    std::uint64_t seq = 0;
    for (const char* r : cs.rows) c.note(file_fact(++seq, "t", "f", std::string(R"({"rows":{"d":)") + r + "}}"));
    EXPECT_EQ(intervals(c, "d"), cs.want) << cs.rows[0] << " then " << cs.rows[1];
  }
  // Another ticket's rows reaching the top of the range: no stretch past them.
  Catalog top;
  top.note(file_fact(1, "a", "f", R"({"rows":{"d":[[10,18446744073709551615]]}})"));
  // Only 5 to 9 are still free. The first owner ends at the largest 64-bit value, where adding one
  // would wrap to 0.
  top.note(file_fact(2, "b", "f", R"({"rows":{"d":[[5,18446744073709551615]]}})"));
  EXPECT_EQ(intervals(top, "d"), (Intervals{{5, 9, "b"}, {10, 18446744073709551615ull, "a"}}));

  Catalog none;
  none.note(file_fact(1, "t", "f", R"({"latest":5,"comments":["x"]})"));
  // A range needs both ends, so [1] counts as no rows, and a file fact without usable rows creates
  // no ticket, even with a latest time or comments. A summary fact does create one, even when
  // empty.
  none.note(file_fact(2, "t", "g", R"({"rows":{"d":[[1]]}})"));
  none.note(fact("x", 3, 1, "archive:t", "file/h", "not an object"));
  EXPECT_TRUE(none.tickets.empty());
  none.note(fact("x", 4, 1, "archive:s", "summary", json::Value::object()));
  EXPECT_EQ(none.tickets.count("s"), 1u);
}

TEST(Archive, FileFactsWhileLoadingRaiseTopsAndLatest) {
  FactLog log;
  log.set_loading(true);
  log.apply(file_fact(1, "t", "f", R"({"rows":{"d":[[1,10],[20,30]],"e":[[4503599627370496,4503599627370500]],
                                             "g":[[1,4503599627370499]],"h":"no","k":[[1],[-1,5]]},
                                     "latest":5000})"));
  EXPECT_EQ(log.tops().at("d"), 30u);
  EXPECT_EQ(log.tops().count("e"), 0u);
  // The range of g starts low and ends beyond the limit, so its top is capped, whereas e, lying
  // wholly high up, leaves no top at all.
  EXPECT_EQ(log.tops().at("g"), FactLog::kTopLimit);
  EXPECT_EQ(log.tops().count("k"), 0u);
  EXPECT_EQ(log.max_ts(), 5000);
  EXPECT_FALSE(log.catalog_built());
}

TEST(Archive, SummariesWhileLoadingWaitForTheirBuild) {
  const std::string summary = R"({"names":["dev1","bob"],"rows":[["title","archived title",5,0,7,1]]})";
  FactLog log;
  log.set_loading(true);
  log.apply(fact("arch", 1, 100, "archive:T", "summary", J(summary)));
  log.set_loading(false);
  EXPECT_EQ(log.winner("T", "title"), nullptr);  // nothing decoded while loading
  EXPECT_TRUE(log.take_adopted().empty());
  log.summaries();  // built now: the decoded row is pending
  auto adopted = log.take_adopted();
  ASSERT_EQ(adopted.size(), 1u);
  EXPECT_EQ(adopted[0].v, "archived title");
  EXPECT_EQ(log.winner("T", "title")->v, "archived title");
  EXPECT_TRUE(log.summaries().keeps("T", 5, "dev1", 7));
  EXPECT_TRUE(log.take_adopted().empty());
}

TEST(Archive, SummariesAfterLoadingComeIntoMemoryAtOnce) {
  FactLog log;
  log.apply(fact("dev1", 7, 5, "T", "status", "open"));  // already held
  // Called for its effect: with the summaries already built, the next summary fact is decoded as
  // it is applied.
  log.summaries();
  log.apply(fact("arch", 1, 100, "archive:T", "summary",
                 J(R"({"names":["dev1","bob"],"rows":[["title","t",5,0,8,1],["status","open",5,0,7,1]]})")));
  EXPECT_EQ(log.winner("T", "title")->v, "t");
  auto adopted = log.take_adopted();
  ASSERT_EQ(adopted.size(), 1u);  // the held row is not adopted again
  EXPECT_EQ(adopted[0].seq, 8u);
  EXPECT_TRUE(log.summaries().keeps("T", 5, "dev1", 8));
}

TEST(Archive, IndexedRowsAreKnownButNotHeld) {
  FactLog log;
  log.apply(fact("dev1", 1, 10, "I", "title", "x"));
  log.apply(file_fact(1, "t", "f", R"({"rows":{"dev1":[[1,5]],"dev2":[[3,4]]},"latest":999})"));
  log.catalog();
  IndexedUnknown u = log.indexed_unknown();
  // Row 1 of dev1 is held by the log, so only 2 to 5 of the indexed 1 to 5 remain unknown.
  EXPECT_EQ(u.rows.at("dev1").to_text(), "[[2,5]]");
  EXPECT_EQ(u.rows.at("dev2").to_text(), "[[3,4]]");
  EXPECT_EQ(u.latest, 999);
  auto seen = log.devices_seen();
  ASSERT_EQ(seen.size(), 3u);  // arch, dev1, dev2
  EXPECT_EQ(seen[1].dev, "dev1");
  // One held row plus four indexed ones.
  EXPECT_EQ(seen[1].rows, 5u);
  EXPECT_EQ(seen[2].rows, 2u);
  // No fact of dev2 is held to give it a time, and the file's latest of 999 isn't credited to a
  // device.
  EXPECT_EQ(seen[2].latest, std::numeric_limits<std::int64_t>::min());

  log.note_indexed_rows();
  EXPECT_TRUE(log.indexed_unknown().rows.empty());
  EXPECT_EQ(log.tops().at("dev2"), 4u);
  EXPECT_EQ(log.tops().at("dev1"), 5u);
  EXPECT_EQ(log.max_ts(), 999);
  EXPECT_FALSE(log.in_memory("dev1", 3));
  // Once noted, sequence 3 of dev1 counts as known, so `apply` turns it away as a repeat; `adopt`
  // is the way to bring such a row into memory.
  EXPECT_FALSE(log.apply(fact("dev1", 3, 1, "I", "x", 1)));
  EXPECT_TRUE(log.adopt(fact("dev1", 3, 1, "I", "x", 1)));
  RangeSet rows;
  rows.insert_range(3, 4);
  EXPECT_FALSE(log.holds_all("dev2", rows));
  // Still 5: the adopted row was already counted among the indexed ones.
  EXPECT_EQ(log.devices_seen()[1].rows, 5u);

  // Applied after the catalog was built, a file fact goes straight into it.
  log.apply(file_fact(2, "u", "g", R"({"rows":{"dev3":[[1,2]]}})"));
  EXPECT_EQ(*log.catalog().owner("dev3", 2), "u");
}

}  // namespace
}  // namespace orvane
