// Archiving closed tickets: their rows (the ticket's own facts and those of
// its comments and logs) leave the live log and the journal for an archive
// file in the cloud folder and a local copy, the ticket stays listed
// through its summary and catalog entry, and its rows come back when it is
// opened or restored. What the store keeps for it is its ArchiveState
// (store/cloud/cloud_side.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fact.h"
#include "base/result.h"
#include "cloud/archive_files.h"
#include "log/ranges.h"
#include "store/cloud/cloud_side.h"
#include "store/store.h"

namespace orvane::archiving {

// One archive file of a ticket of the catalog and the rows it claims.
struct ArchiveClaim {
  std::string ticket;
  std::string name;  // the file's path in the cloud folder
  RangeMap rows;
  // The rows of the catalog facts that describe the file.
  std::vector<ArchiveState::RowKey> named;
};

// ------------------------------------------------------------- by hand

// Writes `archived` = true for each ticket not archived yet, in one batch.
// A lookup error, or an id that is no ticket, fails before anything is
// written.
Result<void> archive_items(Store& store, const std::vector<std::string>& ids);
// `archived` = false for an archived item, then settles so its rows come back.
Result<void> restore_item(Store& store, std::string_view id);
// Brings an archived ticket's rows back and keeps them while the store
// lives; whether its archive is loaded now.
Result<bool> open_archived(Store& store, std::string_view id);

// ------------------------------------------------------------- automatic

// At most once an hour: marks tickets that came back with the "back"
// marker, and archives closed tickets without a row in the last 30 days.
Result<void> auto_archive(Store& store);
// The ticket's rows: its own facts, its comments' and logs' facts, and the
// facts of the comments its catalog entry lists.
std::vector<const Fact*> ticket_rows(const Store& store, std::string_view ticket);
// What an automatic marker saw, per device.
RangeMap rows_known_of(const Store& store, std::string_view ticket);

// ------------------------------------------------------------- jobs and sealing

// The archive file of the first archived ticket with rows still to carry
// and none of this device's rows unproven; none when there is none.
std::optional<archive::ArchiveJob> next_archive_job(Store& store);
// The job's file is in the cloud folder: keeps the copy and writes the
// catalog fact unless the catalog lists the file already.
Result<void> seal_archive(Store& store, const archive::ArchiveJob& job);
// Evicts the sealed rows of archived tickets from the log, and reads back
// the rows of tickets that became live again.
void settle_archive(Store& store);
// Runs once: notes the rows the catalog's files hold.
void load_archive_index(Store& store);
void read_archive_copies(Store& store);
// Takes in the rows of an archive file wanted on this device; the count
// taken in.
Result<std::size_t> ingest_archive_file(Store& store, std::string_view path, std::string_view text);
// Takes in a batch of facts read from archive copies or packs: what the
// log holds already (or the batch gave before) is left out, a fact an
// archive entry still covers is only noted as held, the rest is appended
// to the journal and taken into the log. The count of new facts.
Result<std::size_t> take_in_archive_batch(Store& store, const std::vector<Fact>& batch);
// This device's rows that clash with incoming rows under the same number
// are written again under their again numbers; the count written.
Result<std::size_t> publish_numbered_again(Store& store, const std::vector<Fact>& incoming);
// Every journal row a catalog file of the tickets lists and the log does
// not hold goes back into the log.
void restore_from_journal(Store& store, const std::set<std::string>& tickets);
// A host whose journal the store cannot read back (the web view's outbox)
// is asked for its stored rows while a ticket wanted here misses rows;
// those rows of the facts it hands over go into the log, the count taken.
bool local_rows_wanted(Store& store);
std::size_t restore_local_rows(Store& store, std::vector<Fact> facts);

// ------------------------------------------------------------- taking rows out of the journal

void note_read_back(Store& store, std::string_view path, std::string_view ticket, const std::vector<Fact>& rows);
// Removes the read-back rows whose copy is kept and checks out; the count
// removed.
Result<std::size_t> take_out_of_journal(Store& store);
void forget_read_back(Store& store);
bool may_take_out(const Store& store, std::string_view dev, std::uint64_t seq);
// The journal holds the row (read from it, or appended back to it): it
// may leave it again.
void note_in_journal(Store& store, std::string_view dev, std::uint64_t seq);

// ------------------------------------------------------------- queries

// What the archive catalog holds for a ticket; null when it holds nothing.
const TicketArchive* archived_ticket(const Store& store, std::string_view ticket);
// Every row the catalog's files list for the entity is in the log (true
// for an entity the catalog does not list).
bool archive_loaded(const Store& store, std::string_view entity);
bool is_archived(const Store& store, std::string_view entity);
// The same with the catalog taken once (archive_catalog): a caller asking
// of many items on several threads then takes no lock per item.
bool is_archived(const Store& store, std::string_view entity, const Catalog& catalog);
const Catalog& archive_catalog(const Store& store);

// The live (or the archived) tickets as the item index lists them, in id
// order with their status groups, without building the index: found
// through the log's ticket candidates.
std::vector<IndexedItem> listed_tickets(const Store& store, bool archived);
std::vector<std::string> tickets_to_read(const Store& store);
// The catalog's files whose path `accept` takes, ticket by ticket.
std::vector<ArchiveClaim> archive_claims(const Store& store, const std::function<bool(std::string_view)>& accept);
// Archive file paths that list rows of this device among `covered` (not
// yet proven), and the rows proven by a summary that keeps them.
std::pair<std::set<std::string>, RangeSet> own_rows_to_compare(Store& store, const RangeSet& covered,
                                                                const RangeSet& proven);
// Claim order: files with a claimed row still in the journal, of archived
// tickets not opened here.
std::vector<std::string> archive_files_to_take_out(const Store& store, const std::vector<ArchiveClaim>& claims);
bool archived_and_closed(const Store& store, std::string_view ticket);
bool stays_archived(const Store& store, std::string_view dev, std::uint64_t seq);
// Some file of the ticket's catalog entry, not among the unsealed names,
// lists the row.
bool row_sealed(const Store& store, std::string_view ticket, std::string_view dev, std::uint64_t seq);
bool is_own_unproven(const Store& store, std::string_view dev, std::uint64_t seq);
// Replaces the set of this device's rows published but not proven yet.
void set_own_unproven(Store& store, RangeSet rows);

// ------------------------------------------------------------- copies

// A listing of the cloud folder is done: the catalog files it lacks are
// sorted into lost (their rows no longer count as sealed), to upload again
// and to ask the host for; a change makes the next settling run.
void note_cloud_files(Store& store, const std::set<std::string>& names);

// Keeps a copy only under "archive/<ticket>/<hash>.jsonl" matching its text.
bool keep_archive_copy(Store& store, std::string_view path, std::string_view text);
// The kept copy's text when it matches its name.
std::optional<std::string> kept_copy(const Store& store, std::string_view path);
// The first file to upload again, in name order, that `skip` does not
// hold and whose kept copy checks out, with its text.
std::optional<std::pair<std::string, std::string>> copy_to_upload_again(const Store& store,
                                                                        const std::set<std::string>& skip);
// In name order, the files of the tickets to read, the lost files and those
// to ask the host for, that only the host can hand in.
std::vector<std::string> archive_copies_wanted(const Store& store);
// The files of the tickets to read, ticket by ticket, the lost ones left
// out: what a sync pass downloads.
std::vector<std::string> archive_files_wanted(const Store& store);

}  // namespace orvane::archiving
