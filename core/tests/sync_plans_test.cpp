// The sync engine's planning over its memory and a store: the pull queue
// and plan, refused packs, downloads, the push totals, the blob plan, the
// sweep and the archive reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cloud/archive_files.h"
#include "cloud/batches.h"
#include "cloud/blobs.h"
#include "cloud/dropbox.h"
#include "cloud/packs.h"
#include "log/cloud_folder.h"
#include "store/cloud/archiving.h"
#include "support/facts.h"
#include "support/ok.h"
#include "support/test_store.h"
#include "sync/plans.h"
#include "store/cloud/keepers.h"

namespace orvane::testing {
namespace {

using sync::Memory;
using sync::Step;
using Names = std::vector<std::string>;

// Builds names with the engine's own path builder, so the expected names follow its number
// padding; that is why 801 sorts before 1000 in the queue checks below.
std::string batch(const std::string& dev, std::uint64_t first, std::uint64_t last) {
  return sync::batch_path(dev, first, last);
}

// The engine's memory over Dropbox, with names listed as a listing finds them.
struct Engine {
  // The Dropbox client lives inside the Engine and m.api points at it, so m must not outlive the
  // Engine, and a copied Engine still points at the client of the one it was copied from.
  cloud::Dropbox api{cloud::DropboxSettings{}};
  Memory m;
  Engine() {
    m.api = &api;
    m.state.device = "dev-a";
    m.state.cloud = "Dropbox";
  }
  // Enters a name the way a listing would: every name gets a Known entry in state.remote, and
  // names in the facts folder also join pass.listed_batches. That list keeps the call order, which
  // the limit of 200 own batches depends on.
  void list(const std::string& name, bool unlisted = false) {
    m.state.remote[name] = Known{"id:" + name, "rev", "", unlisted};
    if (cloud::Folder::of(name) == cloud::Folder::Facts) m.pass.listed_batches.push_back(name);
  }
};

// Folds one row for each sequence number in first..last, both ends included, each under its own
// key "n/<number>". The planners then see exactly these numbers as held for the device.
void hold(Store& s, const std::string& dev, std::uint64_t first, std::uint64_t last) {
  for (std::uint64_t n = first; n <= last; ++n) fold(s, dev, n, 1000, "e-" + dev, "n/" + std::to_string(n), 1);
}

// A retry entry alone can bring back a batch file but not a pack or a regrouped file: neither of
// the two entries below is listed, and neither reaches the queue.
TEST(PullQueue, NothingListedNothingToPull) {
  TestStore s;
  Engine e;
  e.m.state.retry["packs/d2/000000000001-000000001000.jsonl"] = {};
  e.m.state.retry["regrouped/0123.jsonl"] = {};
  EXPECT_TRUE(sync::pull_queue(e.m, *s).empty());
  sync::plan_pull(e.m, *s, {});
  EXPECT_EQ(e.m.pass.counts.pull_facts_total, 0u);
  EXPECT_EQ(e.m.pass.counts.pull_batches_total, 0u);

  // Failed batch files come back; fetched and backed-off ones do not.
  e.m.state.retry[batch("d2", 1, 2)] = {};
  e.m.state.retry[batch("d2", 3, 4)] = {};
  e.m.state.retry[batch("d2", 5, 6)] = {};
  e.m.pass.fetched.insert(batch("d2", 3, 4));
  // This name is in retry as well, but its short read still has a wait of 2, and that holds it
  // back.
  e.m.state.read_short[batch("d2", 5, 6)] = ShortRead{"", 2, 2};
  EXPECT_EQ(sync::pull_queue(e.m, *s), Names{batch("d2", 1, 2)});
}

// For the store's own device, holding the rows is not enough to skip a listed batch: its numbers
// must also be in the vouched set. One queue takes at most 200 such batches.
TEST(PullQueue, OwnBatchesNotVouchedForAtMost200) {
  TestStore s("dev-a");
  Engine e;
  // Listed from 1000 down to 751, so list order and name order disagree. The first 200 listed are
  // 1000 down to 801, and sorting them by name puts 801 in front; taking the first 200 by name
  // would have started at 751.
  for (std::uint64_t i = 0; i < 250; ++i) e.list(batch("dev-a", 1000 - i, 1000 - i));
  e.list("facts/dev-a/9-5.jsonl");
  hold(*s, "dev-a", 1, 1000);  // held: only the vouching brings them in
  auto q = sync::pull_queue(e.m, *s);
  ASSERT_EQ(q.size(), 200u);
  EXPECT_EQ(q.front(), batch("dev-a", 801, 801));  // the first 200 listed, by name
  EXPECT_EQ(q.back(), batch("dev-a", 1000, 1000));

  Engine v;
  v.list(batch("dev-a", 1, 3));
  v.list(batch("dev-a", 4, 6));
  v.list("facts/dev-a/9-5.jsonl");
  // Without a vouched set even the name whose range runs backwards, 9-5, is queued. Once a set
  // exists, as below, it no longer is.
  EXPECT_EQ(sync::pull_queue(v.m, *s).size(), 3u);  // no vouched set: all, reversed too
  v.m.state.vouched = RangeSet{};
  // Numbers 1..5 cover the batch 1-3 completely but leave 6 of the batch 4-6 outside, so that
  // whole file is queued again.
  v.m.state.vouched->insert_range(1, 5);
  EXPECT_EQ(sync::pull_queue(v.m, *s), Names{batch("dev-a", 4, 6)});
}

// With at least 1000 rows missing, a listed pack stands in for the batches whose missing rows it
// holds. The pack here covers d2's rows 1..1000, and the listed batches reach 1100.
TEST(PullQueue, PacksForADeviceFarBehind) {
  TestStore s("dev-a");
  Engine e;
  const std::string pack = packs::path("d2", 1);
  for (const auto& [first, last] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {1, 500}, {501, 989}, {990, 1010}, {1011, 1100}})
    e.list(batch("d2", first, last));
  e.list(pack);
  e.m.state.retry[batch("d2", 501, 989)] = {};  // a failed file stays, pack or not
  // The pack leads the queue. It replaces 1-500, while 501-989 stays because of its retry entry,
  // 990-1010 because rows 1001..1010 are missing and lie past the pack's end, and 1011-1100
  // because it lies wholly outside.
  EXPECT_EQ(sync::pull_queue(e.m, *s),
            (Names{pack, batch("d2", 501, 989), batch("d2", 990, 1010), batch("d2", 1011, 1100)}));

  // Once 1001..1010 are held the pack covers the batch across its end.
  hold(*s, "d2", 1001, 1010);
  // What 990-1010 still lacks is 990..1000, all inside the pack, so the batch drops out. What
  // counts is the missing rows, not the whole range in the name.
  EXPECT_EQ(sync::pull_queue(e.m, *s), (Names{pack, batch("d2", 501, 989), batch("d2", 1011, 1100)}));

  // A probing engine, a refused, fetched or unlisted pack: no pack.
  for (int c = 0; c < 4; ++c) {
    Engine other = e;
    // The copy's pointer still leads to the client inside e, so it is set to the copy's own.
    other.m.api = &other.api;
    if (c == 0) other.m.probing = true;
    if (c == 1) other.m.state.bad_packs.insert(pack);
    if (c == 2) other.m.pass.fetched.insert(pack);
    if (c == 3) other.m.state.remote[pack].unlisted = true;
    auto q = sync::pull_queue(other.m, *s);
    // In each of the four cases all four batches come back and the pack is left out, so 1-500
    // leads again.
    EXPECT_EQ(q.size(), 4u) << c;
    EXPECT_EQ(q.front(), batch("d2", 1, 500)) << c;
  }
}

TEST(PullQueue, NoPackBelow1000MissingOrWhenHeld) {
  TestStore s("dev-a");
  Engine e;
  e.list(batch("d2", 1, 1000));
  e.list(packs::path("d2", 1));
  // One held row is enough to fall below the limit: of 1..1000 just 999 are missing, so the batch
  // itself is fetched although the pack is listed.
  hold(*s, "d2", 1, 1);  // 999 missing
  EXPECT_EQ(sync::pull_queue(e.m, *s), Names{batch("d2", 1, 1000)});
  TestStore all("dev-a");
  hold(*all, "d2", 1, 1000);
  EXPECT_TRUE(sync::pull_queue(e.m, *all).empty());
}

// Follows the row counts through a plan and then through a refusal. A row that two planned files
// share is counted for the first of them, and rows already held are not counted.
TEST(PullPlan, RowsCountedOnceAndRefusedPacks) {
  TestStore s("dev-a");
  Engine e;
  const std::string pack = packs::path("d2", 1);
  e.list(batch("d2", 990, 1010));
  e.list(batch("d2", 1, 10));
  e.list(batch("d2", 2001, 2002));
  hold(*s, "d2", 1005, 1010);
  sync::plan_pull(e.m, *s, {pack, batch("d2", 990, 1010), "blobs/x"});
  // None of 1..1000 is held, so the pack counts in full. The batch 990-1010 names 21 rows, of
  // which 990..1000 went to the pack and 1005..1010 are held, leaving 4. The blob adds no rows but
  // is one of the 3 files.
  EXPECT_EQ(e.m.pass.rows_per_file.at(pack), 1000u);
  EXPECT_EQ(e.m.pass.rows_per_file.at(batch("d2", 990, 1010)), 4u);  // 1001..1004
  EXPECT_EQ(e.m.pass.rows_per_file.at("blobs/x"), 0u);
  EXPECT_EQ(e.m.pass.counts.pull_facts_total, 1004u);
  EXPECT_EQ(e.m.pass.counts.pull_batches_total, 3u);

  // A refused pack gives way to the batches overlapping it, unless queued
  // or fetched already.
  sync::pack_refused(e.m, *s, "facts/d2/1-2.jsonl");
  EXPECT_TRUE(e.m.state.bad_packs.count("facts/d2/1-2.jsonl"));
  EXPECT_TRUE(e.m.pass.pull.empty());
  // Queued by hand, so the refusal below must not add it a second time. Of the other listed
  // batches, 990-1010 overlaps the pack and 2001-2002 does not.
  e.m.pass.pull.push_back(batch("d2", 1, 10));
  sync::pack_refused(e.m, *s, pack);
  EXPECT_TRUE(e.m.state.bad_packs.count(pack));
  EXPECT_TRUE(e.m.state_changed);
  EXPECT_EQ(std::vector<std::string>(e.m.pass.pull.begin(), e.m.pass.pull.end()),
            (Names{batch("d2", 1, 10), batch("d2", 990, 1010)}));
  // With the pack gone, rows 990..1000 count for this batch again: 21 less the 6 held is 15. The
  // totals grow by the added file, from 3 to 4 and from 1004 to 1019, and the pack's 1000 rows
  // stay in them.
  EXPECT_EQ(e.m.pass.rows_per_file.at(batch("d2", 990, 1010)), 15u);
  EXPECT_EQ(e.m.pass.counts.pull_batches_total, 4u);
  EXPECT_EQ(e.m.pass.counts.pull_facts_total, 1019u);
}

// A download needs the name's entry in state.remote. facts/b has none, so the requests end before
// it, and facts/c is not asked for either although it is listed.
TEST(PullPlan, DownloadsStopAtANameWithoutAnEntry) {
  Engine e;
  e.list("facts/a/1-1.jsonl");
  e.list("facts/c/1-1.jsonl");
  auto r = sync::downloads(e.m, cloud::Tokens{"tok", 0, "", {}}, {"facts/a/1-1.jsonl", "facts/b/1-1.jsonl",
                                                                   "facts/c/1-1.jsonl"}, false);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NE(r[0].header("Dropbox-API-Arg")->find("/facts/a/1-1.jsonl"), std::string::npos);
}

// Rows of other devices count as unpublished too, although the store belongs to dev-a. A row
// counts as published when a listed batch names it or the covered set holds it.
TEST(PushPlan, UnpublishedRowsAndTheNextStep) {
  TestStore s("dev-a");
  Engine e;
  hold(*s, "d2", 1, 500);
  hold(*s, "d3", 1, 40);
  hold(*s, "d4", 1, 10);
  e.list(batch("d2", 1, 300));
  e.m.state.covered["d3"].insert_range(1, 40);  // regrouped rows count as published
  sync::plan_push(e.m, *s);
  // d2 holds 1..500 with 1..300 listed, which leaves 200. d3 is wholly covered and adds nothing,
  // and all 10 rows of d4 remain.
  EXPECT_EQ(e.m.pass.counts.push_batches_total, 2u);       // d2 and d4
  EXPECT_EQ(e.m.pass.counts.push_facts_total, 200u + 10u);  // d4 has no listed batch
  EXPECT_EQ(e.m.step, Step::PushFacts);

  // Presence goes ahead of the facts, but once per pass: with presence_pushed set, the next plan
  // moves on to the facts.
  e.m.has_presence = true;
  sync::plan_push(e.m, *s);
  EXPECT_EQ(e.m.step, Step::PushPresence);
  e.m.pass.presence_pushed = true;
  sync::plan_push(e.m, *s);
  EXPECT_EQ(e.m.step, Step::PushFacts);
}

// Just the hash differs between attachments. The tests put it in the key as well, so several
// attachments can sit on one item.
json::Value attachment(const std::string& hash) {
  json::Value v = json::Value::object();
  v["id"] = "att";
  v["name"] = "f";
  v["size"] = 1;
  v["mime_type"] = "text/plain";
  v["hash"] = hash;
  return v;
}

// Each hash is one case, told apart by whether the store holds the blob, the cloud lists it, this
// pass fetched it and a live item uses it. A blob goes up when held but not listed, and comes down
// when listed, not held, not yet fetched and used by an item that is not archived.
TEST(BlobPlan, WhatGoesUpAndWhatComesDown) {
  TestStore s("dev-a");
  Engine e;
  const std::string held_listed = blobs::content_hash("1"), held_new = blobs::content_hash("2"),
                    lacking = blobs::content_hash("3"), fetched = blobs::content_hash("4"),
                    archived_only = blobs::content_hash("5"), gone = blobs::content_hash("6");
  const std::string task = s.item("task-1");
  const std::string ticket = s.item("ticket-1", "ticket", {{"status", "done"}});
  for (const std::string& h : {held_listed, held_new, lacking, fetched, gone})
    ASSERT_OK(s->w1(task, "attachment/" + h, attachment(h)));
  ASSERT_OK(s->w1(ticket, "attachment/" + archived_only, attachment(archived_only)));
  ASSERT_OK(s->w1(ticket, "archived", json::Value(true)));
  ASSERT_OK(keepers::put_blob(*s, held_listed, "1"));
  ASSERT_OK(keepers::put_blob(*s, held_new, "2"));
  for (const std::string& h : {held_listed, lacking, fetched, archived_only}) e.list("blobs/" + h);
  e.m.pass.fetched.insert("blobs/" + fetched);
  e.m.state.retry["blobs/" + fetched] = {};
  e.m.state.retry["blobs/" + gone] = {};  // the cloud lost it
  e.m.state.retry["facts/d2/1-1.jsonl"] = {};

  // held_new goes up and lacking comes down. held_listed is on both sides, fetched was already
  // fetched in this pass, and archived_only is wanted by an archived ticket alone.
  ASSERT_OK(sync::plan_blobs(e.m, *s));
  EXPECT_EQ(e.m.step, Step::PushBlobs);
  EXPECT_EQ(std::vector<std::string>(e.m.pass.blob_push.begin(), e.m.pass.blob_push.end()), Names{held_new});
  EXPECT_EQ(std::vector<std::string>(e.m.pass.blob_pull.begin(), e.m.pass.blob_pull.end()), Names{lacking});
  EXPECT_EQ(e.m.pass.counts.push_blobs_total, 1u);
  EXPECT_EQ(e.m.pass.counts.pull_blobs_total, 1u);
  // Planning clears a blob's retry entry when the cloud no longer lists the blob. The fetched one
  // is still listed and keeps its entry, and entries outside blobs/ are left alone.
  EXPECT_TRUE(e.m.state.retry.count("blobs/" + fetched));
  EXPECT_FALSE(e.m.state.retry.count("blobs/" + gone));
  EXPECT_TRUE(e.m.state.retry.count("facts/d2/1-1.jsonl"));
  EXPECT_TRUE(e.m.state_changed);

  // An archived item's blob the store holds still goes up.
  ASSERT_OK(keepers::put_blob(*s, archived_only, "5"));
  // With the entry erased the blob counts as not uploaded. held_new is still in the plan because
  // planning itself does not mark anything as uploaded.
  e.m.state.remote.erase("blobs/" + archived_only);
  ASSERT_OK(sync::plan_blobs(e.m, *s));
  Names up{held_new, archived_only};
  // The order of the two hashes cannot be read off their contents, so the expected names are
  // sorted.
  std::sort(up.begin(), up.end());  // by name
  EXPECT_EQ(std::vector<std::string>(e.m.pass.blob_push.begin(), e.m.pass.blob_push.end()), up);
}

// A catalog entry for ticket T whose file claims rows 5..6 of d2.
archive::ArchiveJob catalog_entry(Store& s) {
  std::vector<Fact> rows = {fact("d2", 5, 1000, "T", "title", json::Value("t")),
                            fact("d2", 6, 1000, "T", "status", json::Value("done"))};
  archive::ArchiveJob job = archive::archive_job("T", rows, json::Value::object());
  // Folds just the catalog row, as d2's number 100. Rows 5 and 6 are not put in the store, so they
  // are known there through the claim alone.
  fold(s, "d2", 100, 2000, "archive:T", "file/" + job.hash, job.catalog_value());
  return job;
}

TEST(SweepPlan, SelectionAndBackingOff) {
  TestStore s("dev-a");
  Engine none;
  sync::plan_sweep(none.m, *s);
  EXPECT_TRUE(none.m.pass.old_files.empty());
  EXPECT_EQ(none.m.step, Step::ReadOld);

  const archive::ArchiveJob job = catalog_entry(*s);
  Engine e;
  e.list(job.path);
  e.list(batch("d2", 1, 1000));   // holds a claimed row
  e.list(batch("d2", 2000, 2001));  // holds none
  e.list(batch("d2", 3, 5));
  // This batch holds claimed row 5, but its remaining wait of 3 keeps it out of the selection.
  e.m.state.sweep_stuck[batch("d2", 3, 5)] = ShortRead{"", 3, 4};
  RegroupInfo empty;
  empty.replaces = {"facts/d9/000000000001-000000000002.jsonl"};
  // An entry with no rows, whose one replaced file is not listed. It joins old_files below but
  // stays out of sweep_selection.
  e.m.state.regroups["regrouped/00ff.jsonl"] = empty;
  e.list("regrouped/00ff.jsonl");
  sync::plan_sweep(e.m, *s);
  ASSERT_EQ(e.m.pass.claims.size(), 1u);
  EXPECT_EQ(e.m.pass.claims[0].name, job.path);
  EXPECT_EQ(e.m.pass.sweep_selection, Names{batch("d2", 1, 1000)});
  // The empty regrouped file, whose replaced files are gone, comes along.
  EXPECT_EQ(std::vector<std::string>(e.m.pass.old_files.begin(), e.m.pass.old_files.end()),
            (Names{batch("d2", 1, 1000), "regrouped/00ff.jsonl"}));

  // Waits 0, 1, 2 ... for a file found unusable again and again; 256 at most.
  const std::string n = batch("d2", 1, 1000);
  // Pairs of wait and waited. Each new wait is the previous waited value, and waited goes from 0
  // to 1 and then doubles, giving (0,1), (1,2), (2,4).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
  for (int i = 0; i < 3; ++i) {
    // Set anew in each round because note_sweep_stuck empties the selection.
    e.m.pass.sweep_selection = {n};
    sync::note_sweep_stuck(e.m, {});
    seen.emplace_back(e.m.state.sweep_stuck[n].wait, e.m.state.sweep_stuck[n].waited);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {1, 2}, {2, 4}}));
  // From a waited value of 200 the next wait is 200, and doubling to 400 is cut to 256.
  e.m.state.sweep_stuck[n] = ShortRead{"", 0, 200};
  e.m.pass.sweep_selection = {n};
  sync::note_sweep_stuck(e.m, {});
  EXPECT_EQ(e.m.state.sweep_stuck[n].wait, 200u);
  EXPECT_EQ(e.m.state.sweep_stuck[n].waited, 256u);
  e.m.pass.sweep_selection = {n};
  // The selected file is among those handed in as found, so its stuck entry is removed and its
  // back-off starts over.
  sync::note_sweep_stuck(e.m, {archive::OldFile{n, {}, {}}});
  EXPECT_FALSE(e.m.state.sweep_stuck.count(n));
  sync::note_sweep_stuck(e.m, {});  // the selection was consumed
  EXPECT_FALSE(e.m.state.sweep_stuck.count(n));
}

// The plan joins two sources: listed archive files whose claimed rows are wanted here, and at most
// 200 names from compare_archives. The result is sorted and free of duplicates.
TEST(ArchiveReadPlan, WantedComparedOnceInNameOrder) {
  TestStore s("dev-a");
  Engine none;
  sync::plan_archive_read(none.m, *s);
  EXPECT_TRUE(none.m.pass.archive_read.empty());
  EXPECT_EQ(none.m.step, Step::ReadArchive);
  EXPECT_EQ(none.m.pass.after_pull, 2);

  const archive::ArchiveJob job = catalog_entry(*s);  // T is not archived here: its rows are wanted
  Engine e;
  e.list(job.path);
  for (int i = 0; i < 300; ++i) {
    char name[64];
    // These 300 names are not listed, yet they can be queued: being in compare_archives is enough.
    std::snprintf(name, sizeof name, "archive/T%03d/00000000000000000000000000000000.jsonl", 299 - i);
    e.m.state.compare_archives.insert(name);
  }
  e.m.state.compare_archives.insert(job.path);
  sync::plan_archive_read(e.m, *s);
  Names q(e.m.pass.archive_read.begin(), e.m.pass.archive_read.end());
  // job.path is both wanted and up for comparison. It sorts before T000..T299, so it takes one of
  // the 200 places; had it fallen beyond them, the queue would hold 201.
  ASSERT_EQ(q.size(), 200u);  // the first 200 compared, the wanted one first among them
  EXPECT_TRUE(std::is_sorted(q.begin(), q.end()));
  EXPECT_EQ(std::count(q.begin(), q.end(), job.path), 1);
  EXPECT_EQ(q.front(), job.path);

  e.m.pass.fetched.insert(job.path);
  sync::plan_archive_read(e.m, *s);
  // Having been fetched in this pass rules the file out for both sources.
  EXPECT_EQ(std::count(e.m.pass.archive_read.begin(), e.m.pass.archive_read.end(), job.path), 0);
}

}  // namespace
}  // namespace orvane::testing
