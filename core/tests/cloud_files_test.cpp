// The files of the cloud folder and of the data folder: fact batches and
// packs, archive and regrouped files, blobs and archive copies (the folder
// stores on real files).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/digest.h"
#include "cloud/archive_files.h"
#include "cloud/batches.h"
#include "cloud/folder_blobs.h"
#include "cloud/folder_copies.h"
#include "cloud/packs.h"
#include "log/cloud_folder.h"
#include "support/facts.h"
#include "support/ok.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using testing::fact;
namespace fsys = std::filesystem;

// Builds the body of a fact file: one written fact to a line, each closed by a line feed.
std::string lines(const std::vector<Fact>& facts) {
  std::string out;
  for (const Fact& f : facts) out += write_fact(f) + "\n";
  return out;
}

// Reads a file byte for byte, binary so that line ends are not translated. A file that can't be
// opened gives an empty string, so a comparison with expected content fails instead of throwing.
std::string slurp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Batches, NamesAndPublishedRows) {
  // Both numbers are padded to twelve digits, so names sort in number order up to that width.
  // Longer numbers are written out whole, as the thirteen-digit ones in the next check.
  EXPECT_EQ(sync::batch_path("d1", 1, 10), "facts/d1/000000000001-000000000010.jsonl");
  EXPECT_EQ(sync::batch_path("d1", 1234567890123, 1234567890124), "facts/d1/1234567890123-1234567890124.jsonl");
  EXPECT_EQ(cloud::Folder::of(sync::batch_path("d1", 1, 10)), cloud::Folder::Facts);
  EXPECT_EQ(sync::device_of("facts/d1/000000000001-000000000009.jsonl"), "d1");
  // An empty device name and no device are different answers: facts/ gives an empty string, while
  // a path under packs gives nothing.
  EXPECT_EQ(sync::device_of("facts/"), "");
  EXPECT_FALSE(sync::device_of("packs/d1/1-1000.jsonl"));
  using R = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  // seq_range looks at the numbers in the file name and checks neither the folder nor their order,
  // so 9-5 is returned as it stands and a leading plus is accepted. The last row is one more than
  // 64 bits can hold and gives nothing.
  struct Case {
    const char* path;
    R range;
  } cases[] = {{"facts/d1/000000000005-000000000009.jsonl", R{{5, 9}}},
               {"facts/d1/9-5.jsonl", R{{9, 5}}},
               {"x/+5-9.jsonl", R{{5, 9}}},
               {"facts/d1/5_9.jsonl", std::nullopt},
               {"facts/d1/-9.jsonl", std::nullopt},
               {"facts/d1/5-9.json", std::nullopt},
               {"facts/d1/5-18446744073709551616.jsonl", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(sync::seq_range(c.path), c.range) << c.path;

  RangeMap published = sync::published_rows(
      {"facts/d1/000000000001-000000000010.jsonl", "facts/d1/000000000011-000000000020.jsonl", "blobs/x"}, {});
  // The blob path adds no device, and the two adjoining ranges 1-10 and 11-20 join into one.
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published["d1"].to_text(), "[[1,20]]");

  RangeMap held;
  held["a"].insert_range(1, 5);
  // A batch is pulled when it names a row not yet held: 1-5 is skipped, 4-6 is fetched for row 6.
  // The reversed range 9-5 is fetched for b, of which nothing is held, and left out for a. Paths
  // under packs are not returned.
  EXPECT_EQ(sync::batches_to_pull({"facts/a/1-5.jsonl", "facts/a/4-6.jsonl", "facts/b/9-5.jsonl", "facts/a/9-5.jsonl",
                                   "packs/a/1-1000.jsonl"},
                                  held),
            (std::vector<std::string>{"facts/a/4-6.jsonl", "facts/b/9-5.jsonl"}));
}

TEST(Batches, TheNextBatchToPushIsTheLeadingRunOfUnpublishedRows) {
  FactLog log;
  // Number 8 is missing on purpose. A batch covers an unbroken run, so the rows after 1-4 must go
  // up as 5-7 and then 9 alone.
  for (std::uint64_t s : {1, 2, 3, 4, 5, 6, 7, 9}) log.apply(fact("a", s, 10 + s, "e", "title"));
  // This name starts with the digit zero and so sorts before "a"; its row must nevertheless wait
  // until those of the device passed in are done.
  log.apply(fact("0ther", 1, 1, "e", "x"));
  std::vector<std::string> names = {sync::batch_path("a", 1, 4)};
  // The names passed in are what counts as published. Each round therefore appends the path it was
  // given; without that the same batch would be offered again.
  auto first = sync::batch_to_push_covered(log, "a", names, {});
  ASSERT_OK(first);
  // Two layers are checked: ASSERT_OK for the call and this one for a batch being there. Having
  // nothing to push is a success with an empty value, as the last check of this test shows.
  ASSERT_TRUE(first.value());
  EXPECT_EQ(first.value()->path, "facts/a/000000000005-000000000007.jsonl");
  EXPECT_EQ(first.value()->rows, 3u);
  EXPECT_EQ(sync::read_batch(first.value()->body).size(), 3u);
  names.push_back(first.value()->path);
  auto second = sync::batch_to_push_covered(log, "a", names, {});
  ASSERT_TRUE(second.value());
  EXPECT_EQ(second.value()->path, "facts/a/000000000009-000000000009.jsonl");
  names.push_back(second.value()->path);
  // Then the other device's rows, under its own name.
  auto third = sync::batch_to_push_covered(log, "a", names, {});
  EXPECT_EQ(third.value()->path, "facts/0ther/000000000001-000000000001.jsonl");
  names.push_back(third.value()->path);
  EXPECT_FALSE(sync::batch_to_push_covered(log, "a", names, {}).value());
}

TEST(Batches, ALongBacklogGoesUpInSeveralFiles) {
  FactLog log;
  // Five rows more than one file may hold, so the second batch must start at kBatchRows + 1 and
  // carry just those five.
  for (std::uint64_t s = 1; s <= sync::kBatchRows + 5; ++s) log.apply(fact("a", s, 10, "e", "n/" + std::to_string(s)));
  auto first = sync::batch_to_push_covered(log, "a", {}, {});
  ASSERT_TRUE(first.value());
  EXPECT_EQ(first.value()->rows, sync::kBatchRows);
  auto second = sync::batch_to_push_covered(log, "a", {first.value()->path}, {});
  EXPECT_EQ(second.value()->path, sync::batch_path("a", sync::kBatchRows + 1, sync::kBatchRows + 5));

  // Big rows: the file ends with the row that reaches the byte bound.
  FactLog big;
  // One mebibyte of text for each row. Eight rows hold 8,388,608 bytes of text, and the cut comes
  // after the eighth, long before the bound on rows matters.
  const std::string text(1 << 20, 'x');
  for (std::uint64_t s = 1; s <= 20; ++s) big.apply(fact("a", s, 10, "e", "n/" + std::to_string(s), json::Value(text)));
  auto cut = sync::batch_to_push_covered(big, "a", {}, {});
  ASSERT_TRUE(cut.value());
  EXPECT_EQ(cut.value()->rows, 8u);
  EXPECT_EQ(cut.value()->path, sync::batch_path("a", 1, 8));
  // The body must read back to the same number of rows as the batch reports, so the cut falls
  // between lines and not inside one.
  EXPECT_EQ(sync::read_batch(cut.value()->body).size(), 8u);
}

TEST(Packs, NamesBlocksAndBodies) {
  // A pack holds a block of 1000 numbers that starts one past a multiple of 1000, so the block of
  // 1001 ends at 2000.
  EXPECT_EQ(packs::path("d1", 1001), "packs/d1/000000001001-000000002000.jsonl");
  using R = std::optional<std::tuple<std::string, std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(packs::range_of("packs/d1/000000000001-000000001000.jsonl"), (R{{"d1", 1, 1000}}));
  EXPECT_EQ(packs::range_of("packs/d1/1001-2000.jsonl"), (R{{"d1", 1001, 2000}}));
  // Refused in turn: a start off the grid, a block one short, an empty device, a device with a
  // slash, a block that runs past 4503599627370496, where the numbers made by again_number begin,
  // and a path in another folder.
  for (const char* bad : {"packs/d1/2-1001.jsonl", "packs/d1/1-999.jsonl", "packs//1-1000.jsonl", "packs/a/b/1-1000.jsonl",
                          "packs/d/4503599627370001-4503599627371000.jsonl", "facts/d1/1-1000.jsonl"})
    EXPECT_FALSE(packs::range_of(bad)) << bad;
  // Returns the first numbers of the blocks that the given range fills completely. 1 to 2500 fills
  // the blocks of 1 and 1001 but not that of 2001; 2 to 3000 lacks row 1 and so loses the first
  // block.
  auto aligned = [](std::uint64_t s, std::uint64_t e) {
    RangeSet r;
    r.insert_range(s, e);
    return packs::aligned_in(r);
  };
  EXPECT_EQ(aligned(1, 2500), (std::vector<std::uint64_t>{1, 1001}));
  EXPECT_EQ(aligned(2, 3000), (std::vector<std::uint64_t>{1001, 2001}));
  EXPECT_TRUE(aligned(1, 999).empty());

  std::vector<Fact> block;
  // The facts are handed over in falling order on purpose: build has to sort them, and the read
  // below must end with number 1000.
  for (std::uint64_t s = 1000; s >= 1; --s) block.push_back(fact("d1", s, 1, "e", "a"));
  auto body = packs::build(block);
  ASSERT_TRUE(body);
  auto read = packs::read(packs::path("d1", 1), *body);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->back().seq, 1000u);
  std::string spaced = *body;
  // Puts an empty line and one of blanks after the first row; read must skip both.
  spaced.insert(spaced.find('\n') + 1, "\n  \n");
  EXPECT_TRUE(packs::read(packs::path("d1", 1), spaced));

  std::vector<Fact> holed = block;
  holed[0] = fact("d1", 2, 1, "e", "a");  // 1000 gone, 2 twice
  EXPECT_FALSE(packs::build(holed));
  std::vector<Fact> shifted;
  // A thousand unbroken rows, yet from 2 to 1001, so they fit no block. Count and order alone do
  // not make a pack.
  for (std::uint64_t s = 2; s <= 1001; ++s) shifted.push_back(fact("d1", s, 1, "e", "a"));
  EXPECT_FALSE(packs::build(shifted));
  // Drops the first line, which leaves 999 rows under a name that promises 1000.
  std::string short_body = body->substr(body->find('\n') + 1);
  EXPECT_FALSE(packs::read(packs::path("d1", 1), short_body));
  std::string other = *body;
  // Row 1 is replaced by one with the same number from d2. The device of each row has to match the
  // path, not just its number.
  other.replace(0, other.find('\n'), write_fact(fact("d2", 1, 1, "e", "a")));
  EXPECT_FALSE(packs::read(packs::path("d1", 1), other));
  auto l1 = body->find('\n');
  auto l2 = body->find('\n', l1 + 1);
  // Swaps the first two lines, each taken with its line feed. The rows are complete but out of
  // order, and read refuses them: sorting is done by build, not by read.
  std::string swapped = body->substr(l1 + 1, l2 - l1) + body->substr(0, l1 + 1) + body->substr(l2 + 1);
  EXPECT_FALSE(packs::read(packs::path("d1", 1), swapped));
}

TEST(ArchiveFiles, HashesNamesAndMarkers) {
  EXPECT_EQ(archive::content_hash(""), "e3b0c44298fc1c149afbf4c8996fb924");
  const std::string text = "x\n";
  const std::string h = archive::content_hash(text);
  // The check is about the file name alone, so the same name passes with a folder in front and
  // without one.
  EXPECT_TRUE(archive::named_after_its_content("archive/T/" + h + ".jsonl", text));
  EXPECT_TRUE(archive::named_after_its_content(h + ".jsonl", text));
  for (std::string bad : {"archive/T/" + h + ".json", "archive/T/" + h + ".jsonl ", "archive/T/x" + h + ".jsonl"})
    EXPECT_FALSE(archive::named_after_its_content(bad, text)) << bad;
  std::string upper = h;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A hash made of digits alone would have no upper-case form to test, so the check is skipped in
  // that case.
  if (upper != h) {
    EXPECT_FALSE(archive::named_after_its_content(upper + ".jsonl", text));
  }

  // The number stays in the range from 2^52 up to, but not including, 2^53. Values below 2^53 are
  // still exact in a double.
  for (std::uint64_t s = 1; s < 50; ++s) {
    std::uint64_t n = archive::again_number(fact("d", s, static_cast<std::int64_t>(s), "e", "a"));
    EXPECT_GE(n, 4503599627370496u);
    EXPECT_LT(n, 9007199254740992u);
  }
  Fact row = fact("d", 3, 1, "e", "a", json::Value{{"b", 1}, {"a", 2}});
  // The copy differs from the row in its number alone. again_number must leave that out, so that a
  // row written anew under another number is still recognised.
  Fact moved = row;
  moved.seq = 99;
  EXPECT_EQ(archive::again_number(row), archive::again_number(moved));
  RangeMap saw;
  saw["d"].insert(archive::again_number(row));
  // The set holds the number derived from the content, not 3 or 99, and so the moved row is found
  // in it. The lookup goes by device: nothing is held for x.
  EXPECT_TRUE(archive::saw_row(saw, moved));
  EXPECT_FALSE(archive::saw_row(saw, fact("x", 1, 1, "e", "a")));
  EXPECT_EQ(archive::row_hash(row), archive::content_hash(write_fact(row)));

  // The value true and an object with a saw key count as archived, even if saw is null. An
  // explicit back of false overrules it, and a string or an object without saw does not count.
  struct Marker {
    const char* value;
    bool says;
  } markers[] = {{"true", true}, {"false", false}, {"null", false}, {"\"yes\"", false}, {R"({"saw":{}})", true},
                 {R"({"saw":null})", true}, {R"({"saw":{},"back":false})", false}, {R"({"other":1})", false}};
  for (const auto& m : markers) EXPECT_EQ(archive::says_archived(json::parse(m.value).value()), m.says) << m.value;
  // says_archived accepts this same value, but there is no set of seen rows to take from it.
  // Callers have to handle archived without a set.
  EXPECT_FALSE(archive::auto_saw(json::parse(R"({"saw":null})").value()));
  EXPECT_EQ(archive::auto_saw(json::parse(R"({"saw":{"d":[[1,3]]}})").value())->at("d").to_text(), "[[1,3]]");
  EXPECT_TRUE(archive::in_summary("tag/x"));
  EXPECT_TRUE(archive::in_summary("triage_reason_code"));
  EXPECT_FALSE(archive::in_summary("description"));
}

TEST(ArchiveFiles, JobFileAndCatalogEntry) {
  // The rows belong to the ticket and to a comment, c1, from two devices, and are not in order.
  // Together they show where each part of the catalog entry below comes from.
  std::vector<Fact> rows = {fact("d2", 1, 30, "c1", "text"), fact("d1", 2, 20, "T-1", "archived", true),
                            fact("d1", 1, 10, "T-1", "title", "t")};
  json::Value summary = archive::summary_of({rows[2]});
  EXPECT_EQ(json::write(summary), R"({"names":["d1",""],"rows":[["title","t",10,0,1,1,null,null]]})");
  auto job = archive::archive_job("T-1", rows, summary);
  EXPECT_EQ(job.path, "archive/T-1/" + job.hash + ".jsonl");
  EXPECT_TRUE(archive::named_after_its_content(job.path, job.text));
  // The first line is a header that carries the summary. It is part of the hashed text, so another
  // summary would give the file another name.
  EXPECT_EQ(job.text.substr(0, job.text.find('\n')),
            R"({"archive":1,"summary":{"names":["d1",""],"rows":[["title","t",10,0,1,1,null,null]]},"ticket":"T-1"})");
  // Worked from the three rows: late is the highest time, 30; rows lists the numbers of each
  // device; archivings holds number 2 of d1, the row that sets archived; comments names c1.
  EXPECT_EQ(json::write(job.catalog_value()),
            R"({"archivings":{"d1":[[2,2]]},"comments":["c1"],"late":30,"rows":{"d1":[[1,2]],"d2":[[1,1]]},"summary":)" +
                json::write(summary) + "}");
  // Another device archiving the same rows builds the same file.
  std::vector<Fact> reordered = {rows[1], rows[0], rows[2]};
  EXPECT_EQ(archive::archive_job("T-1", reordered, summary).path, job.path);
  EXPECT_EQ(archive::ticket_of_file(job.text), "T-1");
  auto read = archive::read_archive_file(job.path, job.text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 3u);  // the header is no row
  // One added line feed changes the hash, so the text no longer fits its path and is refused
  // before its rows matter.
  EXPECT_FALSE(archive::read_archive_file(job.path, job.text + "\n"));
}

TEST(ArchiveFiles, RegroupedFiles) {
  std::vector<Fact> a = {fact("d", 1, 1, "e", "a"), fact("d", 2, 2, "e", "b"), fact("d", 3, 3, "e", "c")};
  auto batch = archive::read_old_file("facts/d/1-3.jsonl", lines(a));
  ASSERT_TRUE(batch);
  RangeMap drop;
  // Row 2 is left out of the regrouped file. The header still names it under covers, 1 to 3, while
  // rows lists 1 and 3, so a reader can tell a row dropped on purpose from one that was lost.
  drop["d"].insert(2);
  auto built = archive::build_regroup({*batch}, drop);
  EXPECT_EQ(built.text.substr(0, built.text.find('\n')),
            R"({"covers":{"d":[[1,3]]},"regrouped":1,"replaces":["facts/d/1-3.jsonl"],"rows":{"d":[[1,1],[3,3]]}})");
  auto back = archive::read_regrouped(built.path, built.text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->info, built.info);
  EXPECT_EQ(back->facts.size(), 2u);
  // One more final line feed: another content, so the name no longer fits.
  EXPECT_FALSE(archive::read_regrouped(built.path, built.text + "\n"));
  // Gives each text the path that its own hash demands, so a refusal below comes from the header
  // or the rows and not from a wrong name.
  auto named = [](std::string text) { return std::make_pair(archive::regrouped_path(archive::content_hash(text)), text); };
  struct Case {
    std::string text;
    // Both regrouped and rows are required, and the rows found must match those listed. An empty
    // list for a device is fine; a fact the header does not list, or a line that is no fact,
    // refuses the whole file.
    bool reads;
  } cases[] = {
      {R"({"covers":{},"rows":{}})" "\n", false},
      {R"({"covers":{},"regrouped":1})" "\n", false},
      {R"({"covers":{},"regrouped":1,"rows":{"x":[]}})" "\n", true},
      {R"({"covers":{},"regrouped":1,"rows":{}})" "\n" + write_fact(a[0]) + "\n", false},
      {R"({"covers":{},"regrouped":1,"rows":{"d":[[1,1]]}})" "\nnot a fact\n" + write_fact(a[0]) + "\n", false},
  };
  for (const auto& c : cases) {
    auto [path, text] = named(c.text);
    EXPECT_EQ(archive::read_regrouped(path, text).has_value(), c.reads) << c.text;
  }
  // The replaces key may be missing and then reads as an empty list.
  EXPECT_TRUE(archive::regroup_header(R"({"covers":{},"regrouped":1,"rows":{}})")->replaces.empty());
  // A regrouped file reads as an old file too, keeping its line bytes.
  auto again = archive::read_old_file(built.path, built.text);
  ASSERT_TRUE(again);
  // Rows are kept under device and number as the text of their line, without its line feed.
  EXPECT_EQ(again->rows.at({"d", 3}), write_fact(a[2]));
}

TEST(ArchiveFiles, OldFilesAndWhatMayBeSwept) {
  std::vector<Fact> gap = {fact("d", 1, 1, "e", "a"), fact("d", 3, 3, "e", "c")};
  // The two checks differ on a hole: with row 2 missing the batch still counts as whole, but it
  // does not have every number.
  EXPECT_TRUE(archive::batch_is_whole("facts/d/1-3.jsonl", gap));
  EXPECT_FALSE(archive::batch_has_every_number("facts/d/1-3.jsonl", gap));
  // A reversed range names no number, so none can be missing and an empty batch passes.
  EXPECT_TRUE(archive::batch_has_every_number("facts/d/3-1.jsonl", {}));
  EXPECT_FALSE(archive::batch_is_whole("facts/d/1-3.jsonl", {}));
  EXPECT_TRUE(archive::batch_is_whole("packs/d/1-3.jsonl", gap));
  std::vector<Fact> foreign = gap;
  // A batch may hold rows of the device in its path alone; one row from x refuses the file.
  foreign.push_back(fact("x", 2, 2, "e", "b"));
  EXPECT_FALSE(archive::read_old_file("facts/d/1-3.jsonl", lines(foreign)));
  std::vector<Fact> clash = gap;
  // Two different rows under one number refuse the file, since neither can be preferred. The same
  // row twice, as tried next, does no harm.
  clash.push_back(fact("d", 1, 1, "e", "other"));
  EXPECT_FALSE(archive::read_old_file("facts/d/1-3.jsonl", lines(clash)));
  std::vector<Fact> same = gap;
  same.push_back(gap[0]);
  EXPECT_TRUE(archive::read_old_file("facts/d/1-3.jsonl", lines(same)));

  // Row 2 of the gap lives in an archive: the batch may go only with it.
  auto holed = *archive::read_old_file("facts/d/1-3.jsonl", lines(gap));
  // The archived row is passed in twice, as a fact here and as a number in archived_rows. Without
  // them row 2 is unaccounted for and the batch must stay; with them it may be swept.
  std::map<archive::RowKey, Fact> archived = {{{"d", 2}, fact("d", 2, 2, "e", "b")}};
  RangeMap archived_rows;
  archived_rows["d"].insert(2);
  EXPECT_TRUE(archive::sweepable({holed}, {}, {}).empty());
  EXPECT_EQ(archive::sweepable({holed}, archived_rows, archived).size(), 1u);
  // A huge named range is answered from the rows, not walked number by number.
  auto wide = *archive::read_old_file("facts/d/1-4000000000000.jsonl",
                                      lines({fact("d", 1, 1, "e", "a"), fact("d", 4000000000000, 3, "e", "c")}));
  EXPECT_TRUE(archive::sweepable({wide}, {}, {}).empty());
  // A later file must agree with the rows accepted before it.
  auto first = *archive::read_old_file("facts/d/1-1.jsonl", lines({gap[0]}));
  // This file is altered by hand below so that it holds row 1 of d with other content than the
  // file before it, and claims no covers of its own.
  auto differs = *archive::read_old_file("facts/e/1-1.jsonl", lines({fact("e", 1, 1, "e", "a")}));
  differs.rows.begin()->second = write_fact(fact("d", 1, 1, "e", "z"));
  differs.rows = {{{"d", 1}, write_fact(fact("d", 1, 1, "e", "z"))}};
  differs.covers.clear();
  // The conflicting file is passed first, yet the one under facts/d is accepted and the other is
  // held back.
  auto swept = archive::sweepable({differs, first}, {}, {});
  ASSERT_EQ(swept.size(), 1u);
  EXPECT_EQ(swept[0].path, "facts/d/1-1.jsonl");
}

TEST(Blobs, MemoryBlobsShareTheirHeldMapAndQueue) {
  MemoryBlobs store;
  // A copy shares its contents with the original. One side stands for the code that stores blobs,
  // the other for the host that loads them and collects what is new.
  MemoryBlobs host = store;
  ASSERT_OK(store.put("h", "one"));
  ASSERT_OK(store.put("h", "two"));
  // A blob loaded by the host is held but not queued, so the drain below returns h without k. The
  // second put under h changed nothing, and draining empties the queue.
  host.load("k", "loaded");
  auto drained = host.drain_new();
  EXPECT_EQ(drained, (std::vector<std::pair<std::string, std::string>>{{"h", "one"}}));
  EXPECT_TRUE(host.drain_new().empty());
  EXPECT_EQ(store.read("h").value(), "one");
  EXPECT_EQ(store.read("k").value(), "loaded");
  EXPECT_FALSE(store.read("z").value());

  const std::string bytes = "avatar";
  const std::string h = blobs::content_hash(bytes);
  EXPECT_TRUE(blobs::is_reference(h));
  std::string upper = h;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A reference is 64 hexadecimal digits in lower case. The four samples fail by case, by letter,
  // by length and by being an address.
  for (const std::string& not_ref : {upper, std::string(64, 'g'), std::string(40, 'a'), std::string("https://x/a.png")})
    EXPECT_FALSE(blobs::is_reference(not_ref)) << not_ref;
  auto wrong = blobs::put_checked(store, h, "other");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message(), "sync: blob " + h + ": content does not match its hash");
  // The refusal must come before anything is stored, otherwise wrong bytes would be held under a
  // good name.
  EXPECT_FALSE(store.read(h).value());
  EXPECT_FALSE(blobs::put_checked(store, upper, bytes).ok());
  ASSERT_OK(blobs::put_checked(store, h, bytes));
}

TEST(Blobs, FolderBlobsOnRealFiles) {
  TempDir dir;
  FolderBlobs blobs(dir.str());
  // The length is given because the first byte is zero, which would otherwise end the string at
  // once.
  const std::string bytes("\x00\x01 bytes", 8);
  const std::string h = blobs::content_hash(bytes);
  // The samples are 63 digits, 64 characters with a g among them, and a path leading out of the
  // folder that is also 64 long, so that a check of the length alone would let it through.
  for (std::string bad : {h.substr(1), h.substr(1) + "g", std::string("../") + h.substr(3)}) {
    auto r = blobs.put(bad, bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "journal: invalid hash: " + bad);
    EXPECT_FALSE(blobs.read(bad).ok());
  }
  EXPECT_TRUE(fsys::is_empty(dir.str()));
  EXPECT_FALSE(blobs.read(h).value());
  ASSERT_OK(blobs.put(h, bytes));
  EXPECT_EQ(slurp(dir.file(h)), bytes);
  // The put succeeds without writing: the file in place already matches its name, and other bytes
  // must not replace it.
  ASSERT_OK(blobs.put(h, "other bytes"));
  EXPECT_EQ(blobs.read(h).value(), bytes);
  // A damaged file is written again; no temporary file is left behind.
  { std::ofstream(dir.file(h), std::ios::binary | std::ios::trunc) << "torn"; }
  ASSERT_OK(blobs.put(h, bytes));
  EXPECT_EQ(slurp(dir.file(h)), bytes);
  std::size_t files = 0;
  for (const auto& e : fsys::directory_iterator(dir.str())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
  std::string upper = h;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The folder takes an upper-case hash and files it under that spelling, unlike is_reference,
  // which refuses it.
  ASSERT_OK(blobs.put(upper, bytes));
  EXPECT_TRUE(fsys::exists(dir.file(upper)));
}

TEST(Copies, SplitPaths) {
  // Thirty-two digits in both cases. The rows below change one thing at a time; a ticket name may
  // be 128 characters long and may not hold a dot, which also keeps .. out of the path.
  const std::string hash = "0123456789abcdefABCDEF0123456789";
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {{"archive/T-1/" + hash + ".jsonl", true},
               {"archive/" + std::string(128, 'a') + "/" + hash + ".jsonl", true},
               {"archive/" + std::string(129, 'a') + "/" + hash + ".jsonl", false},
               {"archive/T.1/" + hash + ".jsonl", false},
               {"archive/T 1/" + hash + ".jsonl", false},
               {"archive/../x/" + hash + ".jsonl", false},
               {"archive//" + hash + ".jsonl", false},
               {"archive/T/" + hash.substr(1) + ".jsonl", false},
               {"archive/T/" + hash + "0.jsonl", false},
               {"archive/T/" + hash.substr(1) + "g.jsonl", false},
               {"archive/T/" + hash + ".json", false},
               {"archive/T/x/" + hash + ".jsonl", false},
               {"blobs/T/" + hash + ".jsonl", false}};
  for (const auto& c : cases) EXPECT_EQ(copies::split_path(c.path).has_value(), c.ok) << c.path;
  EXPECT_EQ(copies::split_path("archive/T-1/" + hash + ".jsonl")->first, "T-1");
}

TEST(Copies, MemoryCopies) {
  MemoryCopies plain;
  ASSERT_OK(plain.put("p", "t"));
  EXPECT_EQ(plain.read("p").value().text, "t");
  EXPECT_EQ(plain.state("p"), CopyState::Kept);
  // A missing copy is a successful read of kind Missing, not an error.
  EXPECT_EQ(plain.read("q").value().kind, CopyRead::Kind::Missing);

  // With a host behind it, a put is merely a request: the copy is Pending until the host confirms
  // it. Two puts of the same text are queued once.
  MemoryCopies host = MemoryCopies::host_backed();
  MemoryCopies store = host;
  ASSERT_OK(store.put("p", "t"));
  ASSERT_OK(store.put("p", "t"));
  EXPECT_EQ(store.state("p"), CopyState::Pending);
  EXPECT_EQ(host.drain_new().size(), 1u);
  // The first list names the copies the host has written, the second those that failed. After
  // success the text is no longer held here and a read answers OnHost; after failure the copy is
  // Absent again.
  host.confirm({"p"}, {});
  EXPECT_EQ(store.state("p"), CopyState::Kept);
  EXPECT_EQ(store.read("p").value().kind, CopyRead::Kind::OnHost);
  ASSERT_OK(store.put("p", "t"));
  EXPECT_TRUE(host.drain_new().empty());
  ASSERT_OK(store.put("f", "t"));
  host.confirm({}, {"f"});
  EXPECT_EQ(store.state("f"), CopyState::Absent);
  // The host reports that it has no such file. Loading a text later replaces that answer, and the
  // copy counts as Kept.
  host.load("m", std::nullopt);
  EXPECT_EQ(store.read("m").value().kind, CopyRead::Kind::Missing);
  EXPECT_EQ(store.state("m"), CopyState::Absent);
  host.load("m", std::string("x"));
  EXPECT_EQ(store.read("m").value().text, "x");
  EXPECT_EQ(store.state("m"), CopyState::Kept);
}

TEST(Copies, FolderCopiesOnRealFilesAndTheHashCheck) {
  TempDir root;
  const std::string folder = root.file("archive");
  fsys::create_directories(folder);
  FolderCopies copies(folder);
  auto job = archive::archive_job("T-1", {fact("d", 1, 1, "T-1", "title", "t")}, archive::summary_of({}));
  EXPECT_EQ(copies.state(job.path), CopyState::Absent);
  EXPECT_EQ(copies.read(job.path).value().kind, CopyRead::Kind::Missing);
  // Only a copy that hashes to its name is kept, and only such is given back.
  EXPECT_FALSE(copies::keep(copies, job.path, job.text + "x"));
  EXPECT_TRUE(fsys::is_empty(folder));
  EXPECT_TRUE(copies::keep(copies, job.path, job.text));
  const std::string file = folder + "/T-1/" + job.hash + ".jsonl";
  EXPECT_EQ(slurp(file), job.text);
  // Ties the name to its rule: the first 32 digits of the SHA-256 of the bytes on disk.
  EXPECT_EQ(digest::sha256_hex(slurp(file)).substr(0, 32), job.hash);
  EXPECT_EQ(copies.state(job.path), CopyState::Kept);
  // Reported as done, but the good copy stays as it was.
  ASSERT_OK(copies.put(job.path, "replaced?"));
  EXPECT_EQ(copies::kept(copies, job.path), job.text);
  { std::ofstream(file, std::ios::trunc) << "damaged"; }
  EXPECT_FALSE(copies::kept(copies, job.path));
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << "\xff"; }
  // Bytes that are not UTF-8 give an error, whereas damaged but readable text is read and then
  // turned down by the hash check in kept.
  EXPECT_EQ(copies.read(job.path).error().message(), "journal: stream did not contain valid UTF-8");

  auto bad = copies.put("archive/../x/" + job.hash + ".jsonl", job.text);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "journal: not an archive file: archive/../x/" + job.hash + ".jsonl");
  // Asking for the state of a malformed path gives Absent; put is the call that reports it as an
  // error.
  EXPECT_EQ(copies.state("archive/x"), CopyState::Absent);
  EXPECT_FALSE(fsys::exists(root.file("x")));
}

// A copy torn or changed on its disk, or loaded so from a host, gives way to
// the good text (the cloud's); a good copy never gives way to a bad text,
// nor a bad one to another bad one.
TEST(Copies, ADamagedCopyIsWrittenAgainWithTheGoodText) {
  auto job = archive::archive_job("T-1", {fact("d", 1, 1, "T-1", "title", "t")}, archive::summary_of({}));
  TempDir root;
  const std::string folder = root.file("archive");
  fsys::create_directories(folder);
  FolderCopies copies(folder);
  const std::string file = folder + "/T-1/" + job.hash + ".jsonl";
  // The ticket's folder is made by hand because the damaged file is written into it before the
  // first put.
  fsys::create_directories(folder + "/T-1");
  // Three kinds of damage: another text, the first half of the right one, and an empty file, which
  // must not be taken for a missing or a good copy.
  for (const std::string& damage : {std::string("damaged"), job.text.substr(0, job.text.size() / 2), std::string()}) {
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << damage; }
    // The put of a bad text succeeds but leaves the damaged file untouched; the good text on the
    // next lines then replaces it.
    ASSERT_OK(copies.put(job.path, job.text + "x"));
    EXPECT_EQ(slurp(file), damage);
    EXPECT_TRUE(copies::keep(copies, job.path, job.text));
    EXPECT_EQ(slurp(file), job.text);
    EXPECT_EQ(copies::kept(copies, job.path), job.text);
  }
  std::size_t files = 0;
  for (const auto& e : fsys::directory_iterator(folder + "/T-1")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);

  MemoryCopies plain;
  ASSERT_OK(plain.put(job.path, "damaged"));
  ASSERT_OK(plain.put(job.path, "also damaged"));
  EXPECT_EQ(plain.read(job.path).value().text, "damaged");
  EXPECT_TRUE(copies::keep(plain, job.path, job.text));
  EXPECT_EQ(copies::kept(plain, job.path), job.text);

  MemoryCopies host = MemoryCopies::host_backed();
  MemoryCopies store = host;
  host.load(job.path, std::string("damaged"));
  // The loaded text is held but fails the hash, so kept gives nothing. The good text then has to
  // go back through the queue and be confirmed, since the host still has the damaged file.
  EXPECT_FALSE(copies::kept(store, job.path));
  EXPECT_TRUE(copies::keep(store, job.path, job.text));
  EXPECT_EQ(store.state(job.path), CopyState::Pending);
  EXPECT_EQ(host.drain_new(), (std::vector<std::pair<std::string, std::string>>{{job.path, job.text}}));
  host.confirm({job.path}, {});
  EXPECT_EQ(store.state(job.path), CopyState::Kept);
}

TEST(Blobs, AHeldBlobLoadedDamagedGivesWayToWholeBytes) {
  MemoryBlobs host;
  MemoryBlobs store = host;
  const std::string bytes = "avatar";
  const std::string h = blobs::content_hash(bytes);
  host.load(h, "torn");
  ASSERT_OK(store.put(h, "also torn"));
  EXPECT_EQ(store.read(h).value(), "torn");
  ASSERT_OK(blobs::put_checked(store, h, bytes));
  EXPECT_EQ(store.read(h).value(), bytes);
  // Just the whole bytes reach the host: neither the loaded torn blob nor the refused torn put was
  // queued.
  EXPECT_EQ(host.drain_new(), (std::vector<std::pair<std::string, std::string>>{{h, bytes}}));
}

}  // namespace
}  // namespace orvane
