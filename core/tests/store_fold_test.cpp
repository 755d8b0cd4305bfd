// A store opened on real journal files, with the lines writers leave behind
// (torn, damaged, replayed, clashing, removed by an archiving), shows the
// same items and the same listing as a store given exactly the facts those
// files hold, in the same order. Seeded; a failure names its seed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "log/file_journal.h"
#include "log/journal.h"
#include "store/clock.h"
#include "store/listing.h"
#include "store/store.h"
#include "support/ok.h"

namespace orvane {
namespace {

// Each round draws a random list of facts, writes them as text into per-device files spoiled in
// several ways, and keeps beside that text a plain list of what each file really holds. One store
// then opens the folder through a FileJournal, the other a MemoryJournal filled from the lists,
// and their views must match. The text and the lists must change together: a line added to one and
// not the other makes the stores differ for no real reason. The draws come from one generator per
// round, so adding or moving a draw changes what an old seed produces.
constexpr std::int64_t kNow = 1700000000000;

// Owns a fresh directory and deletes it with its contents when the scope ends, also when an ASSERT
// leaves the test early. A copy would delete the same path, so keep one object per folder.
struct Folder {
  std::string path;
  Folder() {
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char tmpl[] = "/tmp/orvane-fold-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~Folder() { std::filesystem::remove_all(path); }
};

// Text without leading digits gives seed 0, as strtoull does; with the variable unset, each run
// draws a new base.
std::uint64_t base_seed() {
  if (const char* s = std::getenv("ORVANE_MODEL_SEED")) return std::strtoull(s, nullptr, 10);
  return std::random_device{}();
}

// The items as `add` writes them, then edits from several devices: the same
// attribute written at the same time, deletions, retractions, membership in
// projects.
std::vector<Fact> generate(std::mt19937_64& rng) {
  const std::vector<std::string> devs{"dev-a", "dev-b", "dev-b2", "d.c"};
  std::map<std::string, std::uint64_t> seq;
  std::vector<Fact> out;
  // Numbers count from 1 for each device, so no (dev, seq) pair occurs twice in the generated
  // list; replays and clashes are made later, by the test.
  auto put = [&](const std::string& dev, std::int64_t ts, std::string e, std::string a, json::Value v) {
    Fact f;
    f.dev = dev;
    f.seq = ++seq[dev];
    f.ts = ts;
    f.e = std::move(e);
    f.a = std::move(a);
    f.v = std::move(v);
    f.by = "access_point:" + dev;
    out.push_back(std::move(f));
  };
  const int items = 20;
  for (int i = 0; i < items; ++i) {
    const std::string dev = devs[rng() % devs.size()];
    const std::string e = "item-" + std::to_string(i);
    const std::int64_t ts = kNow - 100000 + i * 10;
    const char* type = i % 7 == 0 ? "project" : "task";
    put(dev, ts, e, "kind", "item");
    put(dev, ts, e, "type", type);
    put(dev, ts, e, "title", "task " + std::to_string(i));
    put(dev, ts, e, "status", "ready");
    // The keys run from a1000 to a1019, all of one width, so their text order is also the order of
    // the items.
    put(dev, ts, e, "order/inbox", "a" + std::to_string(1000 + i));
    put(dev, ts, e, "deleted", false);
  }
  static const char* statuses[] = {"ready", "done", "in_progress", "ready"};
  for (int k = 0; k < 120; ++k) {
    const std::string dev = devs[rng() % devs.size()];
    const std::string e = "item-" + std::to_string(rng() % items);
    // Eight possible times for 120 edits force ties. The earliest, kNow - 50000, still lies after
    // the last creation at kNow - 99810, so an edit is always newer than the facts that created
    // its item.
    const std::int64_t ts = kNow - 50000 + static_cast<std::int64_t>(rng() % 8) * 1000;  // ties
    switch (rng() % 6) {
      case 0: put(dev, ts, e, "title", "edited " + std::to_string(rng() % 5)); break;
      case 1: put(dev, ts, e, "status", statuses[rng() % 4]); break;
      case 2: put(dev, ts, e, "deleted", rng() % 3 == 0); break;
      case 3: put(dev, ts, e, "tags/t" + std::to_string(rng() % 3), rng() % 2 ? json::Value(true) : json::Value()); break;
      // The targets are item-0, item-7 and item-14, exactly those created as projects by the i % 7
      // test above. A null value takes the membership back.
      case 4: put(dev, ts, e, "projects/item-" + std::to_string(7 * (rng() % 3)), rng() % 4 ? json::Value(true) : json::Value()); break;
      default: put(dev, ts, e, "description", rng() % 2 ? json::Value("d") : json::Value()); break;
    }
  }
  return out;
}

// Error messages go in beside the items, so an item that cannot be read must fail in the same way
// in both stores. The bound 20 has to follow the item count in generate.
json::Value views(const Store& s) {
  json::Value out = json::Value::object();
  json::Value list = json::Value::array();
  for (const Item& it : listing::list_items(s, s.caller())) list.push_back(it.to_json());
  out["list"] = std::move(list);
  for (int i = 0; i < 20; ++i) {
    const std::string id = "item-" + std::to_string(i);
    auto r = s.get_item(id);
    out[id] = r.ok() ? r.value().to_json() : json::Value(r.error().message());
  }
  return out;
}

TEST(StoreFold, JournalFilesShowWhatTheirFactsSay) {
  const std::uint64_t base = base_seed();
  for (std::uint64_t round = 0; round < 6; ++round) {
    // With base 100 the rounds use 100 to 105. If 103 fails, setting the variable to 103 makes
    // that round the first.
    const std::uint64_t seed = base + round;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (ORVANE_MODEL_SEED=" + std::to_string(base) + ")");
    std::mt19937_64 rng(seed);
    std::vector<Fact> facts = generate(rng);
    Folder dir;
    std::map<std::string, std::vector<Fact>> per_file;
    std::map<std::string, std::string> text;
    for (std::size_t i = 0; i < facts.size(); ++i) {
      Fact f = facts[i];
      if (rng() % 25 == 0) f = facts[rng() % (i + 1)];  // a replay
      // The number may come from another device's fact, while f keeps its own dev. Moving ts by
      // one makes the content differ even when the draw returns the same fact, which would
      // otherwise be a mere replay.
      if (rng() % 40 == 0) {                          // a clash: an old number, other content
        f.seq = facts[rng() % (i + 1)].seq;
        f.ts += 1;
      }
      // Taken after the replay, which may have swapped in a fact of another device.
      const std::string name = FileJournal::file_name(f.dev);
      text[name] += write_fact(f) + "\n";
      per_file[name].push_back(f);
      // Neither line goes into per_file, so the reader has to skip both and carry on with the
      // facts after them.
      if (rng() % 30 == 0) text[name] += "{\"seq\":1,\"dev\":\"dev-a\",\"ts\":1}\nnot a fact\n";
    }
    for (auto& [name, t] : text) {
      if (rng() % 2) t += write_fact(facts[rng() % facts.size()]).substr(0, 20);  // cut short
      // The temporary stream closes at the end of this statement, so the file is complete before a
      // journal reads it.
      std::ofstream(dir.path + "/" + name, std::ios::binary) << t;
    }
    std::vector<Fact> gone;
    for (const auto& [name, list] : per_file)
      for (const Fact& f : list)
        if (rng() % 12 == 0) gone.push_back(f);
    {
      // The inner scope ends this journal before the store below opens its own on the same folder.
      FileJournal j(dir.path);
      auto r = j.remove(gone);
      ASSERT_TRUE(r.ok()) << r.error().message();
    }
    // The same facts, in file order, minus the removed (of two facts of one
    // pair the removal takes the later).
    std::map<std::pair<std::string, std::uint64_t>, Fact> removed;
    for (const Fact& f : gone) removed.insert_or_assign({f.dev.str(), f.seq}, f);
    auto memory = std::make_unique<MemoryJournal>();
    for (const auto& [name, list] : per_file) {
      std::vector<Fact> kept;
      // Pair and content must both match. If a file holds (dev-a, 5) twice with the same content,
      // both copies go; a clashing (dev-a, 5) with another ts stays.
      for (const Fact& f : list)
        if (auto r = removed.find({f.dev.str(), f.seq}); r == removed.end() || !(r->second == f)) kept.push_back(f);
      for (const Fact& f : kept) ASSERT_OK(memory->append({f}));
    }
    // Device name and clock are the same for both stores, so a difference can come only from the
    // journals.
    auto from_files = Store::open("dev-view", std::make_unique<FileJournal>(dir.path), std::make_unique<FixedClock>(kNow));
    auto from_facts = Store::open("dev-view", std::move(memory), std::make_unique<FixedClock>(kNow));
    ASSERT_OK(from_files);
    ASSERT_OK(from_facts);
    const json::Value a = views(*from_files.value());
    const json::Value b = views(*from_facts.value());
    // Two empty lists would compare equal and prove little.
    ASSERT_FALSE(a["list"].empty());
    ASSERT_EQ(a.dump(1), b.dump(1));
    EXPECT_EQ(from_files.value()->log().size(), from_facts.value()->log().size());
    EXPECT_EQ(from_files.value()->log().seq_conflicts().count, from_facts.value()->log().seq_conflicts().count);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace orvane
