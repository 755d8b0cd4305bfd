// The checkpoint against the journal it stands for: generated folders are
// opened from the journal alone, from a checkpoint plus appended bytes and
// from checkpoints made invalid in every way, and each open must give the
// log (and the store's items and listing) a plain journal load gives.
#include "log/log_checkpoint.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "base/digest.h"
#include "base/parallel.h"
#include "log/fs.h"
#include "log/log_checkpoint_format.h"
#include "log/mapped_read.h"
#include "store/clock.h"
#include "store/listing.h"
#include "store/store.h"
#include "support/ok.h"

namespace orvane {
namespace {

namespace stdfs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    path_ = stdfs::temp_directory_path() /
            ("orvane-ckpt-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    stdfs::remove_all(path_);
    stdfs::create_directories(path_ / "facts");
  }
  ~TempDir() { stdfs::remove_all(path_); }
  std::string facts() const { return (path_ / "facts").string(); }
  std::string facts_file(const std::string& name) const { return (path_ / "facts" / name).string(); }
  std::string cache() const { return (path_ / "cache" / "orvane").string(); }

 private:
  static inline int counter_ = 0;
  stdfs::path path_;
};

void append_raw(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::app | std::ios::binary) << text;
}
void put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::trunc | std::ios::binary) << bytes;
}

// Puts the checkpoint's checksum right after a change.
void reseal(std::string& b) { ASSERT_TRUE(checkpoint::reseal(b)); }

// Where the header keeps the key of the journal digests.
constexpr std::size_t kKeyAt = 96, kKeySize = 16;
// A file table entry: name, covered, first, count, digest, then its stat
// (size, inode, times, whether settled).
constexpr std::size_t kFileSize = 104, kSettledAt = 96;

// The checkpoint with what its own key makes blanked: the key, each file's
// digest and the checksum. Two writes of one journal agree on the rest.
std::string unkeyed(std::string b) {
  constexpr std::size_t kFileCountAt = 24, kFilesAt = 128, kDigestAt = 32;
  std::uint64_t files = 0;
  std::memcpy(&files, b.data() + kFileCountAt, sizeof files);
  std::fill_n(b.begin() + kKeyAt, kKeySize, '\0');
  // Whether a file's stat stands for it depends on when it was written.
  for (std::uint64_t i = 0; i < files; ++i) {
    std::fill_n(b.begin() + kFilesAt + i * kFileSize + kDigestAt, 32, '\0');
    std::fill_n(b.begin() + kFilesAt + i * kFileSize + kSettledAt, 8, '\0');
  }
  std::fill_n(b.end() - 32, 32, '\0');
  return b;
}

// ------------------------------------------------------------- generated folders

// Writes journal lines the way devices do, with everything a fold must get
// right: conflicting writes, equal times, deletions, dependents, archive
// entities with file and summary facts, archived and taken-back items,
// values whose text must come back exactly, damaged and torn lines, two
// devices sharing one file, and one device's id reused by another writer.
class Gen {
 public:
  Gen(const TempDir& dir, unsigned seed) : dir_(dir), rng_(seed) {}

  Fact fact(const std::string& dev, std::string e, std::string a, json::Value v) {
    Fact f;
    f.dev = dev;
    f.seq = ++seq_[dev];
    // Coarse times, so different devices often write at the same instant.
    f.ts = 1700000000000 + static_cast<std::int64_t>(pick(40)) * 1000;
    f.e = std::move(e);
    f.a = std::move(a);
    f.v = std::move(v);
    f.by = pick(3) == 0 ? "participant-" + dev : "access_point:" + dev;
    if (pick(4) == 0) f.ses = "ses-" + std::to_string(pick(3));
    if (pick(5) == 0) f.bat = "bat-" + std::to_string(pick(3));
    return f;
  }

  json::Value value() {
    static const char* texts[] = {"1",     "1.0",  "-0.0",         "1e300",   "18446744073709551615",
                                  "-9223372036854775808", "0.1", "\"h\\u00e9llo \\ud83d\\ude00\"", "null",
                                  "true",  "[1,[2,{\"a\":null}]]", "{\"b\":1,\"a\":[]}", "\"\"", "2.5e-7"};
    // Strings that begin with runs of one byte, as ordering keys at a
    // list's end do: just short of a run the checkpoint keeps as one, just
    // long enough, a run and nothing after, and a run before other text.
    static const std::string runs[] = {std::string(31, 'z') + "1", std::string(32, 'z') + "1", std::string(200, 'z'),
                                       std::string(40, 'a') + "b\u00e9" + std::string(40, 'a')};
    const std::size_t k = pick(std::size(texts) + std::size(runs));
    if (k >= std::size(texts)) return runs[k - std::size(texts)];
    auto v = json::parse(texts[k]);
    return std::move(v).value();
  }

  std::string line(const Fact& f) { return write_fact(f) + "\n"; }

  // One round of writes by every device, into `out` per file name.
  void round(std::map<std::string, std::string>& out, const std::vector<std::string>& devs, int n) {
    static const char* attrs[] = {"title", "status",   "priority", "deleted",     "archived",
                                  "item",  "type",     "kind",     "attachment/a", "avatar"};
    for (int i = 0; i < n; ++i) {
      const std::string& dev = devs[pick(devs.size())];
      std::string& file = out[FileJournal::file_name(dev)];
      std::string e = "item-" + std::to_string(pick(12));
      std::string a = attrs[pick(std::size(attrs))];
      json::Value v = value();
      if (a == "deleted" || a == "archived") v = pick(2) == 0;
      if (a == "item") v = "item-" + std::to_string(pick(12));
      if (a == "kind") v = "item";
      if (a == "type") v = std::array<const char*, 4>{"task", "bug", "ticket", "triage"}[pick(4)];
      Fact f = fact(dev, e, a, v);
      file += line(f);
      switch (pick(14)) {
        case 0: file += "not a fact\n"; break;
        case 1: file += "\n"; break;
        case 2: file += "{\"seq\":\"x\",\"dev\":\"d\"}\n"; break;
        case 3: file += line(f); break;  // the same line twice
        case 4: {  // the same (device, seq) with other content: a conflict
          Fact g = f;
          g.v = "other";
          out[FileJournal::file_name("zz-" + dev)] += line(g);
          break;
        }
        case 5: {  // an archive entity: a file fact and a summary
          std::string t = "archive:T" + std::to_string(pick(3));
          json::Value rows = json::Value::object();
          rows[dev] = json::Value::array({json::Value::array({1, seq_[dev]})});
          file += line(fact(dev, t, "file/part" + std::to_string(pick(2)),
                            json::Value{{"rows", rows}, {"latest", 1700000001000}}));
          json::Value summary{{"names", json::Value::array({dev, "access_point:" + dev})},
                              {"rows", json::Value::array({json::Value::array(
                                           {"title", "from the archive", 1700000000500, 0, 900000 + pick(5), 1})})}};
          file += line(fact(dev, t, "summary", summary));
          break;
        }
        default: break;
      }
    }
  }

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  const TempDir& dir_;
  std::mt19937 rng_;
  std::map<std::string, std::uint64_t> seq_;
};

void write_files(const TempDir& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [name, text] : files) append_raw(dir.facts_file(name), text);
}

// ------------------------------------------------------------- what an open gives

// Everything the log answers from, through its public readers.
std::string dump(FactLog& log) {
  std::string out;
  out += "size " + std::to_string(log.size()) + " version " + std::to_string(log.version()) + " max_ts " +
         std::to_string(log.max_ts()) + "\n";
  for (std::size_t i = 0; i < log.size(); ++i) out += write_fact(log.at(i)) + "\n";
  for (std::string_view e : log.entities_with_prefix("")) {
    out += "entity " + std::string(e) + "\n";
    for (const Fact& f : log.facts_of(e)) out += "  fact " + f.dev + "/" + std::to_string(f.seq) + "\n";
    for (const auto& af : log.attrs(e))
      out += "  wins " + std::string(af.attr) + " " + af.fact.dev + "/" + std::to_string(af.fact.seq) + "\n";
    for (std::string_view d : log.dependents_of(e)) out += "  dependent " + std::string(d) + "\n";
  }
  out += "arrival";
  for (std::string_view e : log.entity_ids()) out += " " + std::string(e);
  out += "\n";
  for (std::string_view e : log.ticket_candidates()) out += "ticket candidate " + std::string(e) + "\n";
  for (std::string_view e : log.blob_candidates()) out += "blob candidate " + std::string(e) + "\n";
  for (std::string_view e : log.triage_candidates()) out += "triage candidate " + std::string(e) + "\n";
  out += "loaded " + json::write(range_map_to_json(log.loaded())) + "\n";
  out += "evicted " + json::write(range_map_to_json(log.evicted())) + "\n";
  for (const auto& [d, t] : log.tops()) out += "top " + d + " " + std::to_string(t) + "\n";
  for (const auto& [d, t] : log.last_ts()) out += "last_ts " + d + " " + std::to_string(t) + "\n";
  out += "conflicts " + std::to_string(log.seq_conflicts().count);
  for (const auto& [d, s] : log.seq_conflicts().first) out += " " + d + "/" + std::to_string(s);
  out += "\n";
  for (const auto& [t, a] : log.catalog().tickets)
    out += "ticket " + t + " " + std::to_string(a.latest) + " " + json::write(range_map_to_json(a.rows)) + "\n";
  for (const Fact& f : log.take_adopted()) out += "adopted " + write_fact(f) + "\n";
  for (const DeviceSeen& d : log.devices_seen())
    out += "seen " + d.dev + " " + std::to_string(d.latest) + " " + std::to_string(d.rows) + "\n";
  return out;
}

std::string dump_marks(const FileJournal& j) {
  std::string out;
  for (const auto& [path, m] : j.marks())
    out += path + " " + std::to_string(m.offset) + " " + std::to_string(m.size) + " " +
           digest::sha256_hex(m.tail) + "\n";
  return out;
}

struct Opened {
  checkpoint::LoadReport report;
  std::string log;
  std::string marks;
};

// The fold as it is without a checkpoint.
Opened from_journal(const TempDir& dir) {
  FileJournal j(dir.facts());
  FactLog log;
  log.set_loading(true);
  EXPECT_OK(j.load_new_into([&log](std::vector<Fact>& b) { log.apply_all(std::move(b)); }));
  log.set_loading(false);
  return Opened{{}, dump(log), dump_marks(j)};
}

Opened from_checkpoint(const TempDir& dir, const std::string& file, const checkpoint::LoadHook& opened = {}) {
  FileJournal j(dir.facts());
  FactLog log;
  log.set_loading(true);
  auto r = checkpoint::load(j, file, log, opened);
  EXPECT_OK(r);
  log.set_loading(false);
  return Opened{r.ok() ? r.value() : checkpoint::LoadReport{}, dump(log), dump_marks(j)};
}

// The open left the checkpoint aside for `why` and folded the journal.
void expect_turned_down(const Opened& got, const Opened& want, const std::string& why) {
  EXPECT_FALSE(got.report.used);
  EXPECT_EQ(got.report.ignored, why);
  EXPECT_EQ(got.log, want.log);
}

// A checkpoint changed to `bytes` with its checksum made to fit, opened.
Opened resealed_and_opened(const TempDir& dir, const std::string& file, std::string bytes) {
  reseal(bytes);
  put(file, bytes);
  return from_checkpoint(dir, file);
}

std::string ckpt_file(const TempDir& dir) { return checkpoint::file_for(dir.cache(), dir.facts()).value(); }

void write_checkpoint(const TempDir& dir) {
  auto w = checkpoint::write(dir.facts(), ckpt_file(dir));
  ASSERT_TRUE(w.ok()) << w.error().message();
}

// The store's view: every item and the listing, opened either way.
std::string store_view(const TempDir& dir, bool with_checkpoint, const checkpoint::LoadHook& opened = {}) {
  auto journal = std::make_unique<FileJournal>(dir.facts());
  FileJournal& files = *journal;
  const std::string file = ckpt_file(dir);
  Store::LogLoader load = [&](Journal& j, FactLog& log) -> Result<void> {
    if (with_checkpoint) {
      ORV_TRY(checkpoint::load(files, file, log, opened));
      return {};
    }
    return j.load_new_into([&log](std::vector<Fact>& b) { log.apply_all(std::move(b)); });
  };
  auto s = Store::open("dev-a", std::move(journal), std::make_unique<FixedClock>(1700000100000), load);
  EXPECT_OK(s);
  if (!s.ok()) return {};
  std::string out;
  for (const Item& it : listing::list_items(*s.value(), Caller{})) {
    out += json::write(it.to_json()) + "\n";
    auto one = s.value()->get_item(it.id);
    out += one.ok() ? json::write(one.value().to_json()) : one.error().message();
    out += "\n";
  }
  return out;
}

// A generated folder with a checkpoint written, then appended to in every
// file and in new device files, one of them sorted before the rest.
void build_folder(const TempDir& dir, unsigned seed) {
  Gen g(dir, seed);
  std::vector<std::string> devs = {"dev-a", "dev-b", "dev.c", "dev_c", "dev-d"};
  std::map<std::string, std::string> files;
  g.round(files, devs, 160);
  files[FileJournal::file_name("dev-b")] += write_fact(g.fact("dev-b", "item-1", "title", "torn"));  // no line feed
  write_files(dir, files);
  write_checkpoint(dir);
  files.clear();
  files[FileJournal::file_name("dev-b")] += "\n";  // the torn line gets its end
  g.round(files, {"dev-a", "dev-b", "dev.c", "aaa-new", "dev-e"}, 60);
  files[FileJournal::file_name("dev-a")] += "{\"seq\":";  // torn again
  write_files(dir, files);
}

TEST(LogCheckpoint, CheckpointPlusAppendedBytesIsTheJournalsFold) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir dir;
    build_folder(dir, seed);
    Opened want = from_journal(dir);
    Opened got = from_checkpoint(dir, ckpt_file(dir));
    EXPECT_TRUE(got.report.used) << got.report.ignored;
    EXPECT_FALSE(got.report.tables);  // appended to files before the last: replayed
    EXPECT_GT(got.report.covered, 0u);
    EXPECT_EQ(got.log, want.log);
    EXPECT_EQ(got.marks, want.marks);
    EXPECT_EQ(want.log.find("conflicts 0\n"), std::string::npos);  // the folder has conflicts
    EXPECT_EQ(store_view(dir, true), store_view(dir, false));

    // A fresh checkpoint covers everything but the torn line.
    write_checkpoint(dir);
    Opened again = from_checkpoint(dir, ckpt_file(dir));
    EXPECT_TRUE(again.report.used);
    EXPECT_EQ(again.log, want.log);
    EXPECT_EQ(again.marks, want.marks);
  }
}

// Where the lines came since the checkpoint decides whether its fold's
// tables are taken whole: when all of them follow every covered fact, as a
// journal load would read them, or when the ones before other files' facts
// share nothing with those (here they always do: a dozen entities). Either
// way the log is the journal's.
TEST(LogCheckpoint, FoldTablesTakenWholeOnlyWhenNothingCameBefore) {
  struct Case {
    const char* name;
    void (*append)(const TempDir& dir, Gen& g);
    bool tables;
    const char* why = "";  // not empty: the checkpoint is left aside for this
    // The records' memory given back as they were decoded: only where no
    // line appended before other covered files could send the load back
    // to them (a torn line there counts).
    bool released = false;
  };
  const Case cases[] = {
      {"nothing appended", [](const TempDir&, Gen&) {}, true, "", true},
      {"appended to the last file",
       [](const TempDir& d, Gen& g) {
         std::map<std::string, std::string> files;
         g.round(files, {"dev-a", "dev-b"}, 40);
         std::string lines;
         for (const auto& [name, text] : files) lines += text;
         append_raw(d.facts_file(journal_file_names(d.facts()).value().back()), lines);
       },
       true, "", true},
      {"a new file sorted last",
       [](const TempDir& d, Gen& g) {
         append_raw(d.facts_file("zzz-new.jsonl"), g.line(g.fact("zzz-new", "item-2", "title", "late")) +
                                                        g.line(g.fact("zzz-new", "item-30", "item", "item-2")));
       },
       true, "", true},
      {"a torn line in an earlier file",
       [](const TempDir& d, Gen&) { append_raw(d.facts_file("dev-a.jsonl"), "{\"seq\":"); }, true},
      {"appended to an earlier file",
       [](const TempDir& d, Gen& g) {
         std::map<std::string, std::string> files;
         g.round(files, {"dev-b"}, 20);
         write_files(d, files);
       },
       false},
      {"a new file sorted first",
       [](const TempDir& d, Gen& g) { append_raw(d.facts_file("0-first.jsonl"), g.line(g.fact("0-first", "item-1", "title", "x"))); },
       false},
      {"an earlier file rewritten to the same length",
       [](const TempDir& d, Gen&) {
         std::string b = fs::read_file(d.facts_file("dev-a.jsonl")).value();
         std::size_t at = b.find("\"ts\":1700000");
         ASSERT_NE(at, std::string::npos);
         at += 5 + 12;
         b[at] = b[at] == '0' ? '1' : '0';
         put(d.facts_file("dev-a.jsonl"), b);
       },
       false, "a journal file was rewritten"},
  };
  for (const Case& c : cases)
    for (unsigned seed = 21; seed <= 23; ++seed) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      TempDir dir;
      Gen g(dir, seed);
      std::map<std::string, std::string> files;
      g.round(files, {"dev-a", "dev-b", "dev.c"}, 200);
      write_files(dir, files);
      write_checkpoint(dir);
      c.append(dir, g);
      Opened want = from_journal(dir);
      Opened got = from_checkpoint(dir, ckpt_file(dir));
      EXPECT_EQ(got.report.used, std::string_view(c.why).empty()) << got.report.ignored;
      EXPECT_EQ(got.report.ignored, c.why);
      EXPECT_EQ(got.report.tables, c.tables);
      if (got.report.used) {
        EXPECT_EQ(got.report.replayed.empty(), c.tables) << got.report.replayed;
      }
      EXPECT_EQ(got.report.on_top, 0u);
      EXPECT_EQ(got.report.released, c.released);
      EXPECT_EQ(got.log, want.log);
      EXPECT_EQ(got.marks, want.marks);
      EXPECT_EQ(store_view(dir, true), store_view(dir, false));
    }
}

// The dump with what depends on positions alone put in order: the facts by
// position and the entities in order of arrival. Histories, winners,
// dependents and candidate lists stay as the log gives them.
std::string unplaced(const std::string& dump) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < dump.size()) {
    std::size_t nl = dump.find('\n', at);
    lines.push_back(dump.substr(at, nl - at));
    at = nl + 1;
  }
  const std::size_t n = std::stoul(lines.at(0).substr(5));
  std::sort(lines.begin() + 1, lines.begin() + 1 + static_cast<std::ptrdiff_t>(n));
  for (std::string& l : lines) {
    if (!l.starts_with("arrival")) continue;
    std::vector<std::string> ids;
    for (std::size_t b = 8; b < l.size();) {
      std::size_t e = l.find(' ', b);
      if (e == std::string::npos) e = l.size();
      ids.push_back(l.substr(b, e - b));
      b = e + 1;
    }
    std::sort(ids.begin(), ids.end());
    l = "arrival";
    for (const std::string& id : ids) l += " " + id;
  }
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Tasks as a runner writes them, by hand: ids out of time order, ordering
// keys that tie, archived and deleted ones, children, comments pointing at
// them. Entities are named with `tag`, so no other device shares them.
void write_tasks(Gen& g, std::string& file, const std::string& dev, const std::string& tag, int n) {
  for (int i = 0; i < n; ++i) {
    const std::string e = tag + "-" + std::to_string((i * 7) % n);
    for (auto [a, v] : std::initializer_list<std::pair<const char*, json::Value>>{
             {"kind", "item"}, {"type", "task"}, {"title", "task " + std::to_string(i)}, {"status", "ready"},
             {"order/inbox", i % 3 == 0 ? std::string("a0") : "a" + std::to_string(i % 5)},
             {"archived", i % 4 == 0}, {"deleted", i % 9 == 0}})
      file += g.line(g.fact(dev, e, a, v));
    if (i % 5 == 1) file += g.line(g.fact(dev, e, "parent", tag + "-0"));
    if (i % 3 == 1) {
      file += g.line(g.fact(dev, tag + "-c" + std::to_string(i), "kind", "comment"));
      file += g.line(g.fact(dev, tag + "-c" + std::to_string(i), "item", e));
    }
  }
}

// Lines appended to a file that other covered files follow go on top of the
// tables when nothing they share with those files has an order a reader
// sees; else the records are replayed, and the report says why. Either way
// the log is the journal's, but for positions, and so are the store's
// items and listing.
TEST(LogCheckpoint, AppendedBeforeOtherFilesGoOnTopWhenNothingDependsOnTheirPlace) {
  struct Case {
    const char* name;
    // Written before the checkpoint, beside the devices' rounds.
    void (*before)(Gen& g, std::map<std::string, std::string>& files);
    // Appended to "dev-b.jsonl", which "dev-c.jsonl" and others follow.
    void (*after)(Gen& g, std::string& lines);
    const char* replayed;  // empty: taken on top
  };
  const Case cases[] = {
      {"new tasks of the device", [](Gen&, std::map<std::string, std::string>&) {},
       [](Gen& g, std::string& l) { write_tasks(g, l, "dev-b", "late", 40); }, ""},
      {"the device's own earlier tasks",
       [](Gen&, std::map<std::string, std::string>&) {},
       [](Gen& g, std::string& l) {
         l += g.line(g.fact("dev-b", "own-3", "title", "again"));
         l += g.line(g.fact("dev-b", "own-0", "status", "done"));
         l += g.line(g.fact("dev-b", "late-c", "item", "own-4"));
       },
       ""},
      {"an entity a later file holds",
       [](Gen& g, std::map<std::string, std::string>& f) { f["dev-c.jsonl"] += g.line(g.fact("dev-c", "shared", "title", "c")); },
       [](Gen& g, std::string& l) { l += g.line(g.fact("dev-b", "shared", "title", "b")); },
       "an appended fact's entity has facts in a later file"},
      {"a device a later file holds",
       [](Gen& g, std::map<std::string, std::string>& f) { f["zz-copy.jsonl"] += g.line(g.fact("dev-b", "copied", "title", "c")); },
       [](Gen& g, std::string& l) { l += g.line(g.fact("dev-b", "late-1", "title", "b")); },
       "an appended fact's device has facts in a later file"},
      {"a target a later file points at",
       [](Gen& g, std::map<std::string, std::string>& f) { f["dev-c.jsonl"] += g.line(g.fact("dev-c", "note-c", "item", "own-1")); },
       [](Gen& g, std::string& l) { l += g.line(g.fact("dev-b", "note-b", "item", "own-1")); },
       "an appended fact points where facts of a later file point"},
      {"a ticket while later files hold tickets",
       [](Gen& g, std::map<std::string, std::string>& f) { f["dev-c.jsonl"] += g.line(g.fact("dev-c", "t-c", "type", "ticket")); },
       [](Gen& g, std::string& l) { l += g.line(g.fact("dev-b", "t-b", "type", "ticket")); },
       "an appended fact lists its entity as later files' facts do"},
      {"an archive fact", [](Gen&, std::map<std::string, std::string>&) {},
       [](Gen& g, std::string& l) { l += g.line(g.fact("dev-b", "archive:T9", "summary", json::Value::object())); },
       "an archive fact was appended before other files' facts"},
      {"a device's number again", [](Gen&, std::map<std::string, std::string>&) {},
       [](Gen& g, std::string& l) {
         Fact f = g.fact("dev-b", "late-2", "title", "b");
         f.seq = 1;
         l += g.line(f);
       },
       "an appended fact repeats a device's number"},
  };
  for (const Case& c : cases)
    for (unsigned seed = 31; seed <= 33; ++seed) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      TempDir dir;
      Gen g(dir, seed);
      std::map<std::string, std::string> files;
      // Other devices' rounds (conflicts, archive entities, torn lines and
      // all) around the device's own tasks, in files sorted before and after.
      g.round(files, {"dev-a", "dev-c", "dev.c"}, 200);
      write_tasks(g, files["dev-b.jsonl"], "dev-b", "own", 30);
      c.before(g, files);
      write_files(dir, files);
      write_checkpoint(dir);
      std::string lines;
      c.after(g, lines);
      append_raw(dir.facts_file("dev-b.jsonl"), lines);
      Opened want = from_journal(dir);
      Opened got = from_checkpoint(dir, ckpt_file(dir));
      EXPECT_TRUE(got.report.used) << got.report.ignored;
      EXPECT_EQ(got.report.replayed, c.replayed);
      EXPECT_EQ(got.report.tables, std::string_view(c.replayed).empty());
      EXPECT_EQ(got.report.on_top > 0, std::string_view(c.replayed).empty());
      EXPECT_FALSE(got.report.released);  // the records may be read again
      EXPECT_EQ(unplaced(got.log), unplaced(want.log));
      if (!got.report.tables) {
        EXPECT_EQ(got.log, want.log);
      }
      EXPECT_EQ(got.marks, want.marks);
      EXPECT_EQ(store_view(dir, true), store_view(dir, false));
    }
}

// Four devices' first round of facts, written to the folder.
void write_first_round(const TempDir& dir, Gen& g) {
  std::map<std::string, std::string> files;
  g.round(files, {"dev-a", "dev-b", "dev.c", "dev_c"}, 400);
  write_files(dir, files);
}

// The tables taken whole are linked in parts of consecutive facts on
// several threads: cut into one part or many, the log is the journal's
// fold, entities in the same order of arrival, and so is the store.
TEST(LogCheckpoint, TablesLinkedInPartsAsInOnePass) {
  for (unsigned seed = 31; seed <= 34; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir dir;
    Gen g(dir, seed);
    write_first_round(dir, g);
    write_checkpoint(dir);
    Opened want = from_journal(dir);
    Opened one;
    {
      parallel::SmallParts whole(std::size_t{1} << 40);
      one = from_checkpoint(dir, ckpt_file(dir));
    }
    EXPECT_TRUE(one.report.tables) << one.report.ignored;
    EXPECT_EQ(one.log, want.log);
    for (std::size_t per : {1, 100, 200}) {
      SCOPED_TRACE("parts of " + std::to_string(per));
      parallel::SmallParts small(per);
      Opened got = from_checkpoint(dir, ckpt_file(dir));
      EXPECT_TRUE(got.report.tables) << got.report.ignored;
      EXPECT_EQ(got.log, one.log);
      EXPECT_EQ(got.marks, want.marks);
      if (per == 1) {
        EXPECT_EQ(store_view(dir, true), store_view(dir, false));
      }
    }
  }
}

// The entity table is filled on several threads, each cell claimed in one
// atomic step: with thousands of entities many find their cell taken by
// another part's, and every one is still found, also once a rollback has
// taken newer ones out again (each erase moves others along their runs).
TEST(LogCheckpoint, EveryEntityFoundWhenTheTableIsFilledInParts) {
  TempDir dir;
  Gen g(dir, 7);
  std::string lines;
  for (int i = 0; i < 6000; ++i) lines += g.line(g.fact("dev-a", "item-" + std::to_string(i), "title", "t"));
  append_raw(dir.facts_file(FileJournal::file_name("dev-a")), lines);
  write_checkpoint(dir);
  const Opened want = from_journal(dir);
  parallel::SmallParts small(1);
  FileJournal j(dir.facts());
  FactLog log;
  log.set_loading(true);
  auto r = checkpoint::load(j, ckpt_file(dir), log);
  ASSERT_OK(r);
  EXPECT_TRUE(r.value().tables) << r.value().ignored;
  log.set_loading(false);
  const std::string got = dump(log);
  EXPECT_EQ(got, want.log);
  auto body = [](const std::string& d) { return d.substr(d.find('\n')); };  // past size and version
  const LogCheckpoint cp = log.checkpoint();
  // The last chunk was taken in with its whole room: the facts that arrive
  // after it move none of those already there.
  const std::size_t held_at = log.size() - 1;
  const Fact* held = &log.at(held_at);
  std::vector<Fact> more;
  for (int i = 0; i < 3000; ++i) more.push_back(g.fact("dev-b", "new-" + std::to_string(i), "title", "n"));
  log.apply_all(std::move(more));
  EXPECT_EQ(&log.at(held_at), held);
  EXPECT_NE(log.winner("new-2999", "title"), nullptr);
  EXPECT_NE(log.winner("item-5999", "title"), nullptr);
  log.rollback(cp);
  EXPECT_EQ(log.winner("new-0", "title"), nullptr);
  EXPECT_EQ(body(dump(log)), body(got));
}

// The writer folds its records in big batches, on several threads: the
// checkpoint it writes is the one the fold on one thread writes, byte for
// byte, from the journal alone and on top of an older checkpoint (records
// copied, appended lines parsed), dropped duplicates and conflicts included.
TEST(LogCheckpoint, WrittenWithTheFoldInPartsAsOnOneThread) {
  auto written = [](const TempDir& dir, std::size_t per, const std::string* older) {
    const std::string file = ckpt_file(dir);
    if (older) put(file, *older);
    else stdfs::remove(file);
    parallel::SmallParts parts(per);
    write_checkpoint(dir);
    return fs::read_file(file).value();
  };
  for (unsigned seed = 41; seed <= 44; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir dir;
    Gen g(dir, seed);
    write_first_round(dir, g);
    const std::string one = written(dir, std::size_t{1} << 40, nullptr);
    EXPECT_EQ(unkeyed(written(dir, 1, nullptr)), unkeyed(one));
    EXPECT_TRUE(from_checkpoint(dir, ckpt_file(dir)).report.tables);
    EXPECT_EQ(from_checkpoint(dir, ckpt_file(dir)).log, from_journal(dir).log);

    std::map<std::string, std::string> files;
    g.round(files, {"dev-a", "dev-b", "aaa-new"}, 120);
    write_files(dir, files);
    const std::string again = written(dir, std::size_t{1} << 40, &one);
    EXPECT_EQ(unkeyed(written(dir, 1, &one)), unkeyed(again));
    EXPECT_EQ(from_checkpoint(dir, ckpt_file(dir)).log, from_journal(dir).log);
  }
}

// A file long enough for several digest blocks and record windows.
TEST(LogCheckpoint, ALongFileAcrossBlocksAndWindows) {
  TempDir dir;
  Gen g(dir, 99);
  std::map<std::string, std::string> files;
  g.round(files, {"dev-a"}, 70000);
  g.round(files, {"dev-b", "dev-c"}, 300);
  write_files(dir, files);
  ASSERT_GT(stdfs::file_size(dir.facts_file("dev-a.jsonl")), std::uintmax_t{4} << 20);
  write_checkpoint(dir);
  files.clear();
  g.round(files, {"dev-a", "dev-b"}, 200);
  write_files(dir, files);
  Opened want = from_journal(dir);
  Opened got = from_checkpoint(dir, ckpt_file(dir));
  EXPECT_TRUE(got.report.used) << got.report.ignored;
  EXPECT_EQ(got.log, want.log);
  EXPECT_EQ(got.marks, want.marks);
  // Nothing new: the tables whole, over many chunks of facts.
  write_checkpoint(dir);
  // Its checksum taken over more than one block as the bytes were written
  // is the one taken over the file's blocks after.
  ASSERT_GT(stdfs::file_size(ckpt_file(dir)), std::uintmax_t{4} << 20);
  {
    std::string bytes = fs::read_file(ckpt_file(dir)).value();
    const std::string kept = bytes.substr(bytes.size() - 32);
    reseal(bytes);
    EXPECT_EQ(bytes.substr(bytes.size() - 32), kept);
  }
  Opened whole = from_checkpoint(dir, ckpt_file(dir));
  EXPECT_TRUE(whole.report.tables) << whole.report.ignored;
  // Records over several huge pages, each given back once decoded.
  EXPECT_TRUE(whole.report.released);
  EXPECT_EQ(whole.log, want.log);
  EXPECT_EQ(whole.marks, want.marks);
  // One byte changed in the second block is found.
  {
    std::fstream f(dir.facts_file("dev-a.jsonl"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((std::streamoff{4} << 20) + 100);
    f.put(' ');
  }
  EXPECT_EQ(from_checkpoint(dir, ckpt_file(dir)).report.ignored, "a journal file was rewritten");
}

// Each way a checkpoint stops standing for its folder: it is left aside and
// the open gives the journal's fold of what the folder holds now.
TEST(LogCheckpoint, InvalidCheckpointsAreIgnored) {
  struct Case {
    const char* name;
    void (*spoil)(const TempDir& dir);
    const char* why;  // empty: used (the change is one it may carry)
  };
  auto patch = [](const std::string& path, std::size_t at, auto&& change) {
    std::string bytes = fs::read_file(path).value();
    change(bytes, at);
    put(path, bytes);
  };
  static auto patch_s = patch;
  const Case cases[] = {
      {"missing", [](const TempDir& d) { stdfs::remove(ckpt_file(d)); }, ""},
      {"an older version",
       [](const TempDir& d) {
         patch_s(ckpt_file(d), 8, [](std::string& b, std::size_t at) {
           b[at] = static_cast<char>(checkpoint::kVersion - 1);
           reseal(b);
         });
       },
       "other version"},
      {"other version",
       [](const TempDir& d) {
         // The version field with the checksum made right again.
         patch_s(ckpt_file(d), 8, [](std::string& b, std::size_t at) {
           b[at] = static_cast<char>(checkpoint::kVersion + 1);
           reseal(b);
         });
       },
       "other version"},
      {"bad checksum",
       [](const TempDir& d) { patch_s(ckpt_file(d), 300, [](std::string& b, std::size_t at) { b[at] ^= 4; }); },
       "bad checksum"},
      {"another key for the same digests",
       [](const TempDir& d) {
         // The journal's digests stand only under the key they were taken with.
         patch_s(ckpt_file(d), kKeyAt, [](std::string& b, std::size_t at) {
           b[at + kKeySize - 1] ^= 1;
           reseal(b);
         });
       },
       "a journal file was rewritten"},
      {"journal file shortened",
       [](const TempDir& d) {
         const std::string p = d.facts_file("dev-b.jsonl");
         ASSERT_EQ(::truncate(p.c_str(), 100), 0);
       },
       "a journal file got shorter"},
      {"journal file rewritten to the same length",
       [](const TempDir& d) {
         // The last digit of a time changed: same size, other bytes, other fold.
         patch_s(d.facts_file("dev-a.jsonl"), 0, [](std::string& b, std::size_t) {
           std::size_t at = b.find("\"ts\":1700000");
           ASSERT_NE(at, std::string::npos);
           at += 5 + 12;
           b[at] = b[at] == '0' ? '1' : '0';
         });
       },
       "a journal file was rewritten"},
      {"journal file removed", [](const TempDir& d) { stdfs::remove(d.facts_file("dev_c.jsonl")); },
       "a journal file was removed"},
      {"facts taken out for an archive",
       [](const TempDir& d) {
         FileJournal j(d.facts());
         std::vector<Fact> all = j.load().value();
         std::vector<Fact> gone;
         for (const Fact& f : all)
           if (f.e == "item-3") gone.push_back(f);
         ASSERT_FALSE(gone.empty());
         ASSERT_OK(j.remove(gone));
       },
       "a journal file got shorter"},
      {"new device file", [](const TempDir& d) { append_raw(d.facts_file("0-first.jsonl"), "{\"seq\":1,\"dev\":\"0-first\",\"ts\":1,\"e\":\"item-1\",\"a\":\"title\",\"v\":\"x\",\"by\":\"p\"}\n"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    build_folder(dir, 11);
    write_checkpoint(dir);
    c.spoil(dir);
    Opened want = from_journal(dir);
    Opened got = from_checkpoint(dir, ckpt_file(dir));
    const bool kept = std::string_view(c.why).empty() && std::string_view(c.name) != "missing";
    EXPECT_EQ(got.report.used, kept) << got.report.ignored;
    EXPECT_EQ(got.report.ignored, c.why);
    EXPECT_EQ(got.log, want.log);
    EXPECT_EQ(got.marks, want.marks);
    EXPECT_EQ(store_view(dir, true), store_view(dir, false));
    // The next writer builds on none of what no longer holds.
    write_checkpoint(dir);
    Opened renewed = from_checkpoint(dir, ckpt_file(dir));
    EXPECT_TRUE(renewed.report.used) << renewed.report.ignored;
    EXPECT_EQ(renewed.log, want.log);
  }
}

// Facts of a chunk holding the same text share one packed copy of it; each
// still reads as its own value, made or not, and the log is the journal's.
TEST(LogCheckpoint, SameTextsAreSharedAndEachReadAlone) {
  TempDir dir;
  std::string lines;
  for (int i = 0; i < 3000; ++i) {
    const std::string e = "item-" + std::to_string(i);
    for (const auto& [a, v] : {std::pair<std::string, json::Value>{"status", "ready"},
                               {"title", "task " + std::to_string(i)},
                               {"order/inbox", std::string(40, 'z') + "1"},
                               {"range", json::parse(R"({"a":[1]})").value()}}) {
      Fact f;
      f.dev = "dev-a";
      f.seq = static_cast<std::uint64_t>(lines.size() + 1);
      f.ts = 1700000000000 + i;
      f.e = e;
      f.a = a;
      f.v = v;
      f.by = "p";
      lines += write_fact(f) + "\n";
    }
  }
  put(dir.facts_file("dev-a.jsonl"), lines);
  write_checkpoint(dir);
  FileJournal j(dir.facts());
  FactLog log;
  log.set_loading(true);
  auto r = checkpoint::load(j, ckpt_file(dir), log);
  ASSERT_OK(r);
  ASSERT_TRUE(r.value().tables);
  log.set_loading(false);
  const Fact* a = log.winner("item-1", "status");
  const Fact* b = log.winner("item-2", "status");
  const Fact* c = log.winner("item-3", "order/inbox");
  const Fact* d = log.winner("item-4", "order/inbox");
  ASSERT_TRUE(a && b && c && d);
  ASSERT_NE(a->v.packed(), nullptr);
  EXPECT_EQ(a->v.packed(), b->v.packed());
  EXPECT_EQ(c->v.packed(), d->v.packed());
  EXPECT_NE(a->v.packed(), log.winner("item-1", "title")->v.packed());
  EXPECT_EQ(a->v.get(), json::Value("ready"));  // made, the other left packed
  EXPECT_NE(b->v.packed(), nullptr);
  EXPECT_TRUE(b->v.is_text("ready"));
  EXPECT_EQ(log.winner("item-5", "range")->v.get(), json::parse(R"({"a":[1]})").value());
  EXPECT_EQ(log.winner("item-6", "range")->v.type(), json::Value::value_t::object);
  EXPECT_EQ(dump(log), from_journal(dir).log);
}

// A journal file the writer found settled is taken as covered by its stat
// alone, its bytes not read again; every change since is still found: in
// place at the same length (its change time moves, even with its
// modification time put back), cut short, appended to, replaced.
TEST(LogCheckpoint, SettledFilesAreTakenByTheirStatAndChangesStillFound) {
  struct Case {
    const char* name;
    void (*change)(const TempDir& dir);
    const char* why;  // empty: used
  };
  auto flip_time = [](const TempDir& d) {
    std::string b = fs::read_file(d.facts_file("dev-a.jsonl")).value();
    std::size_t at = b.find("\"ts\":1700000");
    ASSERT_NE(at, std::string::npos);
    at += 5 + 12;
    b[at] = b[at] == '0' ? '1' : '0';
    put(d.facts_file("dev-a.jsonl"), b);
  };
  static auto flip_s = flip_time;
  const Case cases[] = {
      {"nothing changed", [](const TempDir&) {}, ""},
      {"rewritten in place to the same length", [](const TempDir& d) { flip_s(d); }, "a journal file was rewritten"},
      {"rewritten, its modification time put back",
       [](const TempDir& d) {
         struct stat st {};
         ASSERT_EQ(::stat(d.facts_file("dev-a.jsonl").c_str(), &st), 0);
         flip_s(d);
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, d.facts_file("dev-a.jsonl").c_str(), times, 0), 0);
       },
       "a journal file was rewritten"},
      {"cut short", [](const TempDir& d) { ASSERT_EQ(::truncate(d.facts_file("dev-b.jsonl").c_str(), 100), 0); },
       "a journal file got shorter"},
      {"appended to",
       [](const TempDir& d) {
         append_raw(d.facts_file("dev-b.jsonl"),
                    "{\"seq\":9000,\"dev\":\"dev-b\",\"ts\":1,\"e\":\"item-1\",\"a\":\"title\",\"v\":\"x\",\"by\":\"p\"}\n");
       },
       ""},
      {"replaced by a copy of itself",
       [](const TempDir& d) {
         const std::string p = d.facts_file("dev-a.jsonl");
         put(p + ".copy", fs::read_file(p).value());
         ASSERT_EQ(::rename((p + ".copy").c_str(), p.c_str()), 0);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Gen g(dir, 31);
    std::map<std::string, std::string> files;
    g.round(files, {"dev-a", "dev-b", "dev.c"}, 200);
    write_files(dir, files);
    // Past the granularity of the files' times before the writer's stat.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    write_checkpoint(dir);
    Opened first = from_checkpoint(dir, ckpt_file(dir));
    ASSERT_TRUE(first.report.used) << first.report.ignored;
    EXPECT_GT(first.report.covered, 0u);
    EXPECT_EQ(first.report.digested, 0u);
    c.change(dir);
    Opened want = from_journal(dir);
    Opened got = from_checkpoint(dir, ckpt_file(dir));
    EXPECT_EQ(got.report.used, std::string_view(c.why).empty()) << got.report.ignored;
    EXPECT_EQ(got.report.ignored, c.why);
    EXPECT_EQ(got.log, want.log);
    EXPECT_EQ(got.marks, want.marks);
    // Only a file found as it was is not read: one appended to or
    // replaced is digested, the others not.
    if (got.report.used) {
      const std::uint64_t changed = std::string_view(c.name) == "nothing changed" ? 0 : 1;
      EXPECT_EQ(got.report.digested > 0, changed == 1);
      EXPECT_LT(got.report.digested, got.report.covered);
      // A copy no longer than before is worth a checkpoint written again;
      // a file that grew is not.
      const bool copied = std::string_view(c.name) == "replaced by a copy of itself";
      EXPECT_EQ(got.report.unsettled, copied ? got.report.digested : 0u);
    }
  }
  // A file the writer read right after its last change is digested at
  // every open.
  TempDir dir;
  Gen g(dir, 32);
  std::map<std::string, std::string> files;
  g.round(files, {"dev-a", "dev-b"}, 100);
  write_files(dir, files);
  write_checkpoint(dir);
  Opened got = from_checkpoint(dir, ckpt_file(dir));
  ASSERT_TRUE(got.report.used) << got.report.ignored;
  EXPECT_EQ(got.report.digested, got.report.covered);
  EXPECT_EQ(got.report.unsettled, got.report.covered);
  // Written again once they settled, it takes them by their stat.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  write_checkpoint(dir);
  EXPECT_EQ(from_checkpoint(dir, ckpt_file(dir)).report.digested, 0u);
}

// Gives `reader` its marks on the folder's files: from a checkpoint's open
// of it, or from a read of its own (the `facts` it holds).
void mark_reader(const TempDir& dir, FileJournal& reader, bool from_ckpt, std::size_t facts) {
  if (from_ckpt) {
    write_checkpoint(dir);
    FactLog log;
    log.set_loading(true);
    auto r = checkpoint::load(reader, ckpt_file(dir), log);
    ASSERT_OK(r);
    ASSERT_TRUE(r.value().used);
  } else {
    ASSERT_EQ(reader.load_new().value().size(), facts);
  }
}

// The facts a read of what is new gives, as lines.
std::vector<std::string> new_lines(FileJournal& reader) {
  std::vector<std::string> out;
  auto facts = reader.load_new();
  EXPECT_OK(facts);
  if (facts.ok())
    for (const Fact& f : facts.value()) out.push_back(write_fact(f));
  return out;
}

// Another process drops facts near a file's start (remove, as archiving
// runs it, rewrites through a rename) and then appends facts of the same
// length, the last 64 bytes before a long-lived reader's mark coming out as
// they were: the reader reads the file whole again and tells of it cut
// back, whether its mark came from its own read or from a checkpoint's open.
TEST(LogCheckpoint, AFileRewrittenThenGrownPastAReadersMarkIsReadWhole) {
  auto fact = [](std::uint64_t seq, char fill) {
    Fact f;
    f.dev = "dev-a";
    f.seq = seq;
    f.ts = 1700000000000 + static_cast<std::int64_t>(seq);
    f.e = "item-1";
    f.a = "title";
    f.v = std::string(80, fill);
    f.by = "p";
    return f;
  };
  for (const bool from_ckpt : {false, true}) {
    SCOPED_TRACE(from_ckpt ? "marked by a checkpoint's open" : "marked by its own read");
    TempDir dir;
    FileJournal writer(dir.facts());
    ASSERT_OK(writer.append({fact(1, 'a'), fact(2, 'b'), fact(3, 'z')}));
    FileJournal reader(dir.facts());
    ASSERT_NO_FATAL_FAILURE(mark_reader(dir, reader, from_ckpt, 3));
    const std::string was = fs::read_file(dir.facts_file("dev-a.jsonl")).value();
    FileJournal other(dir.facts());
    ASSERT_EQ(other.remove({fact(1, 'a')}).value().removed, 1u);
    ASSERT_OK(other.append({fact(4, 'z'), fact(5, 'c')}));
    // The fixture: longer now, and alike before the old end.
    const std::string now = fs::read_file(dir.facts_file("dev-a.jsonl")).value();
    ASSERT_GT(now.size(), was.size());
    ASSERT_EQ(now.substr(was.size() - 64, 64), was.substr(was.size() - 64));
    std::vector<std::string> got = new_lines(reader);
    const std::vector<std::string> want = {write_fact(fact(2, 'b')), write_fact(fact(3, 'z')),
                                           write_fact(fact(4, 'z')), write_fact(fact(5, 'c'))};
    EXPECT_EQ(got, want);
    EXPECT_TRUE(reader.cut_back("dev-a"));
    // And read on from there as ever.
    ASSERT_OK(other.append({fact(6, 'd')}));
    EXPECT_EQ(new_lines(reader), std::vector<std::string>{write_fact(fact(6, 'd'))});
    EXPECT_FALSE(reader.cut_back("dev-a"));
  }
}

// A long-lived reader, its marks from its own read or from a checkpoint's
// open, its folder named directly or through a link: its own appends,
// another process's, and peers' facts in files old and new are read on
// from the marks, never whole nor told of as cut back.
TEST(LogCheckpoint, AReadersMarksFollowAppendsWithoutReadingWhole) {
  auto fact = [](const char* dev, std::uint64_t seq) {
    Fact f;
    f.dev = dev;
    f.seq = seq;
    f.ts = 1700000000000 + static_cast<std::int64_t>(seq);
    f.e = std::string("item-") + dev;
    f.a = "title";
    f.v = std::string(70, static_cast<char>('a' + seq % 26));
    f.by = "p";
    return f;
  };
  for (const bool from_ckpt : {false, true})
    for (const bool linked : {false, true}) {
      SCOPED_TRACE(std::string(from_ckpt ? "marked by a checkpoint's open" : "marked by its own read") +
                   (linked ? ", through a link" : ""));
      TempDir dir;
      FileJournal other(dir.facts());
      ASSERT_OK(other.append({fact("dev-a", 1), fact("dev-a", 2), fact("dev-b", 1)}));
      const std::string folder = dir.facts() + "-link";
      if (linked) stdfs::create_directory_symlink(dir.facts(), folder);
      FileJournal reader(linked ? folder : dir.facts());
      ASSERT_NO_FATAL_FAILURE(mark_reader(dir, reader, from_ckpt, 3));
      auto read_new = [&reader] {
        std::vector<std::string> out = new_lines(reader);
        std::sort(out.begin(), out.end());
        return out;
      };
      auto lines = [&](std::vector<Fact> facts) {
        std::vector<std::string> out;
        for (const Fact& f : facts) out.push_back(write_fact(f));
        std::sort(out.begin(), out.end());
        return out;
      };
      struct Step {
        const char* what;
        FileJournal* by;
        std::vector<Fact> facts;
      } steps[] = {
          {"its own append", &reader, {fact("dev-a", 3)}},
          {"another's append", &other, {fact("dev-a", 4), fact("dev-a", 5)}},
          {"peers' facts", &other, {fact("dev-b", 2), fact("dev-c", 1)}},
          {"its own append of peers' facts", &reader, {fact("dev-b", 3), fact("dev-c", 2), fact("dev-a", 6)}},
          {"another's again", &other, {fact("dev-a", 7)}},
      };
      for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_OK(step.by->append(step.facts));
        EXPECT_EQ(read_new(), lines(step.facts));
        for (const char* dev : {"dev-a", "dev-b", "dev-c"}) EXPECT_FALSE(reader.cut_back(dev)) << dev;
        EXPECT_TRUE(read_new().empty());
      }
      if (linked) stdfs::remove(folder);
    }
}

// The stat stands for a file's bytes only when nothing changed while the
// writer read it and its last change lies past the times' granularity.
TEST(LogCheckpoint, AStatIsSettledOnlyWellPastTheLastChange) {
  constexpr std::int64_t kMs = 1'000'000, kS = 1'000'000'000;
  struct Case {
    const char* name;
    std::int64_t mtime, ctime;  // ns
    std::int64_t now;           // ns
    bool moved;                 // the file grew while read
    bool settled;
  };
  const std::int64_t t = 1'700'000'000 * kS + 123 * kMs;  // a time with nanoseconds
  const std::int64_t w = 1'700'000'000 * kS;              // whole seconds
  const Case cases[] = {
      {"changed 10 ms before", t, t, t + 10 * kMs, false, false},
      {"changed 100 ms before", t, t, t + 100 * kMs, false, true},
      {"its modification time set back, changed just before", t - 100 * kS, t, t + 10 * kMs, false, false},
      {"its modification time a day ahead, changed long before", t + 86400 * kS, t, t + 10 * kS, false, true},
      {"its modification time a day ahead, changed just before", t + 86400 * kS, t, t + 10 * kMs, false, false},
      {"both times a day ahead", t + 86400 * kS, t + 86400 * kS, t + 10 * kS, false, false},
      {"whole seconds, changed a second before", w, w, w + kS, false, false},
      {"whole seconds, changed three seconds before", w, w, w + 3 * kS, false, true},
      {"grew while read", t, t, t + 10 * kS, true, false},
      {"no change time kept", t, 0, t + 10 * kS, false, false},
  };
  auto at = [](std::int64_t ns) { return timespec{static_cast<time_t>(ns / kS), static_cast<long>(ns % kS)}; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat before {};
    before.st_size = 100;
    before.st_ino = 7;
    before.st_mtim = at(c.mtime);
    before.st_ctim = at(c.ctime);
    struct stat after = before;
    if (c.moved) after.st_size = 200;
    const checkpoint::FileStat s = checkpoint::settled_stat(before, after, c.now);
    EXPECT_EQ(s.settled == 1, c.settled);
    EXPECT_EQ(s.size, static_cast<std::uint64_t>(after.st_size));
    EXPECT_TRUE(s.same_file(checkpoint::file_stat(after)));
  }
}

// ------------------------------------------------------------- the receipt of own appends

// A journal opened through the checkpoint and kept, as a runner process
// keeps it to append with.
struct Kept {
  std::unique_ptr<FileJournal> journal;
  std::unique_ptr<FactLog> log;
  checkpoint::LoadReport report;
};
Kept open_kept(const TempDir& dir) {
  Kept k{std::make_unique<FileJournal>(dir.facts()), std::make_unique<FactLog>(), {}};
  k.log->set_loading(true);
  auto r = checkpoint::load(*k.journal, ckpt_file(dir), *k.log);
  EXPECT_OK(r);
  k.log->set_loading(false);
  if (r.ok()) k.report = r.value();
  return k;
}
// The runner's own device, whose file sorts after the others, as the
// time-ordered folder's one file is last.
constexpr const char* kOwn = "zzz-own";
constexpr const char* kOwnFile = "zzz-own.jsonl";
// `n` facts of kOwn through the journal's append, as an add writes them;
// `big` makes their values long enough for the append to go in pieces.
void add_through(Kept& k, Gen& g, int n = 3, bool big = false) {
  std::vector<Fact> facts;
  for (int i = 0; i < n; ++i)
    facts.push_back(g.fact(kOwn, "item-added", "title", big ? json::Value(std::string(300000, 'x')) : g.value()));
  EXPECT_OK(k.journal->append(facts));
}
std::string receipt_of(const TempDir& dir) { return ckpt_file(dir) + ".own"; }
// A folder whose files settled before its checkpoint was written.
void settled_folder(const TempDir& dir, Gen& g) {
  std::map<std::string, std::string> files;
  g.round(files, {"dev-a", "dev-b", "dev.c", kOwn}, 200);
  write_files(dir, files);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  write_checkpoint(dir);
}
// Past the change time's tick (a few milliseconds).
void past_a_tick() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

// After an append of its own from the stat at which the open knew the
// covered bytes, the next open takes them on the receipt, unread; every
// change since is still found: another append, a cut, a copy, a rewrite
// in place past the tick (its modification time put back or not), a
// checkpoint written again, a receipt damaged, of another folder, a link.
TEST(LogCheckpoint, AReceiptOfOwnAppendsStandsForTheCoveredBytesAndChangesStillFound) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> change;
    const char* ignored;  // the checkpoint refused for it
    const char* receipt;  // the receipt refused for it
  };
  auto flip = [](const TempDir& d, bool keep_mtime) {
    const std::string p = d.facts_file(kOwnFile);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    std::string b = fs::read_file(p).value();
    std::size_t at = b.find("\"ts\":1700000");
    ASSERT_NE(at, std::string::npos);
    at += 5 + 12;
    b[at] = b[at] == '0' ? '1' : '0';
    past_a_tick();
    put(p, b);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (keep_mtime) {
      ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
  };
  // The receipt's text after its digest line changed by `edit`, its digest made to fit.
  auto edited = [](const TempDir& d, const std::function<void(json::Value&)>& edit) {
    const std::string text = fs::read_file(receipt_of(d)).value();
    json::Value v = json::parse(text.substr(65)).value();
    edit(v);
    const std::string body = json::write(v);
    put(receipt_of(d), digest::sha256_hex(body) + "\n" + body);
  };
  const Case cases[] = {
      {"nothing since", [](const TempDir&) {}, "", ""},
      {"appended to by another writer",
       [](const TempDir& d) {
         append_raw(d.facts_file(kOwnFile),
                    "{\"seq\":9000,\"dev\":\"zzz-own\",\"ts\":1,\"e\":\"item-1\",\"a\":\"title\",\"v\":\"x\",\"by\":\"p\"}\n");
       },
       "", "a journal file changed since the receipt"},
      {"cut short", [](const TempDir& d) { ASSERT_EQ(::truncate(d.facts_file(kOwnFile).c_str(), 100), 0); },
       "a journal file got shorter", ""},
      {"replaced by a copy of itself",
       [](const TempDir& d) {
         const std::string p = d.facts_file(kOwnFile);
         put(p + ".copy", fs::read_file(p).value());
         ASSERT_EQ(::rename((p + ".copy").c_str(), p.c_str()), 0);
       },
       "", "a journal file changed since the receipt"},
      {"rewritten in place past the tick", [flip](const TempDir& d) { flip(d, false); }, "a journal file was rewritten",
       ""},
      {"rewritten, its modification time put back", [flip](const TempDir& d) { flip(d, true); },
       "a journal file was rewritten", ""},
      {"the checkpoint written again", [](const TempDir& d) { write_checkpoint(d); }, "",
       "a receipt of another checkpoint"},
      {"the checkpoint written again after another writer",
       [](const TempDir& d) {
         append_raw(d.facts_file(kOwnFile),
                    "{\"seq\":9000,\"dev\":\"zzz-own\",\"ts\":1,\"e\":\"item-1\",\"a\":\"title\",\"v\":\"x\",\"by\":\"p\"}\n");
         write_checkpoint(d);
       },
       "", "a receipt of another checkpoint"},
      {"the receipt damaged",
       [](const TempDir& d) {
         std::string b = fs::read_file(receipt_of(d)).value();
         b[b.size() / 2] ^= 1;
         put(receipt_of(d), b);
       },
       "", "bad receipt"},
      {"a receipt of another folder",
       [edited](const TempDir& d) { edited(d, [](json::Value& v) { v["folder"] = digest::sha256_hex("/elsewhere"); }); },
       "", "a receipt of another folder"},
      {"a receipt naming the file on another file system",
       [edited](const TempDir& d) {
         edited(d, [](json::Value& v) {
           v["files"][kOwnFile]["device"] = v["files"][kOwnFile]["device"].get<std::uint64_t>() + 1;
         });
       },
       "", "a journal file changed since the receipt"},
      {"the receipt a link",
       [](const TempDir& d) {
         ASSERT_EQ(::rename(receipt_of(d).c_str(), (receipt_of(d) + ".real").c_str()), 0);
         ASSERT_EQ(::symlink((receipt_of(d) + ".real").c_str(), receipt_of(d).c_str()), 0);
       },
       "", "unreadable receipt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Gen g(dir, 41);
    settled_folder(dir, g);
    {
      Kept runner = open_kept(dir);
      ASSERT_TRUE(runner.report.used) << runner.report.ignored;
      EXPECT_EQ(runner.report.digested, 0u);
      add_through(runner, g);
    }
    Opened taken = from_checkpoint(dir, ckpt_file(dir));
    ASSERT_TRUE(taken.report.used) << taken.report.ignored;
    EXPECT_GT(taken.report.by_receipt, 0u);
    EXPECT_EQ(taken.report.digested, 0u);
    EXPECT_EQ(taken.report.receipt, "");
    EXPECT_EQ(taken.log, from_journal(dir).log);
    c.change(dir);
    Opened want = from_journal(dir);
    Opened got = from_checkpoint(dir, ckpt_file(dir));
    EXPECT_EQ(got.report.ignored, c.ignored);
    EXPECT_EQ(got.report.used, std::string_view(c.ignored).empty());
    EXPECT_EQ(got.log, want.log);
    EXPECT_EQ(got.marks, want.marks);
    if (!got.report.used) continue;
    EXPECT_EQ(got.report.receipt, c.receipt);
    const bool taken_again = std::string_view(c.receipt).empty();
    EXPECT_EQ(got.report.by_receipt > 0, taken_again);
    // A checkpoint written right after the append takes the file as
    // settled when it finds it as the receipt says the append left it; not
    // after another writer's append.
    const bool settled_by_writer = std::string_view(c.name) == "the checkpoint written again";
    EXPECT_EQ(got.report.digested > 0, !taken_again && !settled_by_writer);
  }
}

// Runners taking turns at one folder, a serving process and a command open
// side by side, a checkpoint written before the last add's receipt, an
// append in pieces, deferred appends flushed as a group (one with another
// writer's line inside it), a listing that digests a file that grew, a
// checkpoint written while adds keep coming, a file read just after its
// last change: a receipt is written only from the stat at which the
// writer knew the covered bytes, and every open gives the journal's fold.
TEST(LogCheckpoint, AReceiptIsWrittenOnlyFromAKnownStat) {
  // `placed`: lines appended to a file that other covered files follow go
  // on top of the tables, the same log but for positions.
  auto expect_open = [](const TempDir& dir, bool on_receipt, const char* receipt, bool placed = true) {
    Opened got = from_checkpoint(dir, ckpt_file(dir));
    ASSERT_TRUE(got.report.used) << got.report.ignored;
    EXPECT_EQ(got.report.by_receipt > 0, on_receipt);
    EXPECT_EQ(got.report.digested > 0, !on_receipt);
    EXPECT_EQ(got.report.receipt, receipt);
    if (placed) EXPECT_EQ(got.log, from_journal(dir).log);
    else EXPECT_TRUE(unplaced(got.log) == unplaced(from_journal(dir).log));
  };
  {
    SCOPED_TRACE("runners in turns");
    TempDir dir;
    Gen g(dir, 42);
    settled_folder(dir, g);
    for (int turn = 0; turn < 4; ++turn) {
      Kept runner = open_kept(dir);
      EXPECT_EQ(runner.report.digested, 0u);
      EXPECT_EQ(runner.report.by_receipt > 0, turn > 0);
      EXPECT_EQ(dump(*runner.log), from_journal(dir).log);
      add_through(runner, g);
      add_through(runner, g);  // a second append of the same process, from the stat its first left
    }
    expect_open(dir, true, "");
  }
  {
    SCOPED_TRACE("a serving process and a command");
    TempDir dir;
    Gen g(dir, 43);
    settled_folder(dir, g);
    Kept serving = open_kept(dir);
    {
      Kept command = open_kept(dir);
      add_through(command, g);
    }
    expect_open(dir, true, "");
    // The serving process's append starts from a stat it does not know.
    EXPECT_OK(serving.journal->load_new_into([&](std::vector<Fact>& b) { serving.log->apply_all(std::move(b)); }));
    add_through(serving, g);
    expect_open(dir, false, "a journal file changed since the receipt");
    past_a_tick();
    add_through(serving, g);
    expect_open(dir, false, "a journal file changed since the receipt");
  }
  {
    // The writer read the receipt before an add wrote its own, then found
    // the file changed a moment before: the next open digests the file,
    // and knows it all the same, as the old receipt's stat is the file's;
    // its receipt of the new checkpoint is written at once, and no
    // checkpoint again.
    SCOPED_TRACE("a checkpoint written before the receipt of the last add");
    TempDir dir;
    Gen g(dir, 46);
    settled_folder(dir, g);
    {
      Kept runner = open_kept(dir);
      add_through(runner, g);
    }
    const std::string kept = receipt_of(dir) + ".kept";
    ASSERT_EQ(::rename(receipt_of(dir).c_str(), kept.c_str()), 0);
    write_checkpoint(dir);
    ASSERT_EQ(::rename(kept.c_str(), receipt_of(dir).c_str()), 0);
    Opened listed = from_checkpoint(dir, ckpt_file(dir));
    EXPECT_GT(listed.report.digested, 0u);
    EXPECT_EQ(listed.report.unsettled, 0u);
    EXPECT_EQ(listed.report.receipt, "a receipt of another checkpoint");
    EXPECT_EQ(listed.log, from_journal(dir).log);
    {
      Kept runner = open_kept(dir);
      EXPECT_EQ(runner.report.digested, 0u);
      EXPECT_GT(runner.report.by_receipt, 0u);
      add_through(runner, g);
    }
    expect_open(dir, true, "");
  }
  {
    SCOPED_TRACE("an append in pieces");
    TempDir dir;
    Gen g(dir, 44);
    settled_folder(dir, g);
    {
      Kept runner = open_kept(dir);
      add_through(runner, g);
      add_through(runner, g, 5, /*big=*/true);
    }
    expect_open(dir, false, "a journal file changed since the receipt");
  }
  {
    // Deferred appends, as the HTTP node makes them: their receipt is
    // written once their flush is done, for a group whose every write
    // started from the stat the one before left.
    SCOPED_TRACE("deferred appends, flushed as a group");
    TempDir dir;
    Gen g(dir, 47);
    settled_folder(dir, g);
    Kept runner = open_kept(dir);
    add_through(runner, g);
    runner.journal->defer_flush_on(std::this_thread::get_id());
    add_through(runner, g);
    add_through(runner, g);
    // Not written before the flush: the receipt on disk names the stat before.
    expect_open(dir, false, "a journal file changed since the receipt");
    EXPECT_OK(runner.journal->flush_pending());
    expect_open(dir, true, "");
    // A flush with nothing deferred since leaves the receipt as it is.
    EXPECT_OK(runner.journal->flush_pending());
    expect_open(dir, true, "");
    // A serving node's first writes, deferred from the open's own stat.
    Kept node = open_kept(dir);
    EXPECT_GT(node.report.by_receipt, 0u);
    node.journal->defer_flush_on(std::this_thread::get_id());
    add_through(node, g);
    EXPECT_OK(node.journal->flush_pending());
    expect_open(dir, true, "");
  }
  {
    SCOPED_TRACE("another writer's line inside a group of deferred appends");
    TempDir dir;
    Gen g(dir, 49);
    settled_folder(dir, g);
    Kept runner = open_kept(dir);
    runner.journal->defer_flush_on(std::this_thread::get_id());
    add_through(runner, g);
    append_raw(dir.facts_file(kOwnFile),
               "{\"seq\":1,\"dev\":\"dev-x\",\"ts\":1,\"e\":\"item-x\",\"a\":\"title\",\"v\":\"x\",\"by\":\"p\"}\n");
    add_through(runner, g);
    EXPECT_OK(runner.journal->flush_pending());
    // Written without the file: nothing stands for it. (An open that finds
    // it settled, the machine slow, writes a receipt of its own, which the
    // next change leaves behind: the reason is not looked at.)
    auto digests = [&dir] {
      Opened got = from_checkpoint(dir, ckpt_file(dir));
      ASSERT_TRUE(got.report.used) << got.report.ignored;
      EXPECT_EQ(got.report.by_receipt, 0u);
      EXPECT_GT(got.report.digested, 0u);
      EXPECT_EQ(got.log, from_journal(dir).log);
    };
    digests();
    // Nor for the group's later writes, nor once an append is not deferred.
    add_through(runner, g);
    EXPECT_OK(runner.journal->flush_pending());
    digests();
    std::thread([&] { add_through(runner, g); }).join();
    digests();
  }
  {
    // A listing that digests a file that grew (a peer's facts synced in)
    // writes the receipt at once when it finds the file settled (one read
    // right after its last change is "read just after its last change").
    SCOPED_TRACE("a listing that digests a file that only grew");
    TempDir dir;
    Gen g(dir, 50);
    settled_folder(dir, g);
    const std::string peer = dir.facts_file("dev-b.jsonl");
    append_raw(peer, write_fact(g.fact("dev-b", "item-peer", "title", json::Value("synced"))) + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    expect_open(dir, false, "", false);
    expect_open(dir, true, "", false);
    // Its own add after it goes on from the receipt the listing wrote.
    {
      Kept runner = open_kept(dir);
      EXPECT_EQ(runner.report.digested, 0u);
      add_through(runner, g);
    }
    expect_open(dir, true, "", false);
    // Another writer's line after the listing sends it back to digesting.
    append_raw(peer, write_fact(g.fact("dev-b", "item-peer", "title", json::Value("again"))) + "\n");
    Opened after = from_checkpoint(dir, ckpt_file(dir));
    EXPECT_GT(after.report.digested, 0u);
    EXPECT_EQ(after.report.receipt, "a journal file changed since the receipt");
    EXPECT_TRUE(unplaced(after.log) == unplaced(from_journal(dir).log));
  }
  {
    // The writer finds the runner's file moving under it through the
    // runner's own appends alone (the receipt tells the stats they went
    // through): it takes the file as settled, and the next open digests
    // nothing. Another writer's line among them leaves it to a digest.
    SCOPED_TRACE("a checkpoint written while adds keep coming");
    for (const bool foreign : {false, true}) {
      SCOPED_TRACE(foreign ? "another writer's line among the adds" : "own adds alone");
      TempDir dir;
      Gen g(dir, 51);
      settled_folder(dir, g);
      Kept runner = open_kept(dir);
      add_through(runner, g);
      auto w = checkpoint::write(dir.facts(), ckpt_file(dir), {}, [&](const std::string& name) {
        if (name != kOwnFile) return;
        add_through(runner, g);
        if (foreign)
          append_raw(dir.facts_file(kOwnFile),
                     "{\"seq\":1,\"dev\":\"dev-x\",\"ts\":1,\"e\":\"item-x\",\"a\":\"title\",\"v\":\"x\",\"by\":\"p\"}\n");
        add_through(runner, g);
        add_through(runner, g);
      });
      ASSERT_TRUE(w.ok()) << w.error().message();
      Opened got = from_checkpoint(dir, ckpt_file(dir));
      ASSERT_TRUE(got.report.used) << got.report.ignored;
      EXPECT_EQ(got.report.digested > 0, foreign);
      EXPECT_EQ(got.report.by_receipt, 0u);
      EXPECT_EQ(got.log, from_journal(dir).log);
      if (foreign) continue;
      {
        Kept next = open_kept(dir);
        EXPECT_EQ(next.report.digested, 0u);
        add_through(next, g);
      }
      expect_open(dir, true, "");
    }
  }
  {
    SCOPED_TRACE("read just after its last change");
    TempDir dir;
    Gen g(dir, 45);
    std::map<std::string, std::string> files;
    g.round(files, {"dev-b", kOwn}, 100);
    write_files(dir, files);
    write_checkpoint(dir);
    append_raw(dir.facts_file(kOwnFile), "\n");
    {
      Kept runner = open_kept(dir);
      EXPECT_GT(runner.report.digested, 0u);
      add_through(runner, g);
    }
    // Its file was digested right after its change: no receipt stands for it.
    Opened got = from_checkpoint(dir, ckpt_file(dir));
    EXPECT_EQ(got.report.by_receipt, 0u);
    EXPECT_EQ(got.log, from_journal(dir).log);
    // Once it settled, an open that digests it knows it, and its append
    // leaves a receipt.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    {
      Kept runner = open_kept(dir);
      add_through(runner, g);
    }
    expect_open(dir, true, "");
  }
}

// Orders around a receipt that its writer may not have foreseen, each
// after a runner (with another opened beside it before its add) appended
// and left its receipt: a file cut and grown again to its length, an
// append failing part way (one file, or the second of two), a final batch
// torn by a killed writer and cut back by the next add, peers' facts taken
// in and their file rewritten after, a process with an older view
// appending after the checkpoint was written again and the older one put
// back, two runners appending in turns, a receipt of before the last add
// put back. Each open gives the journal's fold; the covered bytes are
// taken unread only where the receipt still tells the file's stat.
TEST(LogCheckpoint, OrdersAroundAReceiptStillGiveTheJournalsFold) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&, Gen&, Kept& runner, Kept& beside)> after;
    bool on_receipt;      // covered bytes taken on the receipt
    const char* ignored;  // the checkpoint refused for it
    const char* receipt;  // the receipt refused for it
  };
  auto size_of = [](const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return static_cast<std::uint64_t>(st.st_size);
  };
  // `bytes` with the file cut to 100 and grown back to its length.
  auto regrown = [](const TempDir& d, bool change) {
    const std::string p = d.facts_file(kOwnFile);
    std::string b = fs::read_file(p).value();
    past_a_tick();
    ASSERT_EQ(::truncate(p.c_str(), 100), 0);
    if (change) {
      const std::size_t at = b.find("\"ts\":1700000", 100);
      ASSERT_NE(at, std::string::npos);
      b[at + 17] = b[at + 17] == '0' ? '1' : '0';
    }
    append_raw(p, b.substr(100));
  };
  // An append of `facts` with files limited to `limit` bytes: it fails
  // part way and leaves every file at its length.
  auto failing = [size_of](const TempDir& d, Kept& k, const std::vector<Fact>& facts, std::uint64_t limit) {
    std::map<std::string, std::uint64_t> sizes;
    for (const Fact& f : facts) sizes[f.dev] = size_of(d.facts_file(FileJournal::file_name(f.dev)));
    struct rlimit was {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    auto* handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = was;
    lim.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
    const auto r = k.journal->append(facts);
    ::setrlimit(RLIMIT_FSIZE, &was);
    ::signal(SIGXFSZ, handler);
    EXPECT_FALSE(r.ok());
    for (const auto& [dev, n] : sizes) EXPECT_EQ(size_of(d.facts_file(FileJournal::file_name(dev))), n) << dev;
  };
  auto peer_fact = [](Gen& g) { return g.fact("dev-b", "item-peer", "title", json::Value("from a peer")); };
  const Case cases[] = {
      {"nothing since", [](const TempDir&, Gen&, Kept&, Kept&) {}, true, "", ""},
      {"cut and grown again to the same bytes", [regrown](const TempDir& d, Gen&, Kept&, Kept&) { regrown(d, false); },
       false, "", "a journal file changed since the receipt"},
      {"cut and grown again with a byte changed",
       [regrown](const TempDir& d, Gen&, Kept&, Kept&) { regrown(d, true); }, false, "a journal file was rewritten", ""},
      {"cut and grown again with a byte changed, then the runner's add",
       [regrown](const TempDir& d, Gen& g, Kept& k, Kept&) {
         regrown(d, true);
         add_through(k, g);
       },
       false, "a journal file was rewritten", ""},
      {"an append failing part way",
       [failing, size_of](const TempDir& d, Gen& g, Kept& k, Kept&) {
         std::vector<Fact> facts;
         for (int i = 0; i < 3; ++i) facts.push_back(g.fact(kOwn, "item-big", "title", json::Value(std::string(2000, 'q'))));
         failing(d, k, facts, size_of(d.facts_file(kOwnFile)) + 1000);
       },
       false, "", "a journal file changed since the receipt"},
      {"an append to two files, the second failing",
       [failing, size_of](const TempDir& d, Gen& g, Kept& k, Kept&) {
         while (size_of(d.facts_file("dev-a.jsonl")) + 4000 > size_of(d.facts_file(kOwnFile))) add_through(k, g, 20);
         failing(d, k, {g.fact("dev-a", "item-a", "title", json::Value("a")), g.fact(kOwn, "item-b", "title", json::Value("b"))},
                 size_of(d.facts_file(kOwnFile)) + 1);
       },
       false, "", "a journal file changed since the receipt"},
      {"a batch torn by a killed writer, cut back by the next add",
       [](const TempDir& d, Gen& g, Kept&, Kept&) {
         append_raw(d.facts_file(kOwnFile), "\t" + write_fact(g.fact(kOwn, "item-torn", "title", json::Value("t"))) + "\n");
         Kept next = open_kept(d);
         EXPECT_EQ(next.report.by_receipt, 0u);
         add_through(next, g);
         EXPECT_EQ(from_journal(d).log.find("item-torn"), std::string::npos);
       },
       false, "", "a journal file changed since the receipt"},
      {"peers' facts taken in, their file rewritten after",
       [peer_fact](const TempDir& d, Gen& g, Kept& k, Kept&) {
         ASSERT_OK(k.journal->append_from_peers({peer_fact(g)}, kOwn));
         Opened taken = from_checkpoint(d, ckpt_file(d));
         EXPECT_EQ(taken.report.digested, 0u);
         EXPECT_TRUE(unplaced(taken.log) == unplaced(from_journal(d).log));
         const std::string p = d.facts_file("dev-b.jsonl");
         std::string b = fs::read_file(p).value();
         const std::size_t at = b.find("\"ts\":1700000");
         ASSERT_NE(at, std::string::npos);
         b[at + 17] = b[at + 17] == '0' ? '1' : '0';
         past_a_tick();
         put(p, b);
       },
       false, "a journal file was rewritten", ""},
      {"an older view appending after the checkpoint was written again, the older one put back",
       [peer_fact](const TempDir& d, Gen& g, Kept&, Kept& beside) {
         const std::string older = fs::read_file(ckpt_file(d)).value();
         write_checkpoint(d);
         // Its receipt names the older checkpoint and the runner's file at
         // the stat before the other's add.
         ASSERT_OK(beside.journal->append_from_peers({peer_fact(g)}, kOwn));
         put(ckpt_file(d), older);
       },
       true, "", "a journal file changed since the receipt"},
      {"two runners appending in turns",
       [](const TempDir&, Gen& g, Kept& k, Kept& beside) {
         add_through(beside, g);
         add_through(k, g);
       },
       false, "", "a journal file changed since the receipt"},
      {"deferred appends flushed after another writer's add",
       [](const TempDir&, Gen& g, Kept& k, Kept& beside) {
         k.journal->defer_flush_on(std::this_thread::get_id());
         add_through(k, g);
         add_through(beside, g);
         EXPECT_OK(k.journal->flush_pending());
       },
       false, "", "a journal file changed since the receipt"},
      {"another writer's add between two deferred appends of one group",
       [](const TempDir&, Gen& g, Kept& k, Kept& beside) {
         k.journal->defer_flush_on(std::this_thread::get_id());
         add_through(k, g);
         add_through(beside, g);
         add_through(k, g);
         EXPECT_OK(k.journal->flush_pending());
       },
       // The group's receipt no longer names the file.
       false, "", ""},
      {"a deferred group flushed, another writer's add after",
       [](const TempDir&, Gen& g, Kept& k, Kept& beside) {
         k.journal->defer_flush_on(std::this_thread::get_id());
         add_through(k, g);
         add_through(k, g);
         EXPECT_OK(k.journal->flush_pending());
         add_through(beside, g);
       },
       false, "", "a journal file changed since the receipt"},
      {"a deferred group flushed, nothing after",
       [](const TempDir&, Gen& g, Kept& k, Kept&) {
         k.journal->defer_flush_on(std::this_thread::get_id());
         add_through(k, g);
         add_through(k, g);
         EXPECT_OK(k.journal->flush_pending());
       },
       true, "", ""},
      {"a deferred group never flushed, as by a node killed mid-group",
       [](const TempDir&, Gen& g, Kept& k, Kept&) {
         k.journal->defer_flush_on(std::this_thread::get_id());
         add_through(k, g);
         add_through(k, g);
       },
       false, "", "a journal file changed since the receipt"},
      {"a plain add of the same process inside a deferred group",
       [](const TempDir&, Gen& g, Kept& k, Kept&) {
         k.journal->defer_flush_on(std::this_thread::get_id());
         add_through(k, g);
         std::thread([&] { add_through(k, g); }).join();
         add_through(k, g);
         EXPECT_OK(k.journal->flush_pending());
       },
       true, "", ""},
      {"a serving node's deferred appends and a command's in turns",
       [](const TempDir&, Gen& g, Kept& k, Kept& beside) {
         beside.journal->defer_flush_on(std::this_thread::get_id());
         add_through(beside, g);
         add_through(k, g);
         add_through(beside, g);
         EXPECT_OK(beside.journal->flush_pending());
       },
       false, "", "a journal file changed since the receipt"},
      {"the checkpoint written again between two deferred appends of one group",
       [](const TempDir& d, Gen& g, Kept& k, Kept&) {
         k.journal->defer_flush_on(std::this_thread::get_id());
         add_through(k, g);
         write_checkpoint(d);
         add_through(k, g);
         EXPECT_OK(k.journal->flush_pending());
       },
       false, "", "a receipt of another checkpoint"},
      {"the checkpoint written again while a deferred append comes during its read, flushed after",
       [](const TempDir& d, Gen& g, Kept& k, Kept&) {
         k.journal->defer_flush_on(std::this_thread::get_id());
         bool once = false;
         auto w = checkpoint::write(d.facts(), ckpt_file(d), {}, [&](const std::string& name) {
           if (name != kOwnFile || once) return;
           once = true;
           add_through(k, g);
         });
         ASSERT_TRUE(w.ok()) << w.error().message();
         EXPECT_TRUE(once);
         EXPECT_OK(k.journal->flush_pending());
       },
       false, "", "a receipt of another checkpoint"},
      {"a listing's receipt of a peer's file that grew",
       [peer_fact](const TempDir& d, Gen& g, Kept&, Kept&) {
         append_raw(d.facts_file("dev-b.jsonl"), write_fact(peer_fact(g)) + "\n");
         std::this_thread::sleep_for(std::chrono::milliseconds(120));
         Opened listed = from_checkpoint(d, ckpt_file(d));
         EXPECT_GT(listed.report.digested, 0u);
         Opened next = from_checkpoint(d, ckpt_file(d));
         EXPECT_EQ(next.report.digested, 0u);
       },
       true, "", ""},
      {"a listing's receipt of a peer's file, the file rewritten after, its modification time put back",
       [peer_fact](const TempDir& d, Gen& g, Kept&, Kept&) {
         const std::string p = d.facts_file("dev-b.jsonl");
         append_raw(p, write_fact(peer_fact(g)) + "\n");
         std::this_thread::sleep_for(std::chrono::milliseconds(120));
         Opened listed = from_checkpoint(d, ckpt_file(d));
         EXPECT_GT(listed.report.digested, 0u);
         struct stat st {};
         ASSERT_EQ(::stat(p.c_str(), &st), 0);
         std::string b = fs::read_file(p).value();
         const std::size_t at = b.find("\"ts\":1700000");
         ASSERT_NE(at, std::string::npos);
         b[at + 17] = b[at + 17] == '0' ? '1' : '0';
         put(p, b);
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       },
       false, "a journal file was rewritten", ""},
      {"the runner's adds after the checkpoint was written again, on its receipt of the older one",
       [](const TempDir& d, Gen& g, Kept& k, Kept&) {
         write_checkpoint(d);
         add_through(k, g);
         add_through(k, g);
       },
       true, "", "a receipt of another checkpoint"},
      {"the same, another writer's line before the runner's adds",
       [](const TempDir& d, Gen& g, Kept& k, Kept&) {
         write_checkpoint(d);
         append_raw(d.facts_file(kOwnFile),
                    "{\"seq\":1,\"dev\":\"dev-x\",\"ts\":1,\"e\":\"item-x\",\"a\":\"title\",\"v\":\"x\",\"by\":\"p\"}\n");
         add_through(k, g);
       },
       false, "", "a receipt of another checkpoint"},
      {"the receipt of before the last add put back",
       [](const TempDir& d, Gen& g, Kept& k, Kept&) {
         const std::string older = fs::read_file(receipt_of(d)).value();
         add_through(k, g);
         put(receipt_of(d), older);
       },
       false, "", "a journal file changed since the receipt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Gen g(dir, 48);
    settled_folder(dir, g);
    Kept beside = open_kept(dir);
    Kept runner = open_kept(dir);
    add_through(runner, g);
    c.after(dir, g, runner, beside);
    if (::testing::Test::HasFatalFailure()) return;
    // Lines appended to a file other covered files follow go on top of the
    // tables: the same log but for positions, and the same listing.
    Opened want = from_journal(dir);
    Opened got = from_checkpoint(dir, ckpt_file(dir));
    EXPECT_EQ(got.report.ignored, c.ignored);
    EXPECT_TRUE(unplaced(got.log) == unplaced(want.log));
    EXPECT_TRUE(got.marks == want.marks);
    if (got.report.used) {
      EXPECT_EQ(got.report.receipt, c.receipt);
      EXPECT_EQ(got.report.by_receipt > 0, c.on_receipt);
    }
    EXPECT_TRUE(store_view(dir, true) == store_view(dir, false));
  }
}

// Damage anywhere in the file, and cuts at every length: each is noticed
// and the open is the journal's fold.
TEST(LogCheckpoint, DamagedCheckpointsAreNeverTrusted) {
  TempDir dir;
  build_folder(dir, 5);
  write_checkpoint(dir);
  const std::string file = ckpt_file(dir);
  const std::string good = fs::read_file(file).value();
  Opened want = from_journal(dir);
  std::mt19937 rng(7);
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < 200 && i < good.size(); ++i) offsets.push_back(i);  // header and tables
  for (int i = 0; i < 300; ++i) offsets.push_back(std::uniform_int_distribution<std::size_t>(0, good.size() - 1)(rng));
  for (std::size_t at : offsets) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ (1 << (at % 8)));
    put(file, bad);
    Opened got = from_checkpoint(dir, file);
    ASSERT_FALSE(got.report.used) << "bit flipped at " << at;
    ASSERT_EQ(got.log, want.log) << "bit flipped at " << at;
    // Past the magic, version, record size and length, the checksum is what
    // tells, wherever the open noticed first (the checksum runs beside it).
    if (at >= 24) {
      ASSERT_EQ(got.report.ignored, "bad checksum") << "bit flipped at " << at;
    }
  }
  for (std::size_t len = 0; len < good.size(); len += 1 + len / 8) {
    put(file, good.substr(0, len));
    Opened got = from_checkpoint(dir, file);
    ASSERT_FALSE(got.report.used) << "cut at " << len;
    ASSERT_EQ(got.log, want.log) << "cut at " << len;
  }
  // Someone else's file, or one others may write, is not looked at.
  put(file, good);
  ASSERT_EQ(::chmod(file.c_str(), 0620), 0);
  EXPECT_EQ(from_checkpoint(dir, file).report.ignored, "not the user's own file");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  EXPECT_TRUE(from_checkpoint(dir, file).report.used);
}

// A checkpoint whose checksum was made to fit still cannot bring in a fact
// of records that point outside their tables or hold values that do not read.
TEST(LogCheckpoint, HostileTablesWithAFittingChecksum) {
  TempDir dir;
  build_folder(dir, 3);
  write_checkpoint(dir);
  const std::string file = ckpt_file(dir);
  const std::string good = fs::read_file(file).value();
  Opened want = from_journal(dir);
  std::uint64_t files = 0, syms = 0;
  std::memcpy(&files, good.data() + 24, 8);
  std::memcpy(&syms, good.data() + 80, 8);
  const std::size_t syms_at = 128 + files * kFileSize;
  const std::size_t recs_at = syms_at + syms * 8;
  struct Poke {
    const char* name;
    std::size_t at;
    std::uint64_t value;
    int width;
  };
  // A record: seq, ts, then the numbers of dev, e, a, by, ses, bat, then
  // the value's kind, length and word.
  const Poke pokes[] = {
      {"file count", 24, ~std::uint64_t{0}, 8},
      {"fact count", 32, std::uint64_t{1} << 61, 8},
      {"string size", 40, 12, 8},
      {"symbol count", 80, std::uint64_t{1} << 60, 8},
      {"symbol count short of the records' numbers", 80, 1, 8},
      {"first name past the arena", 128, 0xFFFFFF00u, 4},
      {"a file's records past the end", 128 + 24, std::uint64_t{1} << 40, 8},
      {"covered past any file", 128 + 8, std::uint64_t{1} << 50, 8},
      {"more records than the covered lines could hold", 128 + 8, 17, 8},
      {"a symbol's text past the arena", syms_at, 0xFFFFFF00u, 4},
      {"a record's entity past the symbol table", recs_at + 20, 0x7FFFFFFFu, 4},
      {"a record's author past the symbol table", recs_at + 28, 0xFFFFFFFEu, 4},
      {"a record's value of no known kind", recs_at + 40, 99, 4},
      {"a record's value text past the arena", recs_at + 40, (std::uint64_t{0xFFFFFF00u} << 32) | 6, 8},
      {"a record's value read as empty JSON text", recs_at + 40, (std::uint64_t{0} << 32) | 6, 8},
  };
  for (const Poke& p : pokes) {
    SCOPED_TRACE(p.name);
    std::string bad = good;
    std::memcpy(bad.data() + p.at, &p.value, static_cast<std::size_t>(p.width));
    Opened got = resealed_and_opened(dir, file, bad);
    EXPECT_FALSE(got.report.used);
    EXPECT_NE(got.report.ignored, "bad checksum");  // past the checksum, caught by the bounds
    EXPECT_EQ(got.log, want.log);
  }

  // A string kept as its run: records pointed at a run of the arena's last
  // five bytes (its length, then its byte), each run or all of them
  // together longer than the bytes the files cover, or a text too short to
  // hold a run: turned down before any is decoded.
  std::uint64_t covered = 0, strings = 0;
  for (std::uint64_t i = 0; i < files; ++i) {
    std::uint64_t c = 0;
    std::memcpy(&c, good.data() + 128 + i * kFileSize + 8, 8);
    covered += c;
  }
  std::memcpy(&strings, good.data() + 40, 8);
  constexpr std::uint32_t kRun = 7;
  const struct RunCase {
    const char* name;
    std::uint64_t run;
    int records;
    std::uint32_t len;
    std::uint64_t claimed;  // the first file's covered bytes, when not 0
  } runs[] = {
      {"a run longer than the journal", covered + 1, 1, 5, 0},
      {"runs together longer than the journal", covered / 2 + 1, 3, 5, 0},
      {"a run's text too short for its length", 1, 1, 4, 0},
      {"a run that fits the bytes claimed, not the files", covered + 1, 1, 5, std::uint64_t{1} << 40},
  };
  for (const RunCase& c : runs) {
    SCOPED_TRACE(c.name);
    std::string bad = good;
    if (c.claimed) std::memcpy(bad.data() + 128 + 8, &c.claimed, 8);
    const std::size_t text_at = bad.size() - 32 - 5;
    const auto run = static_cast<std::uint32_t>(c.run);
    std::memcpy(bad.data() + text_at, &run, 4);
    bad[text_at + 4] = 'z';
    for (int r = 0; r < c.records; ++r) {
      const std::size_t at = recs_at + static_cast<std::size_t>(r) * 56;
      const std::uint64_t word = strings - 5;
      std::memcpy(bad.data() + at + 40, &kRun, 4);
      std::memcpy(bad.data() + at + 44, &c.len, 4);
      std::memcpy(bad.data() + at + 48, &word, 8);
    }
    expect_turned_down(resealed_and_opened(dir, file, bad), want, "bad records");
  }

  // Every record's value the whole arena as a string: each in bounds, all
  // of them together far more than the journal holds.
  std::uint64_t facts = 0;
  std::memcpy(&facts, good.data() + 32, 8);
  ASSERT_GT(facts * strings, covered);
  std::string shared = good;
  constexpr std::uint32_t kString = 5;
  const auto whole = static_cast<std::uint32_t>(strings);
  for (std::uint64_t r = 0; r < facts; ++r) {
    const std::size_t at = recs_at + static_cast<std::size_t>(r) * 56;
    const std::uint64_t word = 0;
    std::memcpy(shared.data() + at + 40, &kString, 4);
    std::memcpy(shared.data() + at + 44, &whole, 4);
    std::memcpy(shared.data() + at + 48, &word, 8);
  }
  expect_turned_down(resealed_and_opened(dir, file, shared), want, "bad records");
}

// A string that begins with a long run of one byte is kept as its run, so
// the checkpoint of a list's end of ever longer ordering keys stays small,
// and reads back byte for byte.
TEST(LogCheckpoint, ALongRunIsKeptAsItsRun) {
  TempDir dir;
  Gen g(dir, 7);
  std::map<std::string, std::string> files;
  std::string& lines = files[FileJournal::file_name("dev-a")];
  for (int i = 0; i < 50; ++i)
    lines += g.line(g.fact("dev-a", "item-" + std::to_string(i), "order/inbox", std::string(20000 + i, 'z') + "1"));
  write_files(dir, files);
  write_checkpoint(dir);
  EXPECT_LT(stdfs::file_size(ckpt_file(dir)), std::uintmax_t{50} * 1000);  // against a million bytes of keys
  Opened want = from_journal(dir);
  Opened got = from_checkpoint(dir, ckpt_file(dir));
  EXPECT_TRUE(got.report.used) << got.report.ignored;
  EXPECT_EQ(got.log, want.log);
}

// The same for the fold's tables: a count, position or name that does not
// fit what the records say makes the open fold the journal instead.
TEST(LogCheckpoint, HostileFoldTablesWithAFittingChecksum) {
  TempDir dir;
  Gen g(dir, 8);
  std::map<std::string, std::string> files;
  g.round(files, {"dev-a", "dev-b", "dev.c"}, 200);
  write_files(dir, files);
  write_checkpoint(dir);
  const std::string file = ckpt_file(dir);
  const std::string good = fs::read_file(file).value();
  Opened want = from_journal(dir);
  ASSERT_TRUE(from_checkpoint(dir, file).report.tables);
  put(file, good);

  auto u64 = [&good](std::size_t at) {
    std::uint64_t v = 0;
    std::memcpy(&v, good.data() + at, 8);
    return v;
  };
  auto u32 = [&good](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, good.data() + at, 4);
    return v;
  };
  const std::size_t fold = 128 + u64(24) * kFileSize + u64(80) * 8 + u64(32) * 56;
  const std::uint64_t facts = u64(fold), dropped = u64(fold + 8), entities = u64(fold + 16), slots = u64(fold + 24);
  ASSERT_GT(dropped, 0u);  // the folder has lines written twice
  const std::size_t drops_at = fold + 112, counts_at = drops_at + dropped * 8, slots_at = counts_at + entities * 4;
  const std::size_t hist_counts_at = slots_at + slots * 4, hist_at = hist_counts_at + entities * 4;
  const std::size_t devs_at = hist_at + facts * 4 + (slots + facts) % 2 * 4;
  const std::size_t runs_at = devs_at + u64(fold + 32) * 16;
  ASSERT_GE(u32(counts_at), 2u);  // the first entity has two winners
  ASSERT_GE(entities, 2u);
  {
    std::uint64_t in_histories = 0;
    for (std::uint64_t i = 0; i < entities; ++i) in_histories += u32(hist_counts_at + i * 4);
    ASSERT_EQ(in_histories, facts);
    ASSERT_EQ(u32(hist_at), 0u);  // the first fact starts the first history
    ASSERT_GE(u32(hist_counts_at), 3u);
  }
  ASSERT_GE(u64(fold + 32), 2u);  // two devices known
  // A position whose fact is of another entity than the first fact's.
  FactLog log;
  {
    FileJournal j(dir.facts());
    log.set_loading(true);
    ASSERT_OK(j.load_new_into([&log](std::vector<Fact>& b) { log.apply_all(std::move(b)); }));
  }
  std::uint32_t other = 0;
  while (other < log.size() && log.at(other).e == log.at(0).e) ++other;
  ASSERT_LT(other, log.size());

  auto set32 = [](std::string& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  auto set64 = [](std::string& b, std::size_t at, std::uint64_t v) { std::memcpy(b.data() + at, &v, 8); };
  auto swap = [](std::string& b, std::size_t x, std::size_t y, std::size_t n) {
    std::string t = b.substr(x, n);
    b.replace(x, n, b.substr(y, n));
    b.replace(y, n, t);
  };
  struct Case {
    const char* name;
    std::function<void(std::string&)> spoil;
  };
  const Case cases[] = {
      {"fold part past the file", [&](std::string& b) { set64(b, 88, std::uint64_t{1} << 40); }},
      {"facts short of the records kept", [&](std::string& b) { set64(b, fold, facts - 1); }},
      {"a dropped record past the records", [&](std::string& b) { set64(b, drops_at, u64(32) + 3); }},
      {"more entities than the fold made", [&](std::string& b) { set64(b, fold + 16, entities + 2); }},
      {"a winner count past the winners", [&](std::string& b) { set32(b, counts_at, 0xFFFFFFFFu); }},
      {"a winner past the log", [&](std::string& b) { set32(b, slots_at, 0xFFFFFFF0u); }},
      {"a winner of another entity", [&](std::string& b) { set32(b, slots_at, other); }},
      {"winners out of order", [&](std::string& b) { swap(b, slots_at, slots_at + 4, 4); }},
      {"a history count past the positions", [&](std::string& b) { set32(b, hist_counts_at, u32(hist_counts_at) + 1); }},
      {"an empty history", [&](std::string& b) {
         set32(b, hist_counts_at + 4, u32(hist_counts_at + 4) + u32(hist_counts_at));
         set32(b, hist_counts_at, 0);
       }},
      {"a history past the log", [&](std::string& b) { set32(b, hist_at + 4, 0xFFFFFFF0u); }},
      {"a history out of order", [&](std::string& b) { swap(b, hist_at + 4, hist_at + 8, 4); }},
      {"a history holding another entity's fact", [&](std::string& b) { set32(b, hist_at + 4, other); }},
      {"one position in two histories",
       [&](std::string& b) { set32(b, hist_at + u32(hist_counts_at) * 4, u32(hist_at)); }},
      {"entities out of order of arrival",
       [&](std::string& b) {
         // The first two entities' winners and histories trade places.
         auto trade = [&](std::size_t counts, std::size_t items) {
           const std::uint32_t x = u32(counts), y = u32(counts + 4);
           const std::string first = b.substr(items, x * 4), second = b.substr(items + x * 4, y * 4);
           b.replace(items, (x + y) * 4, second + first);
           set32(b, counts, y);
           set32(b, counts + 4, x);
         };
         trade(counts_at, slots_at);
         trade(hist_counts_at, hist_at);
       }},
      {"a device name past the symbol table", [&](std::string& b) { set32(b, devs_at, 0xFFFFFFF0u); }},
      {"devices out of order", [&](std::string& b) { swap(b, devs_at, devs_at + 16, 16); }},
      {"a run ending before it starts",
       [&](std::string& b) {
         set64(b, runs_at, 5);
         set64(b, runs_at + 8, 1);
       }},
      {"more first conflicts than are kept", [&](std::string& b) { set64(b, fold + 80, 17); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = good;
    c.spoil(bad);
    expect_turned_down(resealed_and_opened(dir, file, bad), want, "bad tables");
  }
}

// The cache folder is the user's alone: in one others may write to (or
// another user's), no checkpoint is read or written, and the open is the
// journal's fold.
TEST(LogCheckpoint, AFolderOthersMayWriteToIsRefused) {
  struct Case {
    const char* name;
    mode_t mode;
    bool someone_elses;
    const char* why;  // empty: used
  };
  std::vector<Case> cases = {
      {"everyone may write", 0777, false, "a folder others may write to"},
      {"the group may write", 0770, false, "a folder others may write to"},
      {"everyone may write, sticky", 01777, false, "a folder others may write to"},
      {"others may read and enter", 0755, false, ""},
  };
  // Only a test run as root can hand the folder to another user.
  if (::geteuid() == 0) cases.push_back({"another user's", 0700, true, "not the user's own folder"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    build_folder(dir, 9);
    write_checkpoint(dir);
    const std::string file = ckpt_file(dir);
    const std::string before = fs::read_file(file).value();
    ASSERT_EQ(::chmod(dir.cache().c_str(), c.mode), 0);
    if (c.someone_elses) {
      ASSERT_EQ(::chown(dir.cache().c_str(), 65534, 65534), 0);
    }
    const bool refused = !std::string_view(c.why).empty();
    Opened want = from_journal(dir);
    Opened got = from_checkpoint(dir, file);
    EXPECT_EQ(got.report.used, !refused);
    EXPECT_EQ(got.report.ignored, c.why);
    EXPECT_EQ(got.log, want.log);
    EXPECT_EQ(got.marks, want.marks);
    EXPECT_EQ(store_view(dir, true), store_view(dir, false));
    // Each write draws a key of its own: the same bytes mean none was written.
    auto w = checkpoint::write(dir.facts(), file);
    EXPECT_EQ(w.ok(), !refused);
    EXPECT_EQ(fs::read_file(file).value() == before, refused);
    EXPECT_FALSE(stdfs::exists(file + ".tmp"));
    // Nor is one there counted as covering anything.
    if (refused) {
      std::uint64_t total = 0;
      for (const auto& e : stdfs::directory_iterator(dir.facts())) total += stdfs::file_size(e.path());
      EXPECT_EQ(checkpoint::uncovered_bytes(dir.facts(), file), total);
    }
  }
}

// Links planted in the cache folder are not followed: the writer makes its
// temporary file afresh, never through a link, and the reader takes no
// link for the checkpoint.
TEST(LogCheckpoint, LinksInTheCacheFolderAreNotFollowed) {
  TempDir dir;
  build_folder(dir, 4);
  write_checkpoint(dir);
  const std::string file = ckpt_file(dir);
  const std::string victim = dir.cache() + "/../victim";
  put(victim, "untouched\n");
  Opened want = from_journal(dir);

  stdfs::create_symlink(victim, file + ".tmp");
  write_checkpoint(dir);
  EXPECT_TRUE(fs::read_file(victim).value() == "untouched\n");
  EXPECT_FALSE(stdfs::is_symlink(file));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(file + ".tmp")));
  EXPECT_TRUE(from_checkpoint(dir, file).report.used);
  // A link to where nothing is yet makes nothing there either.
  stdfs::create_symlink(victim + ".new", file + ".tmp");
  write_checkpoint(dir);
  EXPECT_FALSE(stdfs::exists(victim + ".new"));
  EXPECT_TRUE(from_checkpoint(dir, file).report.used);
  // What a killed writer left keeps no later one out.
  put(file + ".tmp", "half a checkpoint");
  write_checkpoint(dir);
  EXPECT_FALSE(stdfs::exists(file + ".tmp"));
  EXPECT_TRUE(from_checkpoint(dir, file).report.used);

  // At the checkpoint's own name, a link to a good checkpoint is not read,
  // and the writer puts the file in the link's place, not through it.
  const std::string elsewhere = dir.cache() + "/../elsewhere.ckpt";
  stdfs::rename(file, elsewhere);
  stdfs::create_symlink(elsewhere, file);
  const std::string kept = fs::read_file(elsewhere).value();
  Opened got = from_checkpoint(dir, file);
  EXPECT_FALSE(got.report.used);
  EXPECT_EQ(got.report.ignored, "a link");
  EXPECT_EQ(got.log, want.log);
  write_checkpoint(dir);
  EXPECT_TRUE(fs::read_file(elsewhere).value() == kept);
  EXPECT_FALSE(stdfs::is_symlink(file));
  EXPECT_TRUE(from_checkpoint(dir, file).report.used);
}

// A checkpoint cut short in place while an open has it: nothing is read
// past its new end, and the open is the journal's fold.
TEST(LogCheckpoint, CutShortUnderTheOpenIsTheJournalsFold) {
  TempDir dir;
  {
    // Enough that a cut leaves many pages past the file's end.
    Gen g(dir, 8);
    std::map<std::string, std::string> files;
    g.round(files, {"dev-a", "dev-b", "dev-c"}, 4000);
    write_files(dir, files);
  }
  write_checkpoint(dir);
  const std::string file = ckpt_file(dir);
  const std::string good = fs::read_file(file).value();
  ASSERT_GT(good.size(), std::size_t{64} << 12);
  Opened want = from_journal(dir);
  const std::string listing = store_view(dir, false);
  ASSERT_FALSE(listing.empty());
  for (std::size_t keep : {std::size_t{0}, std::size_t{100}, std::size_t{4096}, good.size() / 2, good.size() - 1}) {
    SCOPED_TRACE(keep);
    auto cut = [&] { ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(keep)), 0); };
    put(file, good);
    Opened got = from_checkpoint(dir, file, cut);
    EXPECT_FALSE(got.report.used);
    EXPECT_EQ(got.report.ignored, "truncated");
    EXPECT_EQ(got.log, want.log);
    EXPECT_EQ(got.marks, want.marks);
    put(file, good);
    EXPECT_EQ(store_view(dir, true, cut), listing);
  }

  // Cut and written back again and again by another process while opens
  // go on: each open is the journal's fold, from the checkpoint or not.
  put(file, good);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only calls a forked child of a threaded process may make; it ends
    // with the test, however that ends.
    const int fd = ::open(file.c_str(), O_WRONLY);
    for (std::size_t round = 0; fd >= 0 && ::getppid() == parent; ++round) {
      if (::ftruncate(fd, static_cast<off_t>(good.size() / (2 + round % 3))) != 0) break;
      if (::pwrite(fd, good.data(), good.size(), 0) != static_cast<ssize_t>(good.size())) break;
    }
    ::_exit(1);
  }
  // Killed and reaped on every way out of the test.
  struct Cutter {
    pid_t pid;
    // Whether it was still at work.
    bool end() {
      if (pid <= 0) return false;
      ::kill(pid, SIGKILL);
      int status = 0;
      const bool killed = ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status);
      pid = -1;
      return killed;
    }
    ~Cutter() { end(); }
  } cutter{child};
  for (int i = 0; i < 16; ++i) {
    Opened got = from_checkpoint(dir, file);
    ASSERT_EQ(got.log, want.log) << "open " << i << ": " << got.report.ignored;
  }
  EXPECT_TRUE(cutter.end()) << "the cutting process ended early";
}

// A batch whose last line is not there yet (still being written, or cut
// short by a kill) is neither covered by a checkpoint nor taken in by an
// open from one, as the journal's own loads leave it; once whole, it is.
TEST(LogCheckpoint, ABatchCutShortIsNeitherCoveredNorTakenIn) {
  for (const bool before_the_checkpoint : {false, true}) {
    SCOPED_TRACE(before_the_checkpoint ? "cut short when the checkpoint is written" : "cut short after it");
    TempDir dir;
    Gen g(dir, 7);
    std::map<std::string, std::string> files;
    g.round(files, {"dev-a", "dev-b"}, 40);
    write_files(dir, files);
    if (!before_the_checkpoint) write_checkpoint(dir);
    const std::string b = dir.facts_file(FileJournal::file_name("dev-b"));
    // Two lines of a batch of three: each says more follow.
    append_raw(b, "\t" + write_fact(g.fact("dev-b", "item-cut", "title", "half one")) + "\n");
    append_raw(b, "\t" + write_fact(g.fact("dev-b", "item-cut", "status", "half two")) + "\n");
    if (before_the_checkpoint) write_checkpoint(dir);

    Opened want = from_journal(dir);
    EXPECT_EQ(want.log.find("item-cut"), std::string::npos);
    Opened got = from_checkpoint(dir, ckpt_file(dir));
    EXPECT_TRUE(got.report.used) << got.report.ignored;
    EXPECT_EQ(got.log, want.log);
    EXPECT_EQ(got.marks, want.marks);

    // The batch's last line arrives: the batch is whole, and read whole.
    append_raw(b, write_fact(g.fact("dev-b", "item-cut", "type", "task")) + "\n");
    Opened whole = from_journal(dir);
    EXPECT_NE(whole.log.find("item-cut"), std::string::npos);
    Opened again = from_checkpoint(dir, ckpt_file(dir));
    EXPECT_TRUE(again.report.used) << again.report.ignored;
    EXPECT_EQ(again.log, whole.log);
    EXPECT_EQ(again.marks, whole.marks);
  }
}

TEST(LogCheckpoint, FileIsNamedFromTheFoldersRealPath) {
  TempDir dir;
  const std::string via_dots = dir.facts() + "/../facts";
  EXPECT_EQ(checkpoint::file_for("/c", via_dots), checkpoint::file_for("/c", dir.facts()));
  EXPECT_EQ(checkpoint::file_for("/c", dir.facts()).value(),
            "/c/" + digest::sha256_hex(stdfs::canonical(dir.facts()).string()) + ".ckpt");
  EXPECT_FALSE(checkpoint::file_for("/c", dir.facts() + "/nowhere"));
}

TEST(LogCheckpoint, UncoveredBytesCountWhatCameSince) {
  TempDir dir;
  build_folder(dir, 2);
  const std::string file = ckpt_file(dir);
  std::uint64_t total = 0;
  for (const auto& e : stdfs::directory_iterator(dir.facts())) total += stdfs::file_size(e.path());
  EXPECT_EQ(checkpoint::uncovered_bytes(dir.facts(), file + ".none"), total);
  write_checkpoint(dir);
  std::uint64_t torn = checkpoint::uncovered_bytes(dir.facts(), file);
  EXPECT_EQ(torn, std::string("{\"seq\":").size());
  append_raw(dir.facts_file("dev-b.jsonl"), "0123456789\n");
  EXPECT_EQ(checkpoint::uncovered_bytes(dir.facts(), file), torn + 11);
  // The folder is owner-only.
  struct stat st {};
  ASSERT_EQ(::stat(dir.cache().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A file read in place through its mapping: a page past a cut made under
// it reads as zeros instead of killing the reader, and a cut or a write in
// place counts as a change; a file left alone, or another renamed over its
// name (the mapping keeps the bytes it had), does not.
TEST(MappedRead, ACutOrAWriteUnderTheMappingIsSeenAndKillsNoReader) {
  TempDir dir;
  const std::string path = dir.facts_file("mapped");
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::string bytes(16 * page, 'x');
  struct Case {
    const char* name;
    std::function<void()> change;
    bool changed;
    std::size_t kept;  // bytes still reading as the file's
  };
  const std::vector<Case> cases = {
      {"left alone", [] {}, false, bytes.size()},
      {"cut short", [&] { ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(3 * page + 5)), 0); }, true,
       3 * page + 5},
      {"written in place",
       [&] {
         const int fd = ::open(path.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         EXPECT_EQ(::pwrite(fd, "x", 1, 0), 1);  // the same byte: only the write shows
         ::close(fd);
       },
       true, bytes.size()},
      {"another renamed over it",
       [&] {
         put(path + ".new", std::string(page, 'y'));
         ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
       },
       false, bytes.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(path, bytes);
    // Past the tick of the write above, for file systems whose times are
    // coarse: a change must move the time to be seen.
    ::usleep(20000);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto m = mapped_read::Mapping::of(fd, bytes.size());
    ::close(fd);
    ASSERT_TRUE(m);
    ::usleep(20000);
    c.change();
    std::size_t as_file = 0, zeros = 0;
    for (std::size_t i = 0; i < m->size(); ++i) {
      if (m->data()[i] == 'x') ++as_file;
      else if (m->data()[i] == 0) ++zeros;
    }
    EXPECT_EQ(as_file, c.kept);
    EXPECT_EQ(as_file + zeros, bytes.size());
    EXPECT_EQ(m->changed(), c.changed);
  }
}

}  // namespace
}  // namespace orvane
