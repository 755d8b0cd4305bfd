// Archiving tickets on real file journals and copy folders: by hand and
// automatically, jobs, sealing, settling, opening, reading back, rows
// leaving the journal, and the row services the sync calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cloud/blobs.h"
#include "cloud/folder_blobs.h"
#include "cloud/folder_copies.h"
#include "log/file_journal.h"
#include "store/people/access_points.h"
#include "cloud/copies.h"
#include "store/cloud/blob_refs.h"
#include "store/cloud/archiving.h"
#include "store/clock.h"
#include "store/items/comments.h"
#include "store/items/create.h"
#include "store/cloud/presences.h"
#include "store/cloud/remote.h"
#include "store/reads.h"
#include "store/shared_read.h"
#include "sync/ingest.h"
#include "support/ok.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "store/cloud/keepers.h"
#include "store/entities.h"

namespace orvane::testing {
namespace {

constexpr std::int64_t kT0 = 1700000000000;
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 86'400'000;

// A store over DIR/facts with its copies in DIR/archive and blobs in
// DIR/blobs, as the runner opens one.
struct Folder {
  // Declared ahead of the store, so it is destroyed after it: the journal, copies and blobs are
  // closed before their folder goes away.
  TempDir dir;
  // Borrowed from the store, which owns the clock. Each open() points it at a new clock, so a
  // pointer kept from before a reopen must not be used.
  FixedClock* clock = nullptr;
  std::unique_ptr<Store> store;

  explicit Folder(std::string device = "dev-a", std::int64_t now = kT0) { open(std::move(device), now); }
  // The device id comes in by value, so reopen() can read it and the time from the current store
  // before the first statement drops that store.
  void open(std::string device, std::int64_t now) {
    // Ends the old store before a new one opens a journal on the same folder, as a process that
    // exits and starts again would.
    store.reset();
    for (const char* sub : {"facts", "archive", "blobs"}) std::filesystem::create_directories(dir.file(sub));
    auto c = std::make_unique<FixedClock>(now);
    // The raw pointer has to be taken before the clock is moved into the store.
    clock = c.get();
    auto s = Store::open(std::move(device), std::make_unique<FileJournal>(dir.file("facts")), std::move(c));
    // A fatal gtest assertion cannot be used here, since the constructor calls this function.
    // Throwing keeps a test from going on with a null store.
    if (!s.ok()) throw std::runtime_error(describe(s.error()));
    store = std::move(s).value();
    // The keepers belong to one store, not to the folder, so they are attached again after every
    // open. Without them a reopened store could not be expected to find the copies already on
    // disk.
    keepers::with_archive_copies(*store, std::make_shared<FolderCopies>(dir.file("archive")));
    keepers::with_blobs(*store, std::make_shared<FolderBlobs>(dir.file("blobs")));
  }
  // The same folder in a new process.
  void reopen() { open(store->device_id(), clock->now_ms()); }
  Store& s() { return *store; }
  // Counts the non-empty lines in the files directly under facts. It reads the disk and not the
  // log, so tests can tell a row that left memory from a row that left the journal, and can see
  // that a repeated call wrote nothing.
  std::size_t journal_lines() {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("facts"))) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path());
      std::string line;
      while (std::getline(in, line)) n += !line.empty();
    }
    return n;
  }
  // Returns a value, so it cannot use ASSERT_OK and throws instead, which gtest reports as a
  // failure of the test.
  std::string item(ItemType type, const std::string& title) {
    BaseFields f;
    f.title = title;
    auto id = create::create_item_with(*store, type, f);
    if (!id.ok()) throw std::runtime_error(describe(id.error()));
    return *id;
  }
  // Creates a ticket and then writes its status as a second step. The "done" status is what sets
  // it apart from the open ticket that auto_archive leaves alone.
  std::string closed_ticket(const std::string& title = "T") {
    std::string t = item(ItemType::Ticket, title);
    EXPECT_OK(store->w1(t, "status", json::Value("done")));
    return t;
  }
  // Creating and closing a ticket writes rows whose times the test does not choose, so quiet
  // periods are measured from the newest row in the log and not from kT0.
  std::int64_t latest() const { return store->log().max_ts(); }
};

// Builds a row as another device would have written it, without touching a store. The author is
// fixed, so equal arguments give equal rows, and a test that wants a conflict has to change a
// field itself.
Fact remote_fact(std::string dev, std::uint64_t seq, std::int64_t ts, std::string e, std::string a, json::Value v) {
  Fact f;
  f.seq = seq;
  f.dev = std::move(dev);
  f.ts = ts;
  f.e = std::move(e);
  f.a = std::move(a);
  f.v = std::move(v);
  f.by = "someone";
  return f;
}

// Counts the ticket's rows present in the log's memory. The number falls when settling evicts them
// and rises again when the ticket is opened, while the journal may stay the same throughout.
std::size_t held(Store& s, const std::string& ticket) { return archiving::ticket_rows(s, ticket).size(); }

TEST(ArchivingByHand, OnlyTicketsAndNothingTwice) {
  Folder f;
  const std::string ticket = f.item(ItemType::Ticket, "T");
  const std::string task = f.item(ItemType::Task, "K");
  const std::size_t before = f.journal_lines();

  // The valid ticket comes first in the list on purpose: the call must check all ids before it
  // writes, or the ticket would be archived although the call fails.
  auto refused = archiving::archive_items(f.s(), {ticket, task});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "invalid value for field “id”: " + task + " is not a ticket: only a ticket is archived");
  EXPECT_EQ(f.journal_lines(), before);
  EXPECT_FALSE(archiving::is_archived(f.s(), ticket));

  EXPECT_EQ(archiving::archive_items(f.s(), {"nope"}).error().code(), std::string("item_not_found"));

  // The same id twice in one call gives one journal line, and archiving it again below adds none.
  ASSERT_OK(archiving::archive_items(f.s(), {ticket, ticket}));
  EXPECT_TRUE(archiving::is_archived(f.s(), ticket));
  EXPECT_EQ(f.journal_lines(), before + 1);
  ASSERT_OK(archiving::archive_items(f.s(), {ticket}));
  EXPECT_EQ(f.journal_lines(), before + 1);

  ASSERT_OK(archiving::restore_item(f.s(), ticket));
  EXPECT_FALSE(archiving::is_archived(f.s(), ticket));
}

TEST(AutoArchive, QuietForThirtyDaysAndOncePerHour) {
  Folder f;
  const std::string ticket = f.closed_ticket();
  const std::string open = f.item(ItemType::Ticket, "still open");
  // The comment comes a day after closing, so the test shows that the thirty quiet days run from
  // the last change of the ticket and not from its closing.
  f.clock->advance(kDay);
  ASSERT_OK(comments::comment(f.s(), ticket, "", "last word"));
  const std::int64_t last = f.latest();

  // One day short of the limit. The next run is almost a day later, so this one does not hold it
  // back through the hourly limit.
  f.clock->set(last + 29 * kDay);
  ASSERT_OK(archiving::auto_archive(f.s()));
  EXPECT_FALSE(archiving::is_archived(f.s(), ticket));

  // Within the hour of the last run nothing is done, quiet or not.
  const std::int64_t run = last + 30 * kDay + 1 - kHour / 2;
  // At this time the ticket has been quiet for 30 days and 1 ms less half an hour, which is too
  // short. The run finds nothing to archive but still starts the hour that holds back the next
  // one.
  f.clock->set(run);
  ASSERT_OK(archiving::auto_archive(f.s()));
  EXPECT_FALSE(archiving::is_archived(f.s(), ticket));
  // Now quiet for 30 days and 1 ms, which is long enough, but half an hour after the last run.
  f.clock->set(last + 30 * kDay + 1);
  ASSERT_OK(archiving::auto_archive(f.s()));
  EXPECT_FALSE(archiving::is_archived(f.s(), ticket));
  // A full hour after the last run, and the ticket has been quiet for 30 days, 30 minutes and 1
  // ms, so both conditions hold and it is archived.
  f.clock->set(run + kHour);
  ASSERT_OK(archiving::auto_archive(f.s()));
  EXPECT_TRUE(archiving::is_archived(f.s(), ticket));
  EXPECT_FALSE(archiving::is_archived(f.s(), open));
  // The automatic archive is an object and not a plain true. Its "saw" lists the rows known when
  // it was written, which later decides whether a row is new to it.
  const Fact* marker = f.s().log().winner(ticket, "archived");
  ASSERT_NE(marker, nullptr);
  EXPECT_TRUE(marker->v.contains("saw"));
  EXPECT_FALSE(marker->v.contains("back"));
}

TEST(AutoArchive, ANewCommentBringsTheTicketBack) {
  Folder f;
  const std::string ticket = f.closed_ticket();
  f.clock->set(f.latest() + 31 * kDay);
  ASSERT_OK(archiving::auto_archive(f.s()));
  ASSERT_TRUE(archiving::is_archived(f.s(), ticket));

  // The comment's row is not among those the marker saw, so the ticket counts as live at once,
  // before any automatic run has written anything.
  ASSERT_OK(comments::comment(f.s(), ticket, "", "one more thing"));
  EXPECT_FALSE(archiving::is_archived(f.s(), ticket));

  // Without this step the hourly limit would make the next run do nothing, and the old marker
  // would still be the winner.
  f.clock->advance(kHour);
  ASSERT_OK(archiving::auto_archive(f.s()));
  const Fact* marker = f.s().log().winner(ticket, "archived");
  ASSERT_NE(marker, nullptr);
  // Compares the first 20 characters, up to the brace that opens "saw", because the ranges after
  // it depend on how many rows the ticket has.
  EXPECT_EQ(json::write(marker->v).substr(0, 20), R"({"back":true,"saw":{)");
  EXPECT_FALSE(archiving::is_archived(f.s(), ticket));
  // Back and seen: a later run leaves it alone until it is quiet again.
  const std::size_t lines = f.journal_lines();
  // Another hour passes so that the run is really carried out: the unchanged line count then comes
  // from the ticket's state and not from the hourly limit.
  f.clock->advance(kHour);
  ASSERT_OK(archiving::auto_archive(f.s()));
  EXPECT_EQ(f.journal_lines(), lines);
}

TEST(AutoArchive, ByHandAfterAMarkerStaysArchivedUntilALaterChange) {
  Folder f;
  const std::string ticket = f.closed_ticket();
  // Archiving by hand is a plain true with no list of seen rows, so what it covers follows from
  // its time.
  ASSERT_OK(f.s().w1(ticket, "archived", json::Value(true)));
  const std::int64_t by_hand = f.latest();
  // Another device archived it automatically later, without seeing that.
  json::Value marker = json::Value::object();
  marker["saw"] = json::Value::object();
  // The marker is 10 ms newer and wins, yet its empty "saw" covers no row at all. Taken alone it
  // would bring the ticket back, so the earlier fact by hand has to count as well.
  ASSERT_OK(remote::apply_remote(f.s(), {remote_fact("dev-b", 1, by_hand + 10, ticket, "archived", marker)}));
  // Rows the marker never saw, older than the by-hand fact.
  ASSERT_OK(remote::apply_remote(f.s(), {remote_fact("dev-c", 1, by_hand - 5, "c-old", "kind", json::Value("comment")),
                                        remote_fact("dev-c", 2, by_hand - 5, "c-old", "item", json::Value(ticket))}));
  EXPECT_TRUE(archiving::is_archived(f.s(), ticket));

  // A row 20 ms after the fact by hand is covered by neither: it is later than that fact and
  // missing from the marker's "saw".
  ASSERT_OK(remote::apply_remote(f.s(), {remote_fact("dev-c", 3, by_hand + 20, ticket, "title", json::Value("new"))}));
  EXPECT_FALSE(archiving::is_archived(f.s(), ticket));
}

TEST(AutoArchive, AMarkerSawARowUnderItsAgainNumber) {
  Folder f;
  const std::string ticket = f.closed_ticket();
  ASSERT_OK(comments::comment(f.s(), ticket, "", "a comment"));
  // The rows known so far, per device as ranges of numbers. The marker's own row is written later
  // and so is not among them, and it does not undo the archive.
  RangeMap saw = archiving::rows_known_of(f.s(), ticket);
  const Fact* last = archiving::ticket_rows(f.s(), ticket).back();
  // Swaps the last row's number for its again number. A device that knows the row under that
  // number wrote the same knowledge, so the ticket has to stay archived.
  saw["dev-a"].remove(last->seq);
  saw["dev-a"].insert(archive::again_number(*last));
  json::Value marker = json::Value::object();
  marker["saw"] = range_map_to_json(saw);
  ASSERT_OK(f.s().w1(ticket, "archived", marker));
  EXPECT_TRUE(archiving::is_archived(f.s(), ticket));
  // With neither number in "saw" the row counts as unseen, and the ticket is back. This shows that
  // the check above passed because of the again number.
  saw["dev-a"].remove(archive::again_number(*last));
  marker["saw"] = range_map_to_json(saw);
  ASSERT_OK(f.s().w1(ticket, "archived", marker));
  EXPECT_FALSE(archiving::is_archived(f.s(), ticket));
}

TEST(ArchiveJobs, SealSettleOpenAndRestore) {
  Folder f;
  const std::string ticket = f.closed_ticket();
  ASSERT_OK(comments::comment(f.s(), ticket, "", "a comment"));
  const std::string other = f.item(ItemType::Task, "unrelated");
  EXPECT_FALSE(archiving::next_archive_job(f.s()));  // nothing archived yet
  ASSERT_OK(archiving::archive_items(f.s(), {ticket}));
  // Counted after archiving, so the "archived" row is included. It is the measure for a fully
  // loaded ticket in the rest of the test.
  const std::size_t rows = held(f.s(), ticket);

  // No job while one of this device's rows of it is not proven published.
  RangeSet unproven;
  // One unproven row is enough to hold the job back. The first row is used, so the rule cannot be
  // met by looking at the newest row alone.
  unproven.insert(archiving::ticket_rows(f.s(), ticket).front()->seq);
  archiving::set_own_unproven(f.s(), unproven);
  EXPECT_FALSE(archiving::next_archive_job(f.s()));
  archiving::set_own_unproven(f.s(), {});

  auto job = archiving::next_archive_job(f.s());
  ASSERT_TRUE(job);
  EXPECT_EQ(job->ticket, ticket);
  EXPECT_EQ(job->path, "archive/" + ticket + "/" + job->hash + ".jsonl");
  // All rows were written by dev-a, so its range set alone must count as many rows as the log
  // holds of the ticket.
  EXPECT_EQ(job->rows.at("dev-a").count(), rows);
  ASSERT_OK(archiving::seal_archive(f.s(), *job));
  EXPECT_EQ(archiving::kept_copy(f.s(), job->path), job->text);
  ASSERT_TRUE(archiving::archived_ticket(f.s(), ticket));
  // The begin of a range set is its lowest range, and first is where that range starts, so this
  // asks about the lowest sealed number of dev-a.
  EXPECT_TRUE(archiving::row_sealed(f.s(), ticket, "dev-a", job->rows.at("dev-a").begin()->first));
  // Sealing again finds the catalog entry and writes nothing.
  const std::size_t lines = f.journal_lines();
  ASSERT_OK(archiving::seal_archive(f.s(), *job));
  EXPECT_EQ(f.journal_lines(), lines);
  EXPECT_FALSE(archiving::next_archive_job(f.s()));

  // Sealing alone leaves the rows in memory; settling evicts those the summary does not need.
  // Hence fewer rows than before, but not necessarily none.
  archiving::settle_archive(f.s());
  EXPECT_LT(held(f.s(), ticket), rows);
  EXPECT_TRUE(archiving::is_archived(f.s(), ticket));  // the summary keeps it listed
  EXPECT_FALSE(archiving::archive_loaded(f.s(), ticket));
  EXPECT_TRUE(entities::is_live_item(f.s(), other));
  EXPECT_EQ(f.journal_lines(), lines);  // evicted from the log, not the journal

  // A new process settles at its first archive work as well.
  f.reopen();
  ASSERT_FALSE(archiving::next_archive_job(f.s()));
  EXPECT_LT(held(f.s(), ticket), rows);

  {
    // A read sharing the store opens nothing: the host serves it again alone.
    const Store::SharedRead reading;
    // Opening would add rows to the log that other readers are using, so it fails, sets the
    // refused flag and leaves both the rows and the loaded state as they were.
    EXPECT_FALSE(archiving::open_archived(f.s(), ticket).ok());
    EXPECT_TRUE(shared_read::refused());
    EXPECT_LT(held(f.s(), ticket), rows);
    EXPECT_FALSE(archiving::archive_loaded(f.s(), ticket));
  }
  auto opened = archiving::open_archived(f.s(), ticket);
  ASSERT_OK(opened);
  EXPECT_TRUE(*opened);
  EXPECT_EQ(held(f.s(), ticket), rows);
  archiving::settle_archive(f.s());  // opened: its rows stay
  EXPECT_EQ(held(f.s(), ticket), rows);

  // That a ticket is open is known to the store in memory and not written down, so after a reopen
  // settling evicts the rows again.
  f.reopen();
  archiving::settle_archive(f.s());
  ASSERT_LT(held(f.s(), ticket), rows);
  // Restoring an evicted ticket first brings its rows back and then writes one more that ends the
  // archive.
  ASSERT_OK(archiving::restore_item(f.s(), ticket));
  EXPECT_FALSE(archiving::is_archived(f.s(), ticket));
  EXPECT_TRUE(archiving::archive_loaded(f.s(), ticket));
  EXPECT_EQ(held(f.s(), ticket), rows + 1);  // with the restoring row
}

// The archiving steps find tickets through the log's candidates instead of
// the item index: after each kind of change the two agree, ids and groups.
TEST(ArchiveJobs, TicketsFoundThroughTheLogAreThoseTheItemIndexLists) {
  Folder f;
  // Compares lists and not sets, so the order of the tickets has to agree too. The step name tells
  // which change broke the agreement, since the failure is reported from inside the lambda.
  auto same_as_the_index = [&f](const std::string& step) {
    for (bool archived : {false, true}) {
      auto index = f.s().index();
      // The index lists items of all types, so the expected list keeps just the live entries of
      // type ticket. The status group goes along because the archiving steps read it from the
      // listing.
      std::vector<std::pair<std::string, StatusGroup>> want, got;
      for (const IndexedItem& e : archived ? index->archived() : index->live())
        if (entities::is_item(f.s(), e.id) && entities::type_of(f.s(), e.id) == ItemType::Ticket) want.emplace_back(e.id, e.group);
      for (const IndexedItem& e : archiving::listed_tickets(f.s(), archived)) got.emplace_back(e.id, e.group);
      EXPECT_EQ(got, want) << step << (archived ? ", archived" : ", live");
    }
  };
  const std::string task = f.item(ItemType::Task, "a task");
  same_as_the_index("no ticket");

  const std::string open = f.item(ItemType::Ticket, "open");
  const std::string closed = f.closed_ticket("closed");
  const std::string gone = f.closed_ticket("gone");
  ASSERT_OK(comments::comment(f.s(), closed, "", "a comment"));
  same_as_the_index("written");
  // A type can change after creation, in both directions: a task becomes a ticket and must appear,
  // and a ticket becomes a task and must drop out, though its older type row is still in the log.
  ASSERT_OK(f.s().w1(task, "type", json::Value("ticket")));
  ASSERT_OK(f.s().w1(open, "type", json::Value("task")));
  ASSERT_OK(f.s().w1(gone, "deleted", json::Value(true)));
  same_as_the_index("retyped and deleted");

  ASSERT_OK(archiving::archive_items(f.s(), {closed}));
  same_as_the_index("archived");
  auto job = archiving::next_archive_job(f.s());
  ASSERT_TRUE(job);
  ASSERT_OK(archiving::seal_archive(f.s(), *job));
  // From here the ticket is known by its summary rows, which must be enough for both ways of
  // finding it.
  archiving::settle_archive(f.s());
  same_as_the_index("sealed and evicted");
  f.reopen();
  same_as_the_index("reopened");
  ASSERT_OK(archiving::open_archived(f.s(), closed));
  same_as_the_index("opened");
  ASSERT_OK(archiving::restore_item(f.s(), closed));
  same_as_the_index("restored");

  // Rows that arrive from elsewhere do not pass through create or w1, so the log's candidates have
  // to notice them as well. The ticket consists of nothing but these three rows.
  ASSERT_OK(remote::apply_remote(f.s(), {remote_fact("dev-b", 1, kT0, "ticket-b", "kind", json::Value("item")),
                                         remote_fact("dev-b", 2, kT0, "ticket-b", "type", json::Value("ticket")),
                                         remote_fact("dev-b", 3, kT0, "ticket-b", "status", json::Value("cancel"))}));
  same_as_the_index("another device's");
}

TEST(ArchiveJobs, OpeningWithoutACatalogEntryReadsNothing) {
  Folder f;
  const std::string ticket = f.closed_ticket();
  ASSERT_OK(archiving::archive_items(f.s(), {ticket}));
  // The ticket is archived but not sealed, so no row has left the log. Opening succeeds without a
  // file to read.
  auto opened = archiving::open_archived(f.s(), ticket);
  ASSERT_OK(opened);
  EXPECT_TRUE(*opened);
  EXPECT_EQ(archiving::open_archived(f.s(), "nope").error().code(), std::string("item_not_found"));
}

// A sealed archive on device a, and the file's path, text and rows.
struct Sealed {
  Folder a;
  std::string ticket;
  archive::ArchiveJob job;
  std::size_t rows = 0;
  // The order matters: the rows are counted after archiving and before settling, so the count
  // includes the "archived" row and matches the file. Afterwards device a holds the ticket's
  // summary in memory, while its journal and the kept copy still hold everything.
  Sealed() {
    ticket = a.closed_ticket();
    EXPECT_OK(comments::comment(a.s(), ticket, "", "a comment"));
    EXPECT_OK(archiving::archive_items(a.s(), {ticket}));
    rows = held(a.s(), ticket);
    job = *archiving::next_archive_job(a.s());
    EXPECT_OK(archiving::seal_archive(a.s(), job));
    archiving::settle_archive(a.s());
  }
  // The row that tells other devices the file exists. It lives on an entity of its own, "archive:"
  // and the ticket id, with one attribute per file hash. The reference points into a's log, so
  // callers copy it before that log changes.
  const Fact& catalog_fact() {
    return *a.s().log().winner("archive:" + ticket, "file/" + job.hash);
  }
};

TEST(ArchiveFiles, IngestingTheSameFileTwiceTakesItsRowsInOnce) {
  Sealed s;
  Folder b("dev-b");
  // Device b learns of the archive from the catalog row alone. With none of the ticket's rows
  // held, the ticket is to be read and its file is wanted.
  ASSERT_OK(remote::apply_remote(b.s(), {s.catalog_fact()}));
  ASSERT_TRUE(archiving::tickets_to_read(b.s()) == std::vector<std::string>{s.ticket});
  // The pass downloads the file; the copies in a folder need no host.
  EXPECT_EQ(archiving::archive_files_wanted(b.s()), std::vector<std::string>{s.job.path});
  EXPECT_TRUE(archiving::archive_copies_wanted(b.s()).empty());

  auto first = archiving::ingest_archive_file(b.s(), s.job.path, s.job.text);
  ASSERT_OK(first);
  EXPECT_EQ(*first, s.rows);
  EXPECT_TRUE(archiving::archive_files_wanted(b.s()).empty());
  // The second pass finds all rows held, so it reports 0 and adds no line. The journal ends with
  // the file's rows plus the catalog row.
  auto second = archiving::ingest_archive_file(b.s(), s.job.path, s.job.text);
  ASSERT_OK(second);
  EXPECT_EQ(*second, 0u);
  EXPECT_EQ(b.journal_lines(), s.rows + 1);
  EXPECT_TRUE(archiving::is_archived(b.s(), s.ticket));

  // A text that does not match its name is never taken in.
  Folder c("dev-c");
  ASSERT_OK(remote::apply_remote(c.s(), {s.catalog_fact()}));
  // One extra newline changes the content, so it no longer fits the hash in the path. That is a
  // result of 0 rows and not an error, so one damaged file need not stop a caller.
  auto damaged = archiving::ingest_archive_file(c.s(), s.job.path, s.job.text + "\n");
  ASSERT_OK(damaged);
  EXPECT_EQ(*damaged, 0u);
  // A file the cloud lost and nobody holds is not asked for.
  archiving::note_cloud_files(c.s(), {});
  EXPECT_TRUE(archiving::archive_files_wanted(c.s()).empty());

  // Copies its host keeps are asked of the host, lost or not.
  Folder d("dev-d");
  // Replaces the folder copies that Folder attached with copies whose content a host holds. The
  // store cannot read those by itself, which is why they are listed as wanted copies.
  keepers::with_archive_copies(d.s(), std::make_shared<MemoryCopies>(MemoryCopies::host_backed()));
  ASSERT_OK(remote::apply_remote(d.s(), {s.catalog_fact()}));
  EXPECT_EQ(archiving::archive_copies_wanted(d.s()), std::vector<std::string>{s.job.path});
  archiving::note_cloud_files(d.s(), {});
  EXPECT_EQ(archiving::archive_copies_wanted(d.s()), std::vector<std::string>{s.job.path});
  EXPECT_EQ(archiving::archive_files_wanted(d.s()), std::vector<std::string>{s.job.path});
}

// A host whose journal the store cannot read back hands its stored rows
// over when asked: only the rows a wanted ticket misses go into the log.
TEST(ArchiveFiles, LocalRowsAskedWhileAWantedTicketMissesRows) {
  Sealed s;
  Folder b("dev-b");
  // With no archived ticket known there is nothing to miss, so the host is not asked for its rows.
  EXPECT_FALSE(archiving::local_rows_wanted(b.s()));
  ASSERT_OK(remote::apply_remote(b.s(), {s.catalog_fact()}));
  ASSERT_TRUE(archiving::local_rows_wanted(b.s()));
  std::vector<Fact> stored;
  auto read = archive::read_archive_file(s.job.path, s.job.text);
  ASSERT_TRUE(read);
  for (auto& [key, f] : *read) stored.push_back(f);
  // A row of something not wanted. The host hands over all it has stored, and the store has to
  // pick; this one must not reach the log.
  stored.push_back(remote_fact("dev-x", 1, kT0, "elsewhere", "title", json::Value("not listed")));
  const std::size_t lines = b.journal_lines();
  // The number returned counts the rows taken into the log, not the rows handed over, which are
  // one more.
  EXPECT_EQ(archiving::restore_local_rows(b.s(), stored), s.rows);
  EXPECT_TRUE(archiving::archive_loaded(b.s(), s.ticket));
  EXPECT_EQ(held(b.s(), s.ticket), s.rows);
  EXPECT_FALSE(b.s().log().in_memory("dev-x", 1));
  EXPECT_EQ(b.journal_lines(), lines);  // the host stores them already
  EXPECT_FALSE(archiving::local_rows_wanted(b.s()));
  // Nothing is missing any longer, so the same rows add nothing.
  EXPECT_EQ(archiving::restore_local_rows(b.s(), stored), 0u);
}

TEST(ArchiveFiles, RowsLeaveTheJournalOnlyWhenTheKeptCopyChecksOut) {
  Sealed s;
  std::vector<Fact> file_rows;
  auto read = archive::read_archive_file(s.job.path, s.job.text);
  ASSERT_TRUE(read);
  for (auto& [key, f] : *read) file_rows.push_back(f);
  const std::size_t lines = s.a.journal_lines();
  // The job's path already starts with "archive/", the folder the copies are kept in, so it names
  // the kept copy when taken from the root.
  const std::string copy = s.a.dir.file(s.job.path);

  // A damaged copy: nothing leaves, the pair is dropped.
  { std::ofstream(copy, std::ios::trunc) << "damaged\n"; }
  // Notes that these rows were read back from the file. Removal needs this and a kept copy that
  // checks out, because after it the copy is what this device reads the rows from.
  archiving::note_read_back(s.a.s(), s.job.path, s.ticket, file_rows);
  auto none = archiving::take_out_of_journal(s.a.s());
  ASSERT_OK(none);
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(s.a.journal_lines(), lines);

  { std::ofstream(copy, std::ios::trunc) << s.job.text; }
  // The failed attempt dropped the earlier note, so it has to be made again; repairing the copy
  // alone would not let any row leave.
  archiving::note_read_back(s.a.s(), s.job.path, s.ticket, file_rows);
  auto out = archiving::take_out_of_journal(s.a.s());
  ASSERT_OK(out);
  EXPECT_GT(*out, 0u);
  // The journal shrinks by exactly the number reported, so no unrelated row went with them.
  EXPECT_EQ(s.a.journal_lines(), lines - *out);
  // The summary's rows stay: the ticket is still listed after a restart.
  s.a.reopen();
  EXPECT_TRUE(archiving::is_archived(s.a.s(), s.ticket));
  EXPECT_FALSE(archiving::archive_loaded(s.a.s(), s.ticket));
  // Opening reads the rows back from the copy.
  auto opened = archiving::open_archived(s.a.s(), s.ticket);
  ASSERT_OK(opened);
  EXPECT_TRUE(*opened);
  EXPECT_EQ(held(s.a.s(), s.ticket), s.rows);
}

// Another process on the folder, holding an archived ticket open, sees the
// file shrink when the ticket's rows leave the journal for their archive:
// its refresh keeps them, since the archive holds them.
TEST(ArchiveFiles, RowsTakenOutByAnotherProcessStayWithTheOneHoldingThemOpen) {
  Sealed s;
  // A second store on the same facts folder with its own device id and its own journal object, so
  // it holds its own view of the files in memory.
  auto opened = Store::open("dev-r", std::make_unique<FileJournal>(s.a.dir.file("facts")),
                            std::make_unique<FixedClock>(kT0));
  ASSERT_OK(opened);
  Store& other = **opened;
  keepers::with_archive_copies(other, std::make_shared<FolderCopies>(s.a.dir.file("archive")));
  // Opened before the rows leave the journal: the test is about rows already in memory when the
  // file gets shorter under them.
  ASSERT_OK(archiving::open_archived(other, s.ticket));
  std::vector<Fact> file_rows;
  auto read = archive::read_archive_file(s.job.path, s.job.text);
  ASSERT_TRUE(read);
  for (auto& [key, f] : *read) file_rows.push_back(f);
  for (const Fact& f : file_rows) ASSERT_TRUE(other.log().in_memory(f.dev.view(), f.seq)) << f.seq;
  const std::size_t lines = s.a.journal_lines();
  archiving::note_read_back(s.a.s(), s.job.path, s.ticket, file_rows);
  auto out = archiving::take_out_of_journal(s.a.s());
  ASSERT_OK(out);
  ASSERT_GT(*out, 0u);
  ASSERT_EQ(s.a.journal_lines(), lines - *out);
  // The refresh sees a journal without these rows. Had it simply taken over that state, the open
  // ticket would lose its content.
  ASSERT_OK(other.refresh());
  for (const Fact& f : file_rows) EXPECT_TRUE(other.log().in_memory(f.dev.view(), f.seq)) << f.seq;
  EXPECT_EQ(held(other, s.ticket), s.rows);
}

// On a device that knows a ticket only by its summary, rows of its sealed
// file arriving while it stays archived are only noted as held: nothing
// goes to the journal or into memory, and the next batch counts them known.
TEST(ArchiveIntake, RowsOfATicketThatStaysArchivedAreOnlyNoted) {
  Sealed s;
  std::vector<Fact> file_rows;
  auto read = archive::read_archive_file(s.job.path, s.job.text);
  ASSERT_TRUE(read);
  for (auto& [key, f] : *read) file_rows.push_back(f);
  std::vector<Fact> summary;
  // After settling, the log of a holds the summary and the catalog row but not the evicted rows,
  // so copying it gives b exactly that partial knowledge.
  for (std::size_t i = 0; i < s.a.s().log().size(); ++i) summary.push_back(s.a.s().log().at(i));
  Folder b("dev-b");
  ASSERT_OK(remote::apply_remote(b.s(), summary));
  ASSERT_TRUE(archiving::is_archived(b.s(), s.ticket));
  const std::size_t lines = b.journal_lines();
  const std::size_t in_memory = b.s().log().size();
  std::size_t unknown = 0;
  // Some of the file's rows are part of the summary and known already. The rest is counted here,
  // since the intake must report just those as new.
  for (const Fact& f : file_rows) unknown += !range_map_contains(b.s().log().loaded(), f.dev.view(), f.seq);
  ASSERT_GT(unknown, 0u);

  auto first = archiving::take_in_archive_batch(b.s(), file_rows);
  // The call reports the rows as new although neither the journal nor the log grows: they are
  // added to what counts as loaded, which the loop below checks row by row.
  ASSERT_OK(first);
  EXPECT_EQ(*first, unknown);
  EXPECT_EQ(b.journal_lines(), lines);
  EXPECT_EQ(b.s().log().size(), in_memory);
  EXPECT_FALSE(archiving::archive_loaded(b.s(), s.ticket));
  for (const Fact& f : file_rows) EXPECT_TRUE(range_map_contains(b.s().log().loaded(), f.dev.view(), f.seq)) << f.a;
  auto again = archiving::take_in_archive_batch(b.s(), file_rows);
  ASSERT_OK(again);
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(b.journal_lines(), lines);
}

TEST(ArchiveFiles, ALostFileIsCarriedAgain) {
  Sealed s;
  // The cloud lacks the file but the copy is held: upload it again.
  archiving::note_cloud_files(s.a.s(), {});
  EXPECT_TRUE(s.a.s().state<CloudSide>().archive.upload_again.count(s.job.path));
  EXPECT_FALSE(archiving::next_archive_job(s.a.s()));
  // The second argument names the paths already tried. Passing the path below gives nothing, so a
  // failing upload is not repeated endlessly within a pass.
  auto upload = archiving::copy_to_upload_again(s.a.s(), {});
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->first, s.job.path);
  EXPECT_EQ(upload->second, s.job.text);
  EXPECT_FALSE(archiving::copy_to_upload_again(s.a.s(), {s.job.path}));  // tried in this pass

  // Without the copy the file is lost: its rows come back from the journal
  // and make the same job again.
  std::filesystem::remove(s.a.dir.file(s.job.path));
  archiving::note_cloud_files(s.a.s(), {});
  EXPECT_TRUE(s.a.s().state<CloudSide>().archive.unsealed.count(s.job.path));
  EXPECT_EQ(held(s.a.s(), s.ticket), s.rows);
  auto again = archiving::next_archive_job(s.a.s());
  ASSERT_TRUE(again);
  // The same rows give the same text and thus the same hash, so the new job has the old path and
  // fits the catalog row that already exists.
  EXPECT_EQ(again->path, s.job.path);
  // Sealing writes the copy once more and clears the path from unsealed, even though the catalog
  // entry was there before.
  ASSERT_OK(archiving::seal_archive(s.a.s(), *again));
  EXPECT_TRUE(s.a.s().state<CloudSide>().archive.unsealed.empty());
  EXPECT_TRUE(std::filesystem::exists(s.a.dir.file(s.job.path)));

  archiving::note_cloud_files(s.a.s(), {s.job.path});
  EXPECT_TRUE(s.a.s().state<CloudSide>().archive.upload_again.empty());
}

// A row of another device that comes again with other content under its
// (dev, seq): the log keeps what it holds, takes nothing in, writes nothing,
// and counts the newcomer as a sequence conflict; an equal copy is no
// conflict.
TEST(RemoteRows, ATwinWithOtherContentIsASequenceConflict) {
  Folder f;
  const std::string t = f.item(ItemType::Task, "mine");
  const Fact b1 = remote_fact("dev-b", 1, kT0, t, "b-title", json::Value("b1"));
  const Fact b2 = remote_fact("dev-b", 2, kT0, t, "note", json::Value("b2"));
  ASSERT_OK(remote::apply_remote(f.s(), {b1, b2}));
  const std::size_t lines = f.journal_lines();
  // Three rows that each differ from a held one in a single field: the author, the value or the
  // entity. Device and number stay the same, which is what makes them twins.
  Fact other_by = b1, other_value = b2, elsewhere = b2;
  other_by.by = "someone else";
  other_value.v = json::Value("changed");
  elsewhere.e = "another-entity";
  const struct {
    const char* what;
    std::vector<Fact> in;
    std::uint64_t conflicts;
  } cases[] = {
      {"equal copies", {b2, b1}, 0},
      {"another author", {b1, other_by}, 1},
      {"another value", {other_value}, 1},
      {"under another entity", {elsewhere}, 1},
  };
  // The log's counter runs on over the cases, so the expected value is a sum: 0, then 1, 2 and 3.
  std::uint64_t total = 0;
  for (const auto& c : cases) {
    auto took = remote::apply_remote(f.s(), c.in);
    ASSERT_OK(took);
    EXPECT_EQ(*took, 0u) << c.what;
    total += c.conflicts;
    EXPECT_EQ(f.s().log().seq_conflicts().count, total) << c.what;
  }
  ASSERT_FALSE(f.s().log().seq_conflicts().first.empty());
  // The "another author" case was the first to conflict, and its twin was row 1 of dev-b, so that
  // pair comes first.
  EXPECT_EQ(f.s().log().seq_conflicts().first[0], (std::pair<std::string, std::uint64_t>{"dev-b", 1}));
  // The row held first wins over its twin, whatever the twin says, so the author and the value are
  // those of the first batch.
  EXPECT_EQ(f.s().log().winner(t, "b-title")->by, "someone");
  EXPECT_EQ(f.s().log().winner(t, "note")->v, "b2");
  EXPECT_EQ(f.journal_lines(), lines);
}

TEST(RemoteRows, ApplyOwnRowsAndFloors) {
  Folder f;
  const std::string t = f.item(ItemType::Task, "mine");
  const std::uint64_t top = f.s().last_seq();

  // The batch is out of order on purpose, with number 2 before number 1. Both must be taken in,
  // and applying them again must add nothing.
  std::vector<Fact> in = {remote_fact("dev-b", 2, kT0, t, "title", json::Value("b2")),
                          remote_fact("dev-b", 1, kT0, t, "title", json::Value("b1"))};
  auto took = remote::apply_remote(f.s(), in);
  ASSERT_OK(took);
  EXPECT_EQ(*took, 2u);
  EXPECT_EQ(*remote::apply_remote(f.s(), in), 0u);
  // Finding the row after a reopen shows that it went to the journal and not just into memory.
  f.reopen();
  EXPECT_TRUE(f.s().log().in_memory("dev-b", 2));

  ASSERT_TRUE(remote::own_row(f.s(), 1));
  EXPECT_EQ(remote::own_row(f.s(), 1)->dev, "dev-a");
  EXPECT_FALSE(remote::own_row(f.s(), top + 1));
  // A range that reaches past the last row gives the highest row inside it. One whose start is
  // above its end holds nothing.
  EXPECT_EQ(remote::own_top_row(f.s(), 2, top + 50)->seq, top);
  EXPECT_FALSE(remote::own_top_row(f.s(), 5, 4));

  // The floor is the lowest point from which numbering goes on: after top + 100 the next row gets
  // top + 101. A lower floor must not pull it back, or numbers already used could be given out
  // again.
  f.s().raise_seq_floor(top + 100);
  f.s().raise_seq_floor(3);  // lower: no change
  ASSERT_OK(f.s().w1(t, "title", json::Value("again")));
  EXPECT_EQ(f.s().last_seq(), top + 101);

  // A row under one of this device's numbers with other content: both are
  // written again under their again numbers, on every device alike.
  Fact clash = *remote::own_row(f.s(), 1);
  clash.v = json::Value("not the same");
  auto again = archiving::publish_numbered_again(f.s(), {clash});
  ASSERT_OK(again);
  // Two rows, because the device's own row and the clashing one are both written again. Their
  // numbers come from the rows themselves, so a repeat finds them there and writes nothing.
  EXPECT_EQ(*again, 2u);
  EXPECT_TRUE(f.s().log().in_memory("dev-a", archive::again_number(clash)));
  EXPECT_EQ(*archiving::publish_numbered_again(f.s(), {clash}), 0u);
  // A row equal to the one held is the same row coming back, not a clash, so nothing is numbered
  // again.
  EXPECT_EQ(*archiving::publish_numbered_again(f.s(), {*remote::own_row(f.s(), 1)}), 0u);
}

// Own rows are looked up through a table kept per change of the log; it
// answers what a walk over the log from its newest fact answers, after each
// kind of change.
TEST(RemoteRows, OwnRowsAsAWalkOverTheLogFindsThem) {
  Folder f;
  // The slow reference answer: goes through the whole log from the newest position and keeps the
  // highest number in the range. It returns a copy, so the result does not depend on the log
  // staying unchanged.
  auto walk = [&f](std::uint64_t first, std::uint64_t last) -> std::optional<Fact> {
    const FactLog& log = f.s().log();
    const Fact* best = nullptr;
    for (std::size_t p = log.size(); p-- > 0;) {
      const Fact& g = log.at(p);
      // Skips rows of other devices too, since their numbers overlap with this device's and would
      // otherwise be mistaken for its own.
      if (g.seq < first || g.seq > last || g.dev != f.s().device_id()) continue;
      if (!best || g.seq > best->seq) best = &g;
    }
    if (!best) return std::nullopt;
    return *best;
  };
  // Every range over a small log; over a long one, ranges about its first,
  // middle and last rows, which a short walk back does not reach.
  auto same_as_a_walk = [&](const std::string& step) {
    // Goes two past the last number, so ranges that end or lie wholly beyond the newest row are
    // asked as well.
    const std::uint64_t top = f.s().last_seq() + 2;
    std::set<std::uint64_t> points;
    // Trying all pairs is fine below 64. For a top of 5020 the points are 0 to 7, 2509 to 2511 and
    // 5011 to 5020, so 21 points instead of 5021, and their pairs stay few.
    for (std::uint64_t n = 0; n <= top; ++n)
      if (top < 64 || n < 8 || n + 10 > top || (n + 2 > top / 2 && n < top / 2 + 2)) points.insert(n);
    for (std::uint64_t first : points)
      for (std::uint64_t last : points) {
        // Lets through ranges whose end is one below the start, which are empty and must give no
        // row, and skips those further inverted.
        if (last + 1 < first) continue;
        // A fatal failure here leaves the lambda and not the test, so later steps still run. The
        // message names the step and the range.
        ASSERT_EQ(remote::own_top_row(f.s(), first, last), walk(first, last)) << step << " " << first << ".." << last;
      }
    // Numbers given by numbering again start at this floor, far from the points above, so they are
    // asked about separately.
    const std::uint64_t again = archive::kAgainFloor;
    ASSERT_EQ(remote::own_top_row(f.s(), again, again + 100), walk(again, again + 100)) << step;
  };
  same_as_a_walk("empty");
  const std::string ticket = f.closed_ticket();
  ASSERT_OK(comments::comment(f.s(), ticket, "", "a comment"));
  const std::string task = f.item(ItemType::Task, "mine");
  same_as_a_walk("written");
  // One batch for 5000 rows makes the log long enough that a lookup cannot get by with looking at
  // a few of the newest rows.
  ASSERT_OK(f.s().in_batch([&]() -> Result<void> {
    for (int i = 0; i < 5000; ++i) ORV_TRY(f.s().w1(task, "n/" + std::to_string(i), json::Value(i)));
    return {};
  }));
  same_as_a_walk("a long log");
  ASSERT_OK(remote::apply_remote(f.s(), {remote_fact("dev-b", 1, kT0, task, "title", json::Value("b"))}));
  same_as_a_walk("another device's row");
  // The newest row belongs to the task because the long batch wrote to it last. The check below
  // holds that fast, so the ticket's rows are not part of the clash when it is archived later.
  Fact clash = *remote::own_row(f.s(), f.s().last_seq());  // a row of the task
  ASSERT_EQ(clash.e, task);
  clash.v = json::Value("not the same");
  ASSERT_OK(archiving::publish_numbered_again(f.s(), {clash}));
  same_as_a_walk("numbered again");
  ASSERT_OK(archiving::archive_items(f.s(), {ticket}));
  auto job = archiving::next_archive_job(f.s());
  ASSERT_TRUE(job);
  ASSERT_OK(archiving::seal_archive(f.s(), *job));
  archiving::settle_archive(f.s());
  same_as_a_walk("evicted");
  // The read back puts old numbers behind newer ones in the log, so position and number no longer
  // go together. A lookup that relied on that order would fail here.
  ASSERT_OK(archiving::open_archived(f.s(), ticket));
  same_as_a_walk("read back");
  f.reopen();
  same_as_a_walk("reopened");
  ASSERT_OK(f.s().w1(task, "title", json::Value("later")));
  same_as_a_walk("written after");
}

TEST(RemoteRows, AnotherDevicesRowsBelowThoseHeldAreTakenIn) {
  // A batch listed late or retried brings rows under the ones held.
  Folder f;
  ASSERT_OK(remote::apply_remote(f.s(), {remote_fact("dev-b", 3, kT0, "x", "a/3", json::Value(3)),
                                         remote_fact("dev-b", 4, kT0, "x", "a/4", json::Value(4))}));
  // Holding rows 3 and 4 does not mean that 1 and 2 are known. An intake that compared with the
  // highest number held would drop them for good.
  auto late = remote::apply_remote(f.s(), {remote_fact("dev-b", 1, kT0, "x", "a/1", json::Value(1)),
                                           remote_fact("dev-b", 2, kT0, "x", "a/2", json::Value(2))});
  ASSERT_OK(late);
  EXPECT_EQ(*late, 2u);
  f.reopen();
  for (std::uint64_t seq = 1; seq <= 4; ++seq) EXPECT_TRUE(f.s().log().in_memory("dev-b", seq)) << seq;
}

TEST(RemoteRows, AJournalFailureTakesNothingIn) {
  TestStore ts("dev-a", kT0);
  // From here on the journal refuses to write. A row must not enter the log in that case, or it
  // would count as known although a restart would not find it.
  ts.journal->fail_with(Error::journal("disk full"));
  auto r = remote::apply_remote(*ts.store, {remote_fact("dev-b", 1, kT0, "x", "kind", json::Value("item"))});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "journal: disk full");
  EXPECT_FALSE(ts.store->log().in_memory("dev-b", 1));
}

TEST(RemoteRows, MainDevice) {
  Folder f;
  EXPECT_FALSE(access_points::is_main_device(f.s()));
  ASSERT_OK(access_points::declare_main_capable(f.s()));
  EXPECT_TRUE(access_points::is_main_device(f.s()));
  // Naming dev-b is followed by its own rows that say it is able to be the main device. With both
  // in place this device no longer is, although it declared itself able first.
  ASSERT_OK(access_points::set_main_device(f.s(), "dev-b"));
  ASSERT_OK(remote::apply_remote(f.s(), {remote_fact("dev-b", 1, kT0 + 50, "access_point:dev-b", "main_capable",
                                                     json::Value(true)),
                                         remote_fact("dev-b", 2, kT0 + 50, "access_point:dev-b", "kind",
                                                     json::Value("access_point"))}));
  EXPECT_FALSE(access_points::is_main_device(f.s()));
}

TEST(Blobs, PutBlobChecksTheHash) {
  Folder f;
  const std::string bytes = "attachment bytes";
  const std::string h = blobs::content_hash(bytes);
  // The content is hashed and compared before anything is stored, so a wrong one leaves neither a
  // readable blob nor a file in the folder.
  auto wrong = keepers::put_blob(f.s(), h, "other bytes");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message(), "sync: blob " + h + ": content does not match its hash");
  EXPECT_FALSE(*keepers::blobs(f.s()).read(h));
  EXPECT_TRUE(std::filesystem::is_empty(f.dir.file("blobs")));

  ASSERT_OK(keepers::put_blob(f.s(), h, bytes));
  // The outer star takes the value out of the result and the inner one takes the bytes out of an
  // optional, which is empty for a hash that is not there.
  EXPECT_EQ(**keepers::blobs(f.s()).read(h), bytes);
}

TEST(ArchiveIntake, NewFactsOnceEach) {
  TestStore t;
  // The last two rows are equal in all fields, so the batch holds three rows but two facts. The
  // item is not an archived ticket, so its rows go to the journal and are not merely noted.
  const std::vector<Fact> batch = {
      fact("dev-x", 1, 1699000000000, "item-x", "kind", json::Value("item")),
      fact("dev-x", 2, 1699000000001, "item-x", "title", json::Value("From an archive")),
      fact("dev-x", 2, 1699000000001, "item-x", "title", json::Value("From an archive")),
  };
  const std::size_t journal_before = t.journal->load().value().size();
  auto first = archiving::take_in_archive_batch(*t, batch);
  ASSERT_OK(first);
  // A fact the batch holds twice counts once.
  EXPECT_EQ(*first, 2u);
  EXPECT_EQ(text_of(*t, "item-x", "title"), "From an archive");
  EXPECT_EQ(t.journal->load().value().size(), journal_before + 2);
  auto again = archiving::take_in_archive_batch(*t, batch);
  ASSERT_OK(again);
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(t.journal->load().value().size(), journal_before + 2);

  // A failing journal must leave the log as it was: the title of row 3 may not show, even though
  // the row itself is new and valid.
  t.journal->fail_with(Error::journal("disk gone"));
  auto failed = archiving::take_in_archive_batch(*t, {fact("dev-x", 3, 1699000000002, "item-x", "title", json::Value("x"))});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(text_of(*t, "item-x", "title"), "From an archive");
}

}  // namespace
}  // namespace orvane::testing

namespace orvane::testing {
namespace {

// A complete attachment value around the given hash. The hash is the part that names a blob; the
// other fields are filler, and a hash of the wrong form is passed in as it is.
json::Value attachment(const std::string& hash) {
  json::Value v = json::Value::object();
  v["id"] = "att-" + hash.substr(0, 4);
  v["name"] = "file.txt";
  v["size"] = 3;
  v["mime_type"] = "text/plain";
  v["hash"] = hash;
  return v;
}

TEST(Blobs, WhatItemsAndParticipantsNameAndWhatIsFetched) {
  Folder f;
  const std::string live = f.item(ItemType::Task, "live");
  const std::string gone = f.item(ItemType::Task, "deleted");
  const std::string ticket = f.closed_ticket();
  const std::string a = blobs::content_hash("a"), b = blobs::content_hash("b"), c = blobs::content_hash("c"),
                    d = blobs::content_hash("d"), e = blobs::content_hash("e");
  ASSERT_OK(f.s().w1(live, "attachment/" + a, attachment(a)));
  // 40 characters instead of 64, so this is no content hash and must not be counted as a blob.
  ASSERT_OK(f.s().w1(live, "attachment/short", attachment(std::string(40, 'a'))));
  std::string upper = b;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_OK(f.s().w1(live, "attachment/upper", attachment(upper)));  // 64 bytes, not lower-case hex
  ASSERT_OK(f.s().w1(gone, "attachment/" + c, attachment(c)));
  ASSERT_OK(f.s().w1(gone, "deleted", json::Value(true)));
  ASSERT_OK(f.s().w1(ticket, "attachment/" + d, attachment(d)));
  ASSERT_OK(f.s().w1("participant-x", "kind", json::Value("participant")));
  ASSERT_OK(f.s().w1("participant-x", "avatar", json::Value(e)));
  ASSERT_OK(f.s().w1("participant-y", "kind", json::Value("participant")));
  // An avatar may also be a web address, which names no blob and so must be missing from the sets
  // below.
  ASSERT_OK(f.s().w1("participant-y", "avatar", json::Value("https://example.org/me.png")));
  // What the pass reads, from the log's candidates, against every entity.
  auto same_as_a_walk = [&f](const std::string& step) {
    const blob_refs::BlobRefs fast = blob_refs::blob_refs(f.s());
    // The reference answer goes over all entities in the log. The quick one must agree with it
    // after each step, or a blob in use could be overlooked.
    const blob_refs::BlobRefs walk = blob_refs::blob_refs_of(f.s(), f.s().log().entity_ids());
    EXPECT_EQ(fast.referenced, walk.referenced) << step;
    EXPECT_EQ(fast.to_fetch, walk.to_fetch) << step;
  };
  same_as_a_walk("written");

  // The hash of b appears only in upper case and c only on a deleted item, so neither is named.
  // What remains is the live task's, the ticket's and the avatar.
  EXPECT_EQ(blob_refs::referenced_blobs(f.s()), (std::set<std::string>{a, d, e}));
  EXPECT_EQ(blob_refs::referenced_blobs_where(f.s(), [&](std::string_view id) { return id == live; }),
            (std::set<std::string>{a, e}));  // avatars whatever the test
  EXPECT_EQ(blob_refs::blobs_to_fetch(f.s()), (std::set<std::string>{a, d, e}));

  // An archived ticket's attachment is named but fetched only once opened.
  ASSERT_OK(archiving::archive_items(f.s(), {ticket}));
  EXPECT_EQ(blob_refs::referenced_blobs(f.s()), (std::set<std::string>{a, d, e}));
  EXPECT_EQ(blob_refs::blobs_to_fetch(f.s()), (std::set<std::string>{a, e}));
  same_as_a_walk("archived");
  auto job = archiving::next_archive_job(f.s());
  ASSERT_TRUE(job);
  ASSERT_OK(archiving::seal_archive(f.s(), *job));
  archiving::settle_archive(f.s());
  same_as_a_walk("sealed and evicted");
  // Opening brings the attachment's row back into the log and makes the blob worth fetching again,
  // although the ticket is still archived.
  ASSERT_OK(archiving::open_archived(f.s(), ticket));
  EXPECT_EQ(blob_refs::blobs_to_fetch(f.s()), (std::set<std::string>{a, d, e}));
  same_as_a_walk("opened");
}

Presence presence_of(std::string device, std::int64_t at, std::optional<std::string> host = std::nullopt) {
  Presence p;
  p.device = std::move(device);
  p.at = at;
  p.host = std::move(host);
  return p;
}

TEST(PresenceMap, KeptReplacedForgottenAndListed) {
  // The clock is set to the same time as most of the presences below, so those are fresh and their
  // age is no reason for poor health.
  Folder f("dev-a", 1'800'001);
  // dev-z's access point is archived; dev-b and dev-c are known by their
  // facts only.
  ASSERT_OK(remote::apply_remote(
      f.s(), {remote_fact("dev-z", 1, 10, "access_point:dev-z", "kind", json::Value("access_point")),
              remote_fact("dev-z", 2, 10, "access_point:dev-z", "archived", json::Value(true)),
              remote_fact("dev-c", 1, 10, "access_point:dev-c", "name", json::Value("kitchen"))}));
  EXPECT_TRUE(presences::node_health(f.s()).empty());
  EXPECT_EQ(presences::node_health_json(f.s()), "[]");

  Presence stopped = presence_of("dev-b", 1'800'001, "zeta");
  SyncCheck check;
  // Sync has been expected since 0 and has not come by 1'800'001 ms, which is what makes this
  // device failing, with 0 as the time since when.
  check.expected_since = 0;
  stopped.checks.sync = check;
  // Presences are kept per device, together with the string given first. The second one for dev-b
  // therefore takes the place of this one and changes "r1" to "r2".
  presences::set_presence(f.s(), "r1", presence_of("dev-b", 5));
  presences::set_presence(f.s(), "r2", stopped);  // replaces the first
  presences::set_presence(f.s(), "", presence_of("dev-c", 1'800'001));
  presences::set_presence(f.s(), "", presence_of("dev-a", 1'800'001));
  presences::set_presence(f.s(), "", presence_of("dev-z", 1'800'001));
  // No name is known for this device, so its label is cut from its id.
  presences::set_presence(f.s(), "", presence_of("dev-y-long-id", 1'800'001, ""));
  ASSERT_EQ(presences::presence_map(f.s()).at("dev-b").first, "r2");

  // By label: "dev-y-lo" (the id's first 8), "kitchen", "zeta"; never the
  // own or an archived device.
  auto nodes = presences::node_health(f.s());
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].label, "dev-y-lo");
  EXPECT_EQ(nodes[1].label, "kitchen");
  EXPECT_EQ(nodes[2].device, "dev-b");
  EXPECT_EQ(nodes[2].label, "zeta");
  EXPECT_EQ(nodes[2].health.status, HealthStatus::Failing);
  ASSERT_EQ(nodes[2].health.reasons.size(), 1u);
  EXPECT_EQ(nodes[2].health.reasons[0].code, "sync_stopped");
  EXPECT_EQ(nodes[2].health.since_ms, 0);
  // The notice time is counted from the presence's own time and not from the start of the trouble,
  // which was 0.
  EXPECT_EQ(nodes[2].notify_at, 1'800'001 + presence::kSilenceNoticeMs);

  // The test function says which devices to keep, and all others are forgotten, the own device
  // included.
  presences::retain_presence(f.s(), [](std::string_view dev) { return dev == "dev-c"; });
  ASSERT_EQ(presences::presence_map(f.s()).size(), 1u);
  EXPECT_EQ(presences::node_health(f.s()).front().device, "dev-c");
}

TEST(RemoteRows, IngestBatchSkipsLinesThatDoNotRead) {
  Folder f;
  // Two good rows with an empty and a broken line between them. Both rows must be taken in, so
  // reading has to go on past the line that fails.
  const std::string text = write_fact(remote_fact("dev-b", 1, kT0, "x", "kind", json::Value("item"))) +
                           "\n\n{damaged\n" +
                           write_fact(remote_fact("dev-b", 2, kT0, "x", "title", json::Value("t"))) + "\n";
  auto took = sync::ingest_batch(f.s(), text);
  ASSERT_OK(took);
  EXPECT_EQ(*took, 2u);
  // Reading the same text again yields rows that are all held, so a batch downloaded twice does no
  // harm.
  EXPECT_EQ(*sync::ingest_batch(f.s(), text), 0u);
  EXPECT_EQ(*reads::str_attr(f.s(), "x", "title"), "t");
}

}  // namespace
}  // namespace orvane::testing
