#include "log/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "log/file_journal.h"
#include "log/fs.h"
#include "support/ok.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

namespace stdfs = std::filesystem;

Fact fact(std::string dev, std::uint64_t seq, json::Value v = 1, std::string e = "E") {
  Fact f;
  f.dev = std::move(dev);
  f.seq = seq;
  f.ts = static_cast<std::int64_t>(seq) * 10;
  f.e = std::move(e);
  f.a = "title";
  f.v = std::move(v);
  f.by = "p1";
  return f;
}

std::vector<std::string> lines_of(const std::vector<Fact>& facts) {
  std::vector<std::string> out;
  for (const Fact& f : facts) out.push_back(write_fact(f));
  return out;
}

std::string read(const std::string& path) { return fs::read_file(path).value(); }
void write(const std::string& path, const std::string& text) { ASSERT_OK(fs::write_synced(path, text)); }
void append_raw(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

// ------------------------------------------------------------- both journals

template <class J>
struct Maker;
template <>
struct Maker<MemoryJournal> {
  TempDir dir;
  std::unique_ptr<Journal> make() { return std::make_unique<MemoryJournal>(); }
};
template <>
struct Maker<FileJournal> {
  TempDir dir;
  std::unique_ptr<Journal> make() { return std::make_unique<FileJournal>(dir.str()); }
};

template <class J>
class JournalContract : public ::testing::Test {
 protected:
  Maker<J> maker;
};
using Journals = ::testing::Types<MemoryJournal, FileJournal>;
TYPED_TEST_SUITE(JournalContract, Journals);

TYPED_TEST(JournalContract, AppendLoadAndLoadNew) {
  auto j = this->maker.make();
  ASSERT_OK(j->append({}));
  EXPECT_TRUE(j->load().value().empty());
  std::vector<Fact> first = {fact("b", 1), fact("a", 1), fact("b", 2)};
  ASSERT_OK(j->append(first));
  // Per device, in append order.
  EXPECT_EQ(lines_of(j->load().value()), lines_of({fact("a", 1), fact("b", 1), fact("b", 2)}));
  EXPECT_EQ(j->load_new().value().size(), 3u);
  EXPECT_TRUE(j->load_new().value().empty());
  ASSERT_OK(j->append({fact("a", 2, "x")}));
  EXPECT_EQ(lines_of(j->load_new().value()), lines_of({fact("a", 2, "x")}));
  EXPECT_EQ(j->load().value().size(), 4u);
}

TYPED_TEST(JournalContract, RemoveDeletesExactlyEqualFacts) {
  auto j = this->maker.make();
  ASSERT_OK(j->append({fact("a", 1), fact("a", 2), fact("a", 3, 1), fact("b", 1)}));
  Fact other_by = fact("a", 1);
  other_by.by = "p2";
  Fact float_value = fact("a", 3, 1.0);
  EXPECT_EQ(j->remove({other_by, float_value, fact("c", 1)}).value().removed, 0u);
  EXPECT_EQ(j->load().value().size(), 4u);
  // Of two given facts with one pair, the later counts.
  auto r = j->remove({fact("a", 2, "no"), fact("a", 2), fact("b", 1)});
  ASSERT_OK(r);
  EXPECT_EQ(r.value().removed, 2u);
  EXPECT_TRUE(r.value().skipped.empty());
  EXPECT_EQ(lines_of(j->load().value()), lines_of({fact("a", 1), fact("a", 3, 1)}));
  EXPECT_EQ(j->remove({}).value().removed, 0u);
}

// ------------------------------------------------------------- the file journal

class FileJournalTest : public ::testing::Test {
 protected:
  TempDir dir;
  FileJournal journal{dir.str()};
  std::string path(const std::string& dev) const { return dir.file(FileJournal::file_name(dev)); }
};

TEST_F(FileJournalTest, FileNames) {
  EXPECT_EQ(FileJournal::file_name("dev-1"), "dev-1.jsonl");
  EXPECT_EQ(FileJournal::file_name("a b/\u00e9\U0001F600"), "a_b___.jsonl");
  EXPECT_EQ(FileJournal::file_name("x.y"), "x_y.jsonl");
  // Two ids that differ only in such characters share a file.
  ASSERT_OK(journal.append({fact("a b", 1), fact("a/b", 1)}));
  EXPECT_EQ(read(path("a b")).size(), read(path("a/b")).size());
  EXPECT_EQ(journal.load().value().size(), 2u);
  EXPECT_EQ(journal.remove({fact("a/b", 1)}).value().removed, 1u);
  EXPECT_EQ(lines_of(journal.load().value()), lines_of({fact("a b", 1)}));
}

TEST_F(FileJournalTest, AppendWritesWholeLinesAndMendsACutLine) {
  ASSERT_OK(journal.append({}));
  EXPECT_FALSE(stdfs::exists(dir.file("journal.lock")));
  ASSERT_OK(journal.append({fact("d", 1)}));
  EXPECT_TRUE(stdfs::exists(dir.file("journal.lock")));
  EXPECT_EQ(read(path("d")), write_fact(fact("d", 1)) + "\n");
  // A crash left half a line: the next append ends it first.
  append_raw(path("d"), "{\"seq\":2,\"dev\":\"d\",\"ts\":2");
  ASSERT_OK(journal.append({fact("d", 3)}));
  EXPECT_EQ(read(path("d")), write_fact(fact("d", 1)) + "\n{\"seq\":2,\"dev\":\"d\",\"ts\":2\n" +
                                 write_fact(fact("d", 3)) + "\n");
  EXPECT_EQ(lines_of(journal.load().value()), lines_of({fact("d", 1), fact("d", 3)}));
  // An empty file gets no line feed first.
  write(path("e"), "");
  ASSERT_OK(journal.append({fact("e", 1)}));
  EXPECT_EQ(read(path("e")), write_fact(fact("e", 1)) + "\n");
}

// Appends on the deferring thread are written at once and counted until a
// flush covers them; another thread's appends flush as they go.
TEST_F(FileJournalTest, DeferredAppendsCountUntilAFlushCoversThem) {
  journal.defer_flush_on(std::this_thread::get_id());
  ASSERT_OK(journal.append({fact("d", 1)}));
  ASSERT_OK(journal.append({fact("d", 2), fact("e", 1)}));
  EXPECT_EQ(journal.written_count(), 2u);
  EXPECT_EQ(journal.flushed_count(), 0u);
  EXPECT_EQ(lines_of(FileJournal(dir.str()).load().value()), lines_of({fact("d", 1), fact("d", 2), fact("e", 1)}));
  std::thread([&] { ASSERT_OK(journal.append({fact("f", 1)})); }).join();
  EXPECT_EQ(journal.written_count(), 2u);
  ASSERT_OK(journal.flush_pending());
  EXPECT_EQ(journal.flushed_count(), 2u);
  ASSERT_OK(journal.append({fact("d", 3)}));
  EXPECT_EQ(journal.written_count(), 3u);
  EXPECT_EQ(journal.flushed_count(), 2u);
  ASSERT_OK(journal.flush_pending());
  ASSERT_OK(journal.flush_pending());  // nothing left: no change
  EXPECT_EQ(journal.flushed_count(), 3u);
  EXPECT_EQ(FileJournal(dir.str()).load().value().size(), 5u);
}

// Unchanged since the last load_new while every file is as that load or
// the journal's own appends left it; another writer's line, a new file, a
// file cut back or an own append after another writer's all say there is
// something to take in, until load_new took it.
TEST_F(FileJournalTest, UnchangedUntilAnotherWriterAppends) {
  FileJournal other(dir.str());
  ASSERT_OK(journal.append({fact("d", 1)}));
  EXPECT_FALSE(journal.unchanged_since_load()) << "never loaded";
  ASSERT_OK(journal.load_new());
  EXPECT_TRUE(journal.unchanged_since_load());
  ASSERT_OK(journal.append({fact("d", 2)}));
  EXPECT_TRUE(journal.unchanged_since_load()) << "its own append";
  journal.defer_flush_on(std::this_thread::get_id());
  ASSERT_OK(journal.append({fact("d", 3)}));
  EXPECT_TRUE(journal.unchanged_since_load()) << "a deferred append is written all the same";
  ASSERT_OK(journal.flush_pending());

  ASSERT_OK(other.append({fact("e", 1)}));
  EXPECT_FALSE(journal.unchanged_since_load()) << "a new file";
  // Its own facts may come again with it; the reader holds them already.
  const std::vector<std::string> taken = lines_of(journal.load_new().value());
  EXPECT_EQ(std::count(taken.begin(), taken.end(), write_fact(fact("e", 1))), 1);
  EXPECT_TRUE(journal.unchanged_since_load());

  // Another writer's line in the file this journal appends to, then its own.
  append_raw(path("d"), write_fact(fact("x", 1)) + "\n");
  ASSERT_OK(journal.append({fact("d", 4)}));
  EXPECT_FALSE(journal.unchanged_since_load());
  EXPECT_EQ(lines_of(journal.load_new().value()), lines_of({fact("x", 1), fact("d", 4)}));
  EXPECT_TRUE(journal.unchanged_since_load());

  ASSERT_EQ(other.remove({fact("e", 1)}).value().removed, 1u);
  EXPECT_FALSE(journal.unchanged_since_load()) << "a file rewritten";
  ASSERT_OK(journal.load_new());
  EXPECT_TRUE(journal.unchanged_since_load());
}

// A store numbers its facts above the highest of its device it holds; a
// file already holding that number was written by another process under
// the same id, and nothing of that device is written.
TEST_F(FileJournalTest, AnotherWriterOfTheDeviceIsRefused) {
  FileJournal other(dir.str());
  ASSERT_OK(journal.append({fact("d", 1), fact("d", 2), fact("d", 3)}));
  const std::string before = read(path("d"));
  for (std::uint64_t seq : {1u, 3u}) {
    auto r = other.append({fact("d", seq, "late"), fact("d", 9, "late")});
    ASSERT_FALSE(r.ok()) << seq;
    EXPECT_EQ(r.error().kind(), ErrorKind::Journal);
    EXPECT_EQ(r.error().message(), "journal: another process writes as device d");
    EXPECT_EQ(read(path("d")), before);
  }
  ASSERT_OK(other.append({fact("d", 4)}));
  // A removal may leave the file ending lower than the writer's numbers.
  ASSERT_EQ(journal.remove({fact("d", 3), fact("d", 4)}).value().removed, 2u);
  ASSERT_OK(journal.append({fact("d", 5)}));
  EXPECT_EQ(lines_of(journal.load().value()), lines_of({fact("d", 1), fact("d", 2), fact("d", 5)}));
}

// The last number of a device is looked for backwards past long lines,
// lines of another device sharing the file and a line cut short; a
// complete last line without its line feed counts.
TEST_F(FileJournalTest, TheDevicesLastNumberIsFoundBehindWhatFollowsIt) {
  ASSERT_EQ(FileJournal::file_name("d "), FileJournal::file_name("d_"));
  const std::string big(10000, 'x');
  write(path("d "), write_fact(fact("d ", 7, big)) + "\n" + write_fact(fact("d_", 1, big)) + "\n" +
                        "{\"seq\":99,\"dev\":\"d \",\"ts\":9");
  const std::string before = read(path("d "));
  EXPECT_EQ(journal.append({fact("d ", 7)}).error().message(), "journal: another process writes as device d ");
  EXPECT_EQ(read(path("d ")), before);
  ASSERT_OK(journal.append({fact("d_", 2)}));
  ASSERT_OK(journal.append({fact("d ", 8)}));
  EXPECT_EQ(read(path("d ")), before + "\n" + write_fact(fact("d_", 2)) + "\n" + write_fact(fact("d ", 8)) + "\n");

  write(path("e"), write_fact(fact("e", 4)) + "\n" + write_fact(fact("e", 5)));
  EXPECT_FALSE(journal.append({fact("e", 5)}).ok());
  EXPECT_EQ(read(path("e")), write_fact(fact("e", 4)) + "\n" + write_fact(fact("e", 5)));
  ASSERT_OK(journal.append({fact("e", 6)}));
  EXPECT_EQ(lines_of(journal.load().value()),
            lines_of({fact("d ", 7, big), fact("d_", 1, big), fact("d_", 2), fact("d ", 8), fact("e", 4), fact("e", 5),
                      fact("e", 6)}));
}

TEST_F(FileJournalTest, AFactWithoutADeviceIsRefused) {
  auto r = journal.append({fact("d", 1), fact("", 2)});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Journal);
  EXPECT_FALSE(stdfs::exists(path("d")));  // nothing of the list is written
  EXPECT_FALSE(stdfs::exists(dir.file(".jsonl")));
}

TEST_F(FileJournalTest, LoadsSkipWhatDoesNotRead) {
  // Blank, damaged, cut inside a multi-byte character, not UTF-8 at all,
  // carriage return, unknown keys, a last line without its line feed.
  std::string good1 = write_fact(fact("d", 1, "\u00e9t\u00e9"));
  std::string cut = good1.substr(0, good1.find("\u00e9") + 1);
  std::string unknown = R"({"zz":[1,{"q":2}],"seq":3,"dev":"d","ts":30,"e":"E","a":"title","v":1,"by":"p1"})";
  std::string text = good1 + "\n   \t\n" + cut + "\n{\"seq\":\n" + "\xff\xfe\n" + write_fact(fact("d", 2)) + "\r\n" +
                     unknown + "\n" + "\u00a0\u2003\n" + write_fact(fact("d", 4));
  write(path("d"), text);
  auto want = lines_of({fact("d", 1, "\u00e9t\u00e9"), fact("d", 2), fact("d", 3), fact("d", 4)});
  auto loaded = journal.load();
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(lines_of(loaded.value()), want);
  EXPECT_EQ(lines_of(journal.load_new().value()), want);
  // remove keeps every line it does not drop, byte for byte.
  EXPECT_EQ(journal.remove({fact("d", 2)}).value().removed, 1u);
  std::string expect = text;
  std::string two = write_fact(fact("d", 2)) + "\r\n";
  expect.erase(expect.find(two), two.size());
  EXPECT_EQ(read(path("d")), expect);
}

TEST_F(FileJournalTest, OnlyJsonlFilesAreJournals) {
  ASSERT_OK(journal.append({fact("d", 1)}));
  write(dir.file("notes.json"), write_fact(fact("n", 1)) + "\n");
  write(dir.file(".jsonl"), write_fact(fact("h", 1)) + "\n");
  write(dir.file(".d.jsonl.tmp"), write_fact(fact("t", 1)) + "\n");
  write(dir.file("UPPER.JSONL"), write_fact(fact("u", 1)) + "\n");
  stdfs::create_directories(dir.file("folder.jsonl"));
  EXPECT_EQ(lines_of(journal.load().value()), lines_of({fact("d", 1)}));
  EXPECT_EQ(journal.load_new().value().size(), 1u);

  FileJournal missing(dir.file("nope"));
  EXPECT_EQ(missing.load().error().kind(), ErrorKind::Journal);
  EXPECT_EQ(missing.load_new().error().message(), "journal: " + dir.file("nope") + ": No such file or directory");
}

TEST_F(FileJournalTest, LoadNewReadsOnlyWhatIsNew) {
  FileJournal writer(dir.str());
  ASSERT_OK(writer.append({fact("a", 1), fact("b", 1)}));
  EXPECT_EQ(journal.load_new().value().size(), 2u);
  EXPECT_TRUE(journal.load_new().value().empty());
  ASSERT_OK(writer.append({fact("b", 2), fact("b", 3)}));
  EXPECT_EQ(lines_of(journal.load_new().value()), lines_of({fact("b", 2), fact("b", 3)}));
  const auto& mark = journal.marks().at(path("b"));
  EXPECT_EQ(mark.offset, read(path("b")).size());
  EXPECT_EQ(mark.size, mark.offset);
  EXPECT_EQ(mark.tail, read(path("b")).substr(read(path("b")).size() - 64));
  // A vanished file keeps its mark.
  stdfs::remove(path("a"));
  EXPECT_TRUE(journal.load_new().value().empty());
  EXPECT_EQ(journal.marks().count(path("a")), 1u);
}

// Pieces handed over as read: string values packed into the room that
// comes with them, read back as written, also where a piece read in
// several rounds holds more lines than its list had room for (long lines,
// then short ones: the list grows with values packed already) and where
// values lie across the pieces' bounds; loads into one list make them.
TEST_F(FileJournalTest, PiecesComeWithTheirStringValuesPackedAsWritten) {
  std::vector<Fact> written;
  for (std::uint64_t i = 1; i <= 20000; ++i) {
    json::Value v;
    if (i <= 200) v = std::string(1000 + i, 'z') + std::to_string(i);  // runs, kept as such
    else if (i % 7 == 0) v = std::string("q\"\\\n") + std::string(i % 50, '\0') + "\u00e9";
    else if (i % 11 == 0) v = json::Value::array({i, "x"});
    else v = "t" + std::to_string(i);
    written.push_back(fact("d", i, v, "E" + std::to_string(i % 97)));
  }
  ASSERT_OK(journal.append(written));
  for (unsigned threads : {1u, 3u}) {
    FileJournal reader(dir.str());
    reader.set_reading(threads, 1 << 20, 1 << 22);
    std::vector<FactPieces> got;
    ASSERT_OK(reader.load_new_into_pieces([&got](FactPieces& p) { got.push_back(std::move(p)); }));
    std::vector<const Fact*> facts;
    for (const FactPieces& p : got)
      for (const std::vector<Fact>& piece : p.facts)
        for (const Fact& f : piece) facts.push_back(&f);
    ASSERT_EQ(facts.size(), written.size());
    std::size_t runs = 0;
    for (std::size_t i = 0; i < facts.size(); ++i) {
      const char* packed = facts[i]->v.packed();
      ASSERT_EQ(packed != nullptr, written[i].v.is_string()) << i;
      if (packed && static_cast<std::uint8_t>(packed[4]) == FactValue::kRun) ++runs;
      EXPECT_EQ(write_fact(*facts[i]), write_fact(written[i])) << i;
    }
    EXPECT_EQ(runs, 200u);
  }
  FileJournal one_list(dir.str());
  auto made = one_list.load_new();
  ASSERT_OK(made);
  ASSERT_EQ(made.value().size(), written.size());
  for (const Fact& f : made.value()) EXPECT_EQ(f.v.packed(), nullptr);
}

TEST_F(FileJournalTest, ACompleteLastLineWithoutItsLineFeedIsGivenUntilItEnds) {
  write(path("d"), write_fact(fact("d", 1)) + "\n" + write_fact(fact("d", 2)));
  EXPECT_EQ(journal.load_new().value().size(), 2u);
  EXPECT_TRUE(journal.load_new().value().empty());  // unchanged: not read
  FileJournal writer(dir.str());
  ASSERT_OK(writer.append({fact("d", 3)}));
  EXPECT_EQ(lines_of(journal.load_new().value()), lines_of({fact("d", 2), fact("d", 3)}));
  EXPECT_TRUE(journal.load_new().value().empty());
}

TEST_F(FileJournalTest, ARewrittenFileIsReadWhole) {
  FileJournal writer(dir.str());
  ASSERT_OK(writer.append({fact("d", 1, "aaaa"), fact("d", 2, "bbbb")}));
  EXPECT_EQ(journal.load_new().value().size(), 2u);
  // Longer now, but the bytes before the mark are not the ones read.
  write(path("d"), write_fact(fact("d", 1, "cccc")) + "\n" + write_fact(fact("d", 2, "dddd")) + "\n" +
                       write_fact(fact("d", 3)) + "\n");
  EXPECT_EQ(lines_of(journal.load_new().value()),
            lines_of({fact("d", 1, "cccc"), fact("d", 2, "dddd"), fact("d", 3)}));
  // Shorter: read whole as well.
  write(path("d"), write_fact(fact("d", 9)) + "\n");
  EXPECT_EQ(lines_of(journal.load_new().value()), lines_of({fact("d", 9)}));
}

// A rewrite of the same length whose modification time was put back, in
// place or by a rename: a long-lived reader still finds it, by the change
// time, and so does the check for changes since its load.
TEST_F(FileJournalTest, ARewriteOfTheSameLengthWithItsTimePutBackIsFound) {
  const struct {
    const char* name;
    bool in_place;
  } cases[] = {{"in place", true}, {"renamed over", false}};
  std::uint64_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dev = std::string("r") + std::to_string(n++);
    FileJournal writer(dir.str());
    FileJournal reader(dir.str());
    ASSERT_OK(writer.append({fact(dev, 1, "aaaa"), fact(dev, 2, "bbbb")}));
    ASSERT_OK(reader.load_new());
    ASSERT_TRUE(reader.unchanged_since_load());
    struct stat was {};
    ASSERT_EQ(::stat(path(dev).c_str(), &was), 0);
    // Past the change time's tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::string text = fs::read_file(path(dev)).value();
    const std::size_t at = text.find("aaaa");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 4, "cccc");
    if (c.in_place) {
      std::fstream out(path(dev), std::ios::in | std::ios::out | std::ios::binary);
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      ASSERT_TRUE(out.good());
    } else {
      write(path(dev), text);
    }
    const struct timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path(dev).c_str(), times, 0), 0);
    EXPECT_FALSE(reader.unchanged_since_load());
    const std::vector<std::string> got = lines_of(reader.load_new().value());
    EXPECT_EQ(std::count(got.begin(), got.end(), write_fact(fact(dev, 1, "cccc"))), 1);
    EXPECT_TRUE(reader.unchanged_since_load());
    EXPECT_TRUE(reader.load_new().value().empty());
  }
}

TEST_F(FileJournalTest, AfterAnotherObjectsRemoveTheRestComesAgain) {
  FileJournal other(dir.str());
  ASSERT_OK(other.append({fact("d", 1), fact("d", 2), fact("d", 3), fact("e", 1)}));
  EXPECT_EQ(journal.load_new().value().size(), 4u);
  EXPECT_EQ(other.remove({fact("d", 2)}).value().removed, 1u);
  EXPECT_EQ(lines_of(journal.load_new().value()), lines_of({fact("d", 1), fact("d", 3)}));
  EXPECT_FALSE(stdfs::exists(dir.file(".d.jsonl.tmp")));
  // The remover's own mark of the file went: it reads the file whole again.
  EXPECT_EQ(other.load_new().value().size(), 3u);
  ASSERT_TRUE(other.load_new().value().empty());
  EXPECT_EQ(other.remove({fact("d", 1)}).value().removed, 1u);
  EXPECT_EQ(other.marks().count(path("d")), 0u);
  EXPECT_EQ(lines_of(other.load_new().value()), lines_of({fact("d", 3)}));
}

TEST_F(FileJournalTest, RemoveLeavesAlonePartsItDoesNotTouch) {
  ASSERT_OK(journal.append({fact("d", 1), fact("e", 1)}));
  auto before = stdfs::last_write_time(path("d"));
  std::string content = read(path("d"));
  auto r = journal.remove({fact("d", 7), fact("nofile", 1)});
  ASSERT_OK(r);
  EXPECT_EQ(r.value().removed, 0u);
  EXPECT_EQ(read(path("d")), content);
  EXPECT_EQ(stdfs::last_write_time(path("d")), before);
  EXPECT_FALSE(stdfs::exists(path("nofile")));
  // Equal duplicates all go.
  append_raw(path("d"), write_fact(fact("d", 1)) + "\n");
  EXPECT_EQ(journal.remove({fact("d", 1)}).value().removed, 2u);
  EXPECT_EQ(read(path("d")), "");
}

// A file that changed while it was being rewritten stays as it is, and the
// caller learns which device was skipped, so it keeps those facts in memory.
TEST_F(FileJournalTest, RemoveReportsTheDevicesItSkipped) {
  ASSERT_OK(journal.append({fact("d", 1), fact("d", 2), fact("e", 1), fact("e", 2)}));
  std::string late = write_fact(fact("d", 3)) + "\n";
  journal.set_before_replace([&](const std::string& p) {
    if (p == path("d")) append_raw(p, late);  // a writer that did not take the lock
  });
  auto r = journal.remove({fact("d", 1), fact("e", 1)});
  ASSERT_OK(r);
  EXPECT_EQ(r.value().removed, 1u);
  EXPECT_EQ(r.value().skipped, std::vector<std::string>{"d"});
  EXPECT_EQ(lines_of(journal.load().value()),
            lines_of({fact("d", 1), fact("d", 2), fact("d", 3), fact("e", 2)}));
  EXPECT_FALSE(stdfs::exists(dir.file(".d.jsonl.tmp")));
}

TEST_F(FileJournalTest, AFailedLoadNewMovesNoMark) {
  FileJournal writer(dir.str());
  ASSERT_OK(writer.append({fact("a", 1)}));
  // Listed after a.jsonl, but its metadata cannot be read.
  stdfs::create_symlink(dir.file("gone"), dir.file("b.jsonl"));
  auto r = journal.load_new();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "journal: " + dir.file("b.jsonl") + ": No such file or directory");
  EXPECT_TRUE(journal.marks().empty());
  stdfs::remove(dir.file("b.jsonl"));
  EXPECT_EQ(journal.load_new().value().size(), 1u);  // a.jsonl comes again
}

// An append cut short anywhere, by a writer killed inside its write or
// seen by a reader while it writes, leaves all of its facts readable or
// none of them; a reader that saw part of it takes the rest in whole once
// it is there.
TEST_F(FileJournalTest, AnAppendCutShortAnywhereGivesAllOfItOrNone) {
  const std::vector<Fact> first = {fact("d", 1), fact("d", 2, "\u00e9t\u00e9")};
  const std::vector<Fact> second = {fact("d", 3, "x"), fact("d", 4, "y y"), fact("d 5", 1, "z"), fact("d_5", 2)};
  ASSERT_OK(journal.append(first));
  const std::size_t before = read(path("d")).size();
  ASSERT_OK(journal.append({second[0], second[1]}));
  const std::string whole = read(path("d"));
  ASSERT_OK(journal.append({second[2], second[3]}));  // two ids of one file
  const std::string shared = read(path("d 5"));
  struct Case {
    std::string name;
    std::string bytes;
    std::size_t from;
    std::vector<Fact> all;
  };
  for (const Case& c : {Case{"d", whole, before, {first[0], first[1], second[0], second[1]}},
                        Case{"d 5", shared, 0, {second[2], second[3]}}}) {
    const std::vector<std::string> head = lines_of({c.all.begin(), c.all.end() - 2});
    for (std::size_t cut = c.from; cut <= c.bytes.size(); ++cut) {
      SCOPED_TRACE(c.name + " cut at " + std::to_string(cut));
      TempDir other;
      FileJournal reader(other.str());
      const std::string file = other.file(FileJournal::file_name(c.name));
      write(file, c.bytes.substr(0, cut));
      const auto loaded = lines_of(reader.load().value());
      const bool all = cut == c.bytes.size();
      EXPECT_EQ(loaded, all ? lines_of(c.all) : head);
      const auto early = lines_of(reader.load_new().value());
      EXPECT_EQ(early, loaded);
      append_raw(file, c.bytes.substr(cut));
      auto late = lines_of(reader.load_new().value());
      std::vector<std::string> seen = early;
      for (auto& l : late)
        if (std::find(seen.begin(), seen.end(), l) == seen.end()) seen.push_back(l);
      EXPECT_EQ(seen, lines_of(c.all));
    }
  }
}

// A writer that died inside its write left a final batch cut short: it was
// never reported written, and the next append to the file cuts it off
// before writing, so nothing it adds can make that batch whole.
TEST_F(FileJournalTest, TheNextAppendDropsAFinalBatchCutShort) {
  ASSERT_OK(journal.append({fact("d", 1)}));
  const std::string kept = read(path("d"));
  FileJournal scratch(dir.file("scratch"));
  stdfs::create_directories(dir.file("scratch"));
  ASSERT_OK(scratch.append({fact("d", 2), fact("d", 3), fact("d", 4)}));
  const std::string batch = read(dir.file("scratch/d.jsonl"));
  const std::size_t second_line = batch.find('\n') + 1;
  for (std::size_t cut : {second_line, second_line + 7, batch.size() - 2}) {
    SCOPED_TRACE(cut);
    write(path("d"), kept + batch.substr(0, cut));
    EXPECT_EQ(lines_of(journal.load().value()), lines_of({fact("d", 1)}));
    ASSERT_OK(journal.append({fact("d", 2, "again"), fact("d", 3, "again")}));
    EXPECT_EQ(lines_of(journal.load().value()), lines_of({fact("d", 1), fact("d", 2, "again"), fact("d", 3, "again")}));
    EXPECT_EQ(read(path("d")).substr(0, kept.size() + 2), kept + "\t{");
  }
}

// Removing a batch's last fact leaves the lines before it a whole batch.
TEST_F(FileJournalTest, RemovingABatchsLastFactKeepsTheRestReadable) {
  ASSERT_OK(journal.append({fact("d", 1), fact("d", 2), fact("d", 3)}));
  EXPECT_EQ(journal.remove({fact("d", 3)}).value().removed, 1u);
  EXPECT_EQ(lines_of(journal.load().value()), lines_of({fact("d", 1), fact("d", 2)}));
  EXPECT_EQ(journal.remove({fact("d", 2)}).value().removed, 1u);
  EXPECT_EQ(lines_of(journal.load().value()), lines_of({fact("d", 1)}));
  EXPECT_EQ(read(path("d")), write_fact(fact("d", 1)) + "\n");
}

// Facts of several device files are one operation: when a later file
// fails, the ones written before are cut back, and nothing stays.
TEST_F(FileJournalTest, AnAppendFailingInOneFileLeavesNoneWritten) {
  ASSERT_OK(journal.append({fact("a", 1), fact("z", 1)}));
  const std::string a_before = read(path("a"));
  stdfs::create_directories(path("m"));  // no file can be written there
  for (auto append : {&FileJournal::append, &FileJournal::append_taken_back}) {
    auto r = (journal.*append)({fact("a", 2), fact("a", 3), fact("m", 1), fact("z", 2)});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "journal: " + path("m") + ": Is a directory");
    EXPECT_EQ(read(path("a")), a_before);
    EXPECT_EQ(lines_of(journal.load().value()), lines_of({fact("a", 1), fact("z", 1)}));
  }
  auto r = journal.append_from_peers({fact("a", 2), fact("m", 1)}, "a");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(read(path("a")), a_before);
  // The check for a second writer fails the whole operation too, and only
  // looks at the device named.
  stdfs::remove(path("m"));
  EXPECT_EQ(journal.append_from_peers({fact("a", 1, "late"), fact("m", 1)}, "a").error().message(),
            "journal: another process writes as device a");
  EXPECT_FALSE(stdfs::exists(path("m")));
  ASSERT_OK(journal.append_from_peers({fact("z", 1, "again"), fact("a", 2)}, "a"));
  EXPECT_EQ(lines_of(journal.load().value()),
            lines_of({fact("a", 1), fact("a", 2), fact("z", 1), fact("z", 1, "again")}));
}

// load_new says which files it found cut back below what it had given of
// them; a final batch cut short that went was never given and is no loss.
TEST_F(FileJournalTest, LoadNewTellsOfAFileCutBackBelowWhatItGave) {
  FileJournal writer(dir.str());
  ASSERT_OK(writer.append({fact("d", 1), fact("e", 1)}));
  const std::size_t one = read(path("d")).size();
  ASSERT_OK(writer.append({fact("d", 2), fact("d", 3)}));
  EXPECT_EQ(journal.load_new().value().size(), 4u);
  EXPECT_FALSE(journal.any_cut_back());
  stdfs::resize_file(path("d"), one);
  EXPECT_EQ(lines_of(journal.load_new().value()), lines_of({fact("d", 1)}));
  EXPECT_TRUE(journal.any_cut_back());
  EXPECT_TRUE(journal.cut_back("d"));
  EXPECT_FALSE(journal.cut_back("e"));
  EXPECT_TRUE(journal.load_new().value().empty());
  EXPECT_FALSE(journal.cut_back("d"));
  // Half a batch seen, then cut off by the next append: nothing lost.
  FileJournal scratch(dir.file("scratch"));
  stdfs::create_directories(dir.file("scratch"));
  ASSERT_OK(scratch.append({fact("d", 2, std::string(300, 'x')), fact("d", 3)}));
  const std::string batch = read(dir.file("scratch/d.jsonl"));
  append_raw(path("d"), batch.substr(0, batch.size() - 20));
  EXPECT_TRUE(journal.load_new().value().empty());
  ASSERT_OK(writer.append({fact("d", 4)}));
  EXPECT_EQ(lines_of(journal.load_new().value()), lines_of({fact("d", 1), fact("d", 4)}));
  EXPECT_FALSE(journal.any_cut_back());
}

TEST(MemoryJournal, FailsWhileToldTo) {
  MemoryJournal j;
  j.fail_with(Error::journal("disk full"));
  EXPECT_EQ(j.append({fact("d", 1)}).error().message(), "journal: disk full");
  EXPECT_FALSE(j.load().ok());
  EXPECT_FALSE(j.load_new().ok());
  EXPECT_FALSE(j.remove({fact("d", 1)}).ok());
  j.fail_with(std::nullopt);
  EXPECT_OK(j.append({fact("d", 1)}));
  EXPECT_EQ(j.load_new().value().size(), 1u);
  EXPECT_EQ(j.remove({fact("d", 1)}).value().removed, 1u);
  EXPECT_TRUE(j.load_new().value().empty());
}

TEST(MemoryJournal, AppendsFailOnceTheirAllowanceIsSpent) {
  MemoryJournal j;
  ASSERT_OK(j.append({fact("d", 1)}));
  j.fail_appends_after(2);
  EXPECT_OK(j.append({fact("d", 2), fact("d", 3)}));
  EXPECT_TRUE(j.append({}).ok()) << "an empty append writes nothing and uses nothing up";
  EXPECT_OK(j.append({fact("d", 4)}));
  for (std::uint64_t seq : {5, 6}) {
    auto r = j.append({fact("d", seq), fact("e", seq)});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Journal);
    EXPECT_EQ(r.error().message(), "journal: disk full");
  }
  EXPECT_EQ(j.appends(), 3u);
  // Nothing of a failed append was kept, and loads still answer.
  auto held = j.load();
  ASSERT_OK(held);
  ASSERT_EQ(held->size(), 4u);
  EXPECT_EQ(held->back().seq, 4u);
  j.fail_appends_after(std::nullopt);
  EXPECT_OK(j.append({fact("d", 5)}));
  EXPECT_EQ(j.appends(), 4u);
}

TEST(Fs, AtomicWritesAndReads) {
  TempDir dir;
  std::string p = dir.file("state.json");
  EXPECT_FALSE(fs::read_file_if_exists(p).value().has_value());
  EXPECT_EQ(fs::read_file(p).error().message(), "journal: No such file or directory");
  ASSERT_OK(fs::write_atomic(p, "{\"a\":1}"));
  ASSERT_OK(fs::write_atomic(p, "{}"));
  EXPECT_EQ(fs::read_file(p).value(), "{}");
  EXPECT_EQ(*fs::read_file_if_exists(p).value(), "{}");
  EXPECT_EQ(fs::file_size(p).value(), 2u);
  EXPECT_FALSE(stdfs::exists(p + ".tmp"));
  EXPECT_FALSE(fs::write_atomic(dir.file("no/such/dir.json"), "x").ok());
  EXPECT_FALSE(fs::read_file(dir.str()).ok());  // a folder is no file
}

}  // namespace
}  // namespace orvane
