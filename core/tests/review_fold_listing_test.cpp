// A store whose journal is folded in parts on several threads (long runs
// kept packed, winners in lent room, the entity table filled on threads)
// lists, shows and serves what the same journal folded one fact at a time
// does: folders merged from several devices, ids out of time order,
// equal ordering keys, keys of long runs, titles with escapes and
// non-ASCII text, values that are no text, archived and deleted items.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "log/file_journal.h"
#include "log/log_checkpoint.h"
#include "store/listing.h"
#include "store/serving/serving.h"
#include "support/facts.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace orvane {
namespace {

using testing::fact;
using testing::J;
using testing::kNow;
using testing::TestStore;

constexpr std::int64_t kHour = 3'600'000;

// Three devices' facts about the same items, each device's in its own
// order of sequence numbers, the items' ids not in time order.
std::vector<Fact> merged_journal(std::uint32_t seed, std::size_t items) {
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::vector<std::string> devs = {"dev-a", "dev-b", "dev-c"};
  std::vector<std::uint64_t> seqs(devs.size(), 0);
  std::vector<Fact> out;
  auto put = [&](std::size_t d, std::int64_t ts, const std::string& e, const std::string& a, json::Value v) {
    out.push_back(fact(devs[d], ++seqs[d], ts, e, a, std::move(v), "agent-1"));
  };
  put(0, kNow - 100 * kHour, "agent-1", "kind", "participant");
  put(0, kNow - 100 * kHour, "agent-1", "type", "agent");
  put(0, kNow - 100 * kHour, "L", "kind", "list");
  put(0, kNow - 100 * kHour, "L", "name", "Errands");
  const std::vector<std::string> titles = {"plain", "with \"quotes\"", "line\nbreak", "caf\xc3\xa9 \xe2\x80\x94 ok",
                                           "tab\there", "\xf0\x9f\x99\x82", "", "back\\slash",
                                           // Runs of bytes JSON writes escaped, long enough to be kept packed.
                                           std::string(40, '\0') + "nul", std::string(33, '"') + "q",
                                           std::string(32, '\\'), std::string(36, '\x01')};
  const std::vector<std::string> statuses = {"todo", "todo", "in_progress", "done", "cancel"};
  for (std::size_t i = 0; i < items; ++i) {
    // Ids from three devices' clocks, not in the order they were made.
    const std::string id = "id" + std::to_string(pick(3)) + "-" + std::to_string(10'000'000 - i * 7919 % 1'000'003);
    const std::size_t d = pick(devs.size());
    const std::int64_t made = kNow - static_cast<std::int64_t>(pick(90 * 24)) * kHour;
    put(d, made, id, "kind", "item");
    put(d, made, id, "type", pick(8) == 0 ? "bug" : "task");
    put(d, made, id, "title", titles[pick(titles.size())] + std::to_string(i % 5));
    put(d, made, id, "status", statuses[pick(statuses.size())]);
    put(d, made, id, "executor", J(R"({"type":"agent"})"));
    // Ordering keys: equal ones, runs around 32 bytes and kilobytes long,
    // a run with nothing after it, and values that are no key.
    switch (pick(8)) {
      case 0:
        put(d, made, id, "order/inbox", "m");
        break;
      case 1:
        put(d, made, id, "order/inbox", std::string(31 + pick(3), 'z') + "5");
        break;
      case 2:
        put(d, made, id, "order/inbox", std::string(2000 + pick(2), 'z') + "\xc3\xa9");
        break;
      case 3:
        put(d, made, id, "order/inbox", std::string(32 + pick(2), 'z'));
        break;
      case 4:
        put(d, made, id, "order/inbox", 7);
        break;
      case 5:
        put(d, made, id, "order/inbox", json::Value());
        break;
      default:
        break;
    }
    if (pick(4) == 0) put(d, made, id, "list", "L");
    if (pick(4) == 0) put(d, made, id, "order/L", std::string(40, '"') + "q");
    // Another device writes the same attribute at the same time, or later.
    if (pick(3) == 0) {
      const std::size_t other = (d + 1 + pick(2)) % devs.size();
      const std::int64_t when = made + (pick(2) ? 0 : static_cast<std::int64_t>(pick(10)) * kHour);
      switch (pick(5)) {
        case 0:
          put(other, when, id, "title", std::string(33, '\n') + "after runs");
          break;
        case 1:
          put(other, when, id, "title", 42);
          break;
        case 2:
          put(other, when, id, "status", "done");
          break;
        case 3:
          put(other, when, id, "priority", pick(2) ? "urgent" : "low");
          break;
        default:
          put(other, when, id, "order/inbox", std::string(32, 'z') + "1");
          break;
      }
    }
    if (pick(20) == 0) put(d, made + kHour, id, "deleted", true);
    if (pick(25) == 0) {
      put(d, made + kHour, id, "status", "done");
      put(d, made + kHour, id, "archived", true);
    }
  }
  // Each device's facts in its own order, the devices interleaved.
  std::stable_sort(out.begin(), out.end(), [](const Fact& a, const Fact& b) { return a.dev < b.dev; });
  return out;
}

// What a store shows of its items: the runner's rows read in place and
// the owned ones, every item whole, and the agent's what's next.
std::string shown(Store& s) {
  std::string out;
  for (const ListedView& r : listing::list_row_views(s, Caller{}))
    out += std::string(r.id) + " " + std::string(r.status) + " " + std::string(r.title) + " " +
           std::to_string(r.priority ? static_cast<int>(*r.priority) : -1) + "\n";
  for (const Item& it : listing::list_items(s, Caller{})) out += json::write(it.to_json()) + "\n";
  serving::WhatsNextOptions look;
  look.no_lock = true;
  auto next = serving::whats_next_written(
      s, "agent-1", look, [](const Item& item, std::string& text) { text += json::write(item.to_json()); }, "rows");
  EXPECT_OK(next);
  if (next.ok())
    for (const auto& row : next.value().rows) out += std::string(row.written()) + " " + row.reason + "\n";
  return out;
}

TEST(FoldListingReview, AJournalFoldedInPartsShowsWhatOneFoldedFactByFactShows) {
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<Fact> journal = merged_journal(seed, 600);
    TestStore one("dev-a", kNow, journal);
    std::string in_parts_shown;
    {
      const parallel::SmallParts small(1);
      TestStore in_parts("dev-a", kNow, journal);
      // The fold in parts ran: it keeps the long runs packed.
      std::size_t packed = 0;
      for (std::size_t i = 0; i < in_parts->log().size(); ++i) packed += in_parts->log().at(i).v.packed() ? 1 : 0;
      EXPECT_GT(packed, 50u);
      in_parts_shown = shown(*in_parts);
      // Written to after the load, as an add is.
      std::string first;
      for (const Fact& f : journal)
        if (first.empty() && f.a == "kind" && f.v.is_text("item")) first = f.e;
      ASSERT_OK(in_parts->w1(first, "title", json::Value(std::string(35, 'z'))));
      ASSERT_OK(one->w1(first, "title", json::Value(std::string(35, 'z'))));
      EXPECT_EQ(shown(*in_parts), shown(*one));
    }
    TestStore again("dev-a", kNow, journal);
    EXPECT_EQ(in_parts_shown, shown(*again));
    EXPECT_GT(in_parts_shown.size(), 10'000u);
  }
}

// A store opened from the folder's checkpoint, the facts appended since
// folded on top.
std::unique_ptr<Store> opened_from_checkpoint(const std::string& facts, const std::string& file,
                                              checkpoint::LoadReport& report) {
  auto journal = std::make_unique<FileJournal>(facts);
  FileJournal& files = *journal;
  auto opened = Store::open("dev-a", std::move(journal), std::make_unique<FixedClock>(kNow),
                            [&](Journal&, FactLog& log) -> Result<void> {
                              ORV_ASSIGN(report, checkpoint::load(files, file, log));
                              return {};
                            });
  EXPECT_OK(opened);
  return opened.ok() ? std::move(opened).value() : nullptr;
}

// The same through a checkpoint of the folder and the facts appended to it
// since: new items of one device, and writes to items other devices' files
// hold (folded again).
TEST(FoldListingReview, AFolderOpenedFromItsCheckpointAndTailShowsWhatItsJournalShows) {
  for (std::uint32_t seed = 5; seed <= 7; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir dir;
    const std::string facts = dir.file("facts");
    std::filesystem::create_directories(facts);
    std::filesystem::create_directories(dir.file("cache"));
    std::vector<Fact> journal = merged_journal(seed, 500);
    ASSERT_OK(FileJournal(facts).append(journal));
    const std::string file = checkpoint::file_for(dir.file("cache"), facts).value();
    ASSERT_OK(checkpoint::write(facts, file));
    for (bool shared : {false, true}) {
      std::vector<Fact> tail;
      std::uint64_t seq = 100'000 + (shared ? 1000 : 0);
      for (int i = 0; i < 30; ++i) {
        const std::string id = "tail-" + std::to_string(shared) + "-" + std::to_string(i);
        tail.push_back(fact("dev-b", ++seq, kNow - i * kHour, id, "kind", "item", "agent-1"));
        tail.push_back(fact("dev-b", ++seq, kNow - i * kHour, id, "type", "task", "agent-1"));
        tail.push_back(
            fact("dev-b", ++seq, kNow - i * kHour, id, "title", std::string(32 + i % 3, 'z') + "t", "agent-1"));
        tail.push_back(fact("dev-b", ++seq, kNow - i * kHour, id, "executor", J(R"({"type":"agent"})"), "agent-1"));
        tail.push_back(fact("dev-b", ++seq, kNow - i * kHour, id, "order/inbox", "m", "agent-1"));
      }
      if (shared)
        for (const Fact& f : journal)
          if (f.dev == "dev-c" && f.a == "title" && seq < 101'300)
            tail.push_back(fact("dev-b", ++seq, f.ts + 1, std::string(f.e), "title", "retitled", "agent-1"));
      ASSERT_OK(FileJournal(facts).append(tail));
      for (Fact& f : tail) journal.push_back(std::move(f));
      checkpoint::LoadReport report;
      std::unique_ptr<Store> warm = opened_from_checkpoint(facts, file, report);
      ASSERT_TRUE(warm);
      EXPECT_TRUE(report.used) << report.ignored;
      // New items of one device go on top of the checkpoint's tables.
      if (!shared) {
        EXPECT_GT(report.on_top, 0u);
      }
      auto cold_journal = std::make_unique<FileJournal>(facts);
      auto cold = Store::open("dev-a", std::move(cold_journal), std::make_unique<FixedClock>(kNow));
      ASSERT_OK(cold);
      const std::string want = shown(*cold.value());
      EXPECT_EQ(shown(*warm), want) << (shared ? "shared" : "new items") << " " << report.replayed;
      EXPECT_NE(want.find("tail-"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace orvane
