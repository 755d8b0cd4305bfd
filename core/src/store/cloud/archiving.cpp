/*
 * Moves the rows of archived tickets out of the in-memory log once catalog files hold them, and
 * brings them back when a ticket is opened, restored or active again. A ticket's "archived" facts
 * decide its state, the catalog says which file lists which row, and ArchiveState carries the rest
 * between calls. load_archive_index has to run first, so several entry points call it; it ends in
 * settle_archive, which evicts and reads back. An evicted row may still sit in the journal until
 * take_out_of_journal finds it in a kept copy that verifies.
 */
#include "store/cloud/archiving.h"

#include <algorithm>
#include <limits>
#include <map>

#include "cloud/copies.h"
#include "store/cloud/remote.h"
#include "store/reads.h"
#include "store/shared_read.h"
#include "store/time/series_repair.h"
#include "store/cloud/keepers.h"
#include "store/entities.h"
#include "store/items/status.h"

namespace orvane::archiving {

namespace {

using RowKey = ArchiveState::RowKey;

constexpr std::int64_t kAutoInterval = 3'600'000;       // one hour
constexpr std::int64_t kQuietFor = 2'592'000'000;       // 30 days
constexpr std::uint64_t kAgainFloor = archive::kAgainFloor;

ArchiveState& state(Store& s) { return s.state<CloudSide>().archive; }
const ArchiveState& state(const Store& s) { return s.state<CloudSide>().archive; }

// Catalog reads go through the log, which keeps the catalog current.
const Catalog& catalog_of(const Store& s) { return const_cast<Store&>(s).log_mut().catalog(); }

// The difference stops at the ends of the range instead of wrapping. The sign of b tells which
// end: the lowest value minus 1 stays the lowest value.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out))
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// The closing slash keeps the prefix of ticket AB1 from matching the files of AB12.
std::string file_prefix(std::string_view ticket) { return "archive/" + std::string(ticket) + "/"; }

// The catalog's files of a ticket: path -> rows.
template <class F>
void each_file(const Catalog& cat, std::string_view ticket, F&& f) {
  const std::string prefix = file_prefix(ticket);
  // file_rows is sorted by path, so a ticket's files lie side by side. The callback must not
  // change the catalog, whose map is being walked.
  for (auto it = cat.file_rows.lower_bound(prefix); it != cat.file_rows.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    f(it->first, it->second);
  }
}

// The rows the ticket's summaries keep: those of the summary in each of its
// catalog facts and of the log's summary facts.
std::set<RowKey> summary_rows(const Store& s, std::string_view ticket) {
  std::set<RowKey> out;
  const std::string entity = std::string(kArchivePrefix) + std::string(ticket);
  for (const auto& af : s.log().attrs_with_prefix(entity, "file/")) {
    auto sum = af.fact.v.is_object() ? af.fact.v.find("summary") : af.fact.v.end();
    if (!af.fact.v.is_object() || sum == af.fact.v.end()) continue;
    for (const Fact& g : archive::decode_summary(ticket, *sum)) out.emplace(g.dev.str(), g.seq);
  }
  const Summaries& sums = const_cast<Store&>(s).log_mut().summaries();
  if (auto it = sums.by_ticket.find(std::string(ticket)); it != sums.by_ticket.end())
    for (const auto& [key, row] : it->second) out.emplace(row.dev, row.seq);
  return out;
}

// Picks by beats, not by place in the log. The result points at the log's own fact, so use it
// before the log changes.
const Fact* latest_by_hand(const FactLog& log, std::string_view ticket) {
  const Fact* latest = nullptr;
  for (const Fact& f : log.facts_of(ticket))
    if (archive::is_by_hand(f) && (!latest || f.beats(*latest))) latest = &f;
  return latest;
}

// An automatic marker decides, says archived, and the ticket holds a row it
// never saw.
bool came_back(const Store& s, std::string_view ticket) {
  const Fact* w = s.log().winner(ticket, "archived");
  if (!w || !archive::says_archived(w->v)) return false;
  auto saw = archive::auto_saw(w->v);
  if (!saw) return false;
  // An archiving by hand that the marker never saw stands on its own, so unseen rows are no reason
  // to write a return marker; is_archived judges by that fact too.
  if (const Fact* b = latest_by_hand(s.log(), ticket); b && b->v.get<bool>() && !archive::saw_row(*saw, *b))
    return false;
  for (const Fact* f : ticket_rows(s, ticket)) {
    // A marker lists the rows known before it was written, so its own row is missing from the
    // list. Without this skip a marker would look outdated at once.
    if (f->e == ticket && f->a == "archived") continue;
    if (!archive::saw_row(*saw, *f)) return true;
  }
  return false;
}

bool is_ticket(const Store& s, std::string_view id) { return entities::is_item(s, id) && entities::type_of(s, id) == ItemType::Ticket; }

json::Value marker(const Store& s, std::string_view ticket, bool back) {
  json::Value v = json::Value::object();
  if (back) v["back"] = true;
  v["saw"] = range_map_to_json(rows_known_of(s, ticket));
  return v;
}

Result<void> write_markers(Store& s, const std::vector<std::string>& tickets, bool back) {
  if (tickets.empty()) return {};
  return s.in_batch([&]() -> Result<void> {
    for (const std::string& t : tickets) ORV_TRY(s.w1(t, "archived", marker(s, t, back)));
    return {};
  });
}

// The archive index holds the row: noted when the index was loaded, or
// listed by a catalog file since.
bool indexed(const Store& s, std::string_view dev, std::uint64_t seq) {
  return range_map_contains(state(s).index, dev, seq) || catalog_of(s).owner(dev, seq) != nullptr;
}

// Rows the log took in from summaries never sit in the journal: noted as
// adopted, nothing tries to take them out of it.
void note_log_adopted(Store& s) {
  for (const Fact& f : s.log_mut().take_adopted()) state(s).adopted[f.dev.str()].insert(f.seq);
}

// The exact opposite of archived_and_closed: a ticket's sealed rows are either wanted in memory or
// may be evicted, not both.
bool wanted_here(const Store& s, std::string_view ticket) {
  return state(s).opened.count(std::string(ticket)) > 0 || !archiving::is_archived(s, ticket);
}

}  // namespace

// ------------------------------------------------------------- by hand

Result<void> archive_items(Store& store, const std::vector<std::string>& ids) {
  // Every id is checked before the first write, so one wrong id leaves all the tickets as they
  // were.
  for (const std::string& id : ids) {
    ORV_ASSIGN(ItemType type, entities::require_item(store, id));
    if (type != ItemType::Ticket)
      return Error::invalid_value("id", id + " is not a ticket: only a ticket is archived");
  }
  return store.in_batch([&]() -> Result<void> {
    for (const std::string& id : ids)
      if (!archiving::is_archived(store, id)) ORV_TRY(store.w1(id, "archived", json::Value(true)));
    return {};
  });
}

// Adds a false fact rather than removing the archiving one; settling then reads the evicted rows
// back. An item that is not archived gets no fact.
Result<void> restore_item(Store& store, std::string_view id) {
  ORV_TRY(entities::require_item(store, id));
  if (!archiving::is_archived(store, id)) return {};
  ORV_TRY(store.w1(id, "archived", json::Value(false)));
  settle_archive(store);
  return {};
}

// Answers whether all the rows the catalog lists for the item are in memory now; false means
// neither the journal nor the kept copies gave them all. An item the catalog does not list answers
// true.
Result<bool> open_archived(Store& store, std::string_view id) {
  ORV_TRY(entities::require_item(store, id));
  // Opening changes what the store holds: a read sharing it leaves that to
  // the same call with the store to itself.
  if (shared_read::active() && (!state(store).index_loaded || archived_ticket(store, id))) return shared_read::refuse();
  load_archive_index(store);
  if (!archiving::archived_ticket(store, id)) return true;
  // Noted before the reading: read_archive_copies goes through tickets_to_read, which passes over
  // an archived ticket that is not opened, and settle_archive could evict the rows again.
  if (archiving::is_archived(store, id)) state(store).opened.insert(std::string(id));
  if (!archiving::archive_loaded(store, id)) {
    // Evicted rows may still sit in the journal, so that is tried before the kept copies.
    restore_from_journal(store, {std::string(id)});
    if (!archiving::archive_loaded(store, id)) read_archive_copies(store);
  }
  return archiving::archive_loaded(store, id);
}

// ------------------------------------------------------------- automatic

std::vector<const Fact*> ticket_rows(const Store& store, std::string_view ticket) {
  // Gathers pointers into the log, good until it changes. The owners are the ticket, its
  // dependents of kind comment or log, and the comments the catalog names; `add` drops repeats,
  // since a comment found both ways would give its facts twice.
  const FactLog& log = store.log();
  std::vector<std::string_view> owners{ticket};
  auto add = [&owners](std::string_view e) {
    if (std::find(owners.begin(), owners.end(), e) == owners.end()) owners.push_back(e);
  };
  for (std::string_view d : log.dependents_of(ticket)) {
    auto k = reads::str_view(store, d, "kind");
    if (k && (*k == "comment" || *k == "log")) add(d);
  }
  if (const TicketArchive* t = archiving::archived_ticket(store, ticket))
    for (const std::string& c : t->comments) add(c);
  std::vector<const Fact*> out;
  for (std::string_view e : owners)
    for (const Fact& f : log.facts_of(e)) out.push_back(&f);
  return out;
}

// What a marker written now counts as seen: this device's indexed rows of all tickets less the
// unproven ones, the ticket's rows in memory, and its rows in the catalog, which covers evicted
// ones.
RangeMap rows_known_of(const Store& store, std::string_view ticket) {
  const ArchiveState& st = state(store);
  RangeMap out;
  if (auto own = st.index.find(store.device_id()); own != st.index.end()) {
    RangeSet rows = own->second.without(st.own_unproven);
    if (!rows.empty()) out[store.device_id()] = std::move(rows);
  }
  for (const Fact* f : ticket_rows(store, ticket)) out[f->dev.str()].insert(f->seq);
  if (const TicketArchive* t = archiving::archived_ticket(store, ticket))
    for (const auto& [dev, rows] : t->rows) out[dev].union_with(rows);
  return out;
}

Result<void> auto_archive(Store& store) {
  ArchiveState& st = state(store);
  const std::int64_t now = store.now();
  // The first call runs at once. After a run at 10:00 a call at 10:59 returns here and one at
  // 11:00 goes on. The time is noted before the work, so a failing run waits its hour too.
  if (st.last_auto_run && saturating_sub(now, *st.last_auto_run) < kAutoInterval) return {};
  st.last_auto_run = now;
  load_archive_index(store);

  const std::vector<IndexedItem> live = listed_tickets(store, false);
  std::vector<std::string> back;
  for (const IndexedItem& e : live)
    if (came_back(store, e.id)) back.push_back(e.id);
  ORV_TRY(write_markers(store, back, true));

  const std::int64_t cut_off = saturating_sub(now, kQuietFor);
  std::vector<std::string> quiet;
  for (const IndexedItem& e : live) {
    if (e.group != StatusGroup::Closed) continue;
    // A ticket just marked as back may be closed and long quiet too; without this test the same
    // run would mark it archived again.
    if (std::find(back.begin(), back.end(), e.id) != back.end()) continue;
    const auto rows = ticket_rows(store, e.id);
    // The cut-off itself counts as quiet: a newest row exactly 30 days old lets the ticket be
    // archived, one a millisecond younger does not. Facts of comments and logs count too.
    if (std::none_of(rows.begin(), rows.end(), [cut_off](const Fact* f) { return f->ts > cut_off; }))
      quiet.push_back(e.id);
  }
  return write_markers(store, quiet, false);
}

// ------------------------------------------------------------- jobs and sealing

std::optional<archive::ArchiveJob> next_archive_job(Store& store) {
  // Gives one job per call, for the first ticket by id with rows to seal. Once seal_archive has
  // listed the file, its rows count as sealed and the next call moves on. One unproven row holds
  // back its whole ticket.
  load_archive_index(store);
  const std::string& own = store.device_id();
  for (const IndexedItem& e : listed_tickets(store, true)) {
    std::vector<Fact> carry;
    bool unproven = false;
    for (const Fact* f : ticket_rows(store, e.id)) {
      if (row_sealed(store, e.id, f->dev.view(), f->seq)) continue;
      // This device's row may already be indexed under its second number, the one
      // publish_numbered_again gives; then it is not carried once more.
      if (f->dev == own && f->seq < kAgainFloor && indexed(store, own, archive::again_number(*f))) continue;
      if (is_own_unproven(store, f->dev.view(), f->seq)) unproven = true;
      carry.push_back(*f);
    }
    if (carry.empty() || unproven) continue;

    std::vector<Fact> summary;
    for (const auto& af : store.log().attrs(e.id))
      if (archive::in_summary(af.attr)) summary.push_back(af.fact);
    // The latest decision by hand can be hidden behind a later automatic marker. is_archived looks
    // for it, so the summary has to keep it when the other rows are evicted.
    if (const Fact* b = latest_by_hand(store.log(), e.id);
        b && std::none_of(summary.begin(), summary.end(), [b](const Fact& f) { return f == *b; }))
      summary.push_back(*b);
    return archive::archive_job(e.id, std::move(carry), archive::summary_of(summary));
  }
  return std::nullopt;
}

// The copy is kept before the catalog fact is written, because once the catalog lists the file
// settle_archive may evict its rows, and reading them back may need the copy. A path the catalog
// already has gets no second fact.
Result<void> seal_archive(Store& store, const archive::ArchiveJob& job) {
  state(store).unsealed.erase(job.path);
  keep_archive_copy(store, job.path, job.text);
  if (catalog_of(store).file_rows.count(job.path)) return {};
  return store.w1(std::string(kArchivePrefix) + job.ticket, "file/" + job.hash, job.catalog_value());
}

void settle_archive(Store& store) {
  load_archive_index(store);
  ArchiveState& st = state(store);
  const Catalog& cat = catalog_of(store);
  // settled_at is the log version of the last settling. Changes outside the log that matter here,
  // such as a new set of unproven rows, reset it.
  if (cat.tickets.empty() || st.settled_at == store.log().version()) return;

  RangeMap evict;
  std::set<std::string> to_read;
  for (const auto& [ticket, entry] : cat.tickets) {
    const bool archived = archiving::is_archived(store, ticket);
    if (!archived && !archiving::archive_loaded(store, ticket)) to_read.insert(ticket);
    if (!archived || st.opened.count(ticket)) continue;
    const std::set<RowKey> kept = summary_rows(store, ticket);
    for (const Fact* f : ticket_rows(store, ticket)) {
      if (!row_sealed(store, ticket, f->dev.view(), f->seq)) continue;
      // Sealed is not enough: the summary's rows stay in the log for an archived ticket too, and
      // so do this device's rows not proven yet.
      if (kept.count({f->dev.str(), f->seq}) || is_own_unproven(store, f->dev.view(), f->seq)) continue;
      evict[f->dev.str()].insert(f->seq);
    }
  }
  // Done after the loop, since ticket_rows hands out pointers into the log that an eviction could
  // upset.
  if (!evict.empty()) {
    store.log_mut().evict_rows(evict);
    for (const auto& [dev, rows] : evict) st.evicted[dev].union_with(rows);
  }
  if (!to_read.empty()) {
    // The journal is tried first, then the kept copies. What neither gives stays missing, and
    // tickets_to_read goes on naming the ticket.
    restore_from_journal(store, to_read);
    read_archive_copies(store);
  }
  // Read at the end, because evicting and adopting above may move the version; the one from the
  // start could make the next call do the work again.
  st.settled_at = store.log().version();
}

void load_archive_index(Store& store) {
  ArchiveState& st = state(store);
  if (st.index_loaded) return;
  // Set before the work: settle_archive at the end calls this function again, and without the flag
  // the two would call each other for ever.
  st.index_loaded = true;
  FactLog& log = store.log_mut();
  IndexedUnknown unknown = log.indexed_unknown();
  log.note_indexed_rows();  // raises the log's tops and latest time too
  // What the journal did not give never sits in it: nothing tries to take
  // those rows out of it (a pass would fetch their files for that).
  for (const auto& [dev, rows] : unknown.rows) {
    st.evicted[dev].union_with(rows);
    st.adopted[dev].union_with(rows);
  }
  for (const auto& [ticket, entry] : log.catalog().tickets)
    for (const auto& [dev, rows] : entry.rows) st.index[dev].union_with(rows);
  note_log_adopted(store);
  // New facts must not reuse the number of an indexed row, even where the journal lacks that row.
  // Numbers from kAgainFloor up are left out: rows 1 to 40 and one above the floor give 40.
  if (auto own = st.index.find(store.device_id()); own != st.index.end())
    if (auto top = own->second.max_below(kAgainFloor)) store.raise_seq_floor(*top);
  settle_archive(store);
}

void read_archive_copies(Store& store) {
  load_archive_index(store);
  const Catalog& cat = catalog_of(store);
  for (const std::string& ticket : tickets_to_read(store)) {
    // Paths are collected first, since taking a file in changes the log while each_file would
    // still be walking its catalog.
    std::vector<std::string> paths;
    each_file(cat, ticket, [&paths](const std::string& path, const RangeMap&) { paths.push_back(path); });
    for (const std::string& path : paths)
      if (auto text = kept_copy(store, path)) (void)ingest_archive_file(store, path, *text);
  }
}

// Returns how many rows came into memory. A text that does not read as this path's file counts as
// 0, not as an error; so does a file of a ticket not wanted here.
Result<std::size_t> ingest_archive_file(Store& store, std::string_view path, std::string_view text) {
  load_archive_index(store);
  auto rows = archive::read_archive_file(path, text);
  if (!rows) return std::size_t{0};
  std::vector<Fact> facts;
  facts.reserve(rows->size());
  for (auto& [key, f] : *rows) facts.push_back(f);
  // Comes before the test whether the ticket is wanted: two facts of this device under one number
  // are dealt with even if the ticket stays archived.
  ORV_TRY(publish_numbered_again(store, facts));
  auto ticket = archive::ticket_of_file(text);
  if (!ticket || !wanted_here(store, *ticket)) return std::size_t{0};

  std::vector<Fact> fresh;
  // Asks for rows in memory, not for rows known: an evicted row is known to the log and yet has to
  // come back.
  for (Fact& f : facts)
    if (!store.log().in_memory(f.dev.view(), f.seq)) fresh.push_back(std::move(f));
  if (fresh.empty()) return std::size_t{0};
  // The journal comes first: if the append fails, these rows have not entered the log. The rows
  // are noted as journaled before the loop below moves the facts away.
  ORV_TRY(store.journal().append_taken_back(fresh));
  for (const Fact& f : fresh) note_in_journal(store, f.dev.view(), f.seq);
  for (Fact& f : fresh) store.log_mut().adopt(std::move(f));
  note_log_adopted(store);
  return fresh.size();
}

// Counts the batch's rows new to the log, those it skips included. Rows the log knows, evicted
// ones too, and repeats within the batch are passed over.
Result<std::size_t> take_in_archive_batch(Store& store, const std::vector<Fact>& batch) {
  load_archive_index(store);
  std::vector<const Fact*> fresh;
  std::set<std::pair<std::string_view, std::uint64_t>> seen;
  for (const Fact& f : batch) {
    if (range_map_contains(store.log().loaded(), f.dev.view(), f.seq)) continue;
    if (!seen.emplace(f.dev.view(), f.seq).second) continue;
    fresh.push_back(&f);
  }
  if (fresh.empty()) return std::size_t{0};
  std::vector<Fact> appended;
  for (const Fact* f : fresh) {
    // A sealed row of an archived, unopened ticket is not written to the journal; the log is told
    // to skip it.
    if (stays_archived(store, f->dev.view(), f->seq))
      store.log_mut().skip(*f);
    else
      appended.push_back(*f);
  }
  if (!appended.empty()) {
    ORV_TRY(store.journal().append_taken_back(appended));
    for (Fact& f : appended) store.log_mut().apply(std::move(f));
    settle_archive(store);
    series_repair::ensure_recurring_instances(store);
  }
  return fresh.size();
}

// Deals with one number of this device standing for two different facts: row 12 in memory says one
// thing, the incoming row 12 another. Both are stored again as copies under their again_number,
// and this leaves the row 12 in memory as it is. Returns how many copies were stored.
Result<std::size_t> publish_numbered_again(Store& store, const std::vector<Fact>& incoming) {
  const std::string& own = store.device_id();
  std::vector<Fact> copies;
  auto add = [&](const Fact& f) {
    const std::uint64_t n = archive::again_number(f);
    if (indexed(store, own, n)) return;
    if (std::any_of(copies.begin(), copies.end(), [n](const Fact& c) { return c.seq == n; })) return;
    Fact c = f;
    c.seq = n;
    copies.push_back(std::move(c));
  };
  for (const Fact& f : incoming) {
    if (f.dev != own || !store.log().in_memory(own, f.seq)) continue;
    auto mine = remote::own_row(store, f.seq);
    if (!mine || *mine == f) continue;
    add(*mine);
    add(f);
  }
  // Copies stored by an earlier pass are in memory and drop out here, so the same file can come in
  // twice.
  std::erase_if(copies, [&](const Fact& c) { return store.log().in_memory(own, c.seq); });
  if (copies.empty()) return std::size_t{0};
  ORV_TRY(store.journal().append_taken_back(copies));
  for (const Fact& c : copies) store.log_mut().adopt(c);
  state(store).settled_at.reset();
  return copies.size();
}

namespace {

// The rows the catalog's files of the tickets list.
RangeMap rows_of_tickets(const Store& store, const std::set<std::string>& tickets) {
  const Catalog& cat = catalog_of(store);
  RangeMap wanted;
  for (const std::string& t : tickets)
    if (auto it = cat.tickets.find(t); it != cat.tickets.end())
      for (const auto& [dev, rows] : it->second.rows) wanted[dev].union_with(rows);
  return wanted;
}

// The facts among `facts` that `wanted` lists and the log does not hold go
// into the log; their count.
std::size_t adopt_wanted(Store& store, const RangeMap& wanted, std::vector<Fact> facts) {
  std::size_t n = 0;
  for (Fact& f : facts)
    if (range_map_contains(wanted, f.dev.view(), f.seq) && !store.log().in_memory(f.dev.view(), f.seq)) {
      store.log_mut().adopt(std::move(f));
      ++n;
    }
  return n;
}

}  // namespace

void restore_from_journal(Store& store, const std::set<std::string>& tickets) {
  const RangeMap wanted = rows_of_tickets(store, tickets);
  if (wanted.empty()) return;
  // A journal that cannot be read gives nothing back now; the next settling
  // tries again.
  auto loaded = store.journal().load();
  if (!loaded.ok()) return;
  adopt_wanted(store, wanted, std::move(loaded).value());
}

// Tells whether restore_local_rows has anything to look for; with no ticket to read, that call
// adopts nothing.
bool local_rows_wanted(Store& store) {
  load_archive_index(store);
  return !tickets_to_read(store).empty();
}

std::size_t restore_local_rows(Store& store, std::vector<Fact> facts) {
  load_archive_index(store);
  const std::vector<std::string> tickets = tickets_to_read(store);
  const RangeMap wanted = rows_of_tickets(store, {tickets.begin(), tickets.end()});
  if (wanted.empty()) return 0;
  return adopt_wanted(store, wanted, std::move(facts));
}

// ------------------------------------------------------------- taking rows out of the journal

bool may_take_out(const Store& store, std::string_view dev, std::uint64_t seq) {
  // A row may leave when its ticket is archived and unopened, index and log both know it, it is
  // neither marked adopted nor unproven, and no summary keeps it. If one test fails, the row
  // stays.
  const ArchiveState& st = state(store);
  const std::string* owner = catalog_of(store).owner(dev, seq);
  if (!owner || !archived_and_closed(store, *owner)) return false;
  if (!indexed(store, dev, seq)) return false;
  // Known to the log: evicted rows still sit in the journal until now.
  if (!range_map_contains(store.log().loaded(), dev, seq)) return false;
  if (range_map_contains(st.adopted, dev, seq) || is_own_unproven(store, dev, seq)) return false;
  return summary_rows(store, *owner).count({std::string(dev), seq}) == 0;
}

// Clears the adopted mark once the row has been appended; with the mark, may_take_out would refuse
// to take it out again.
void note_in_journal(Store& store, std::string_view dev, std::uint64_t seq) {
  RangeMap& adopted = state(store).adopted;
  if (range_map_contains(adopted, dev, seq)) adopted[std::string(dev)].remove(seq);
}

void note_read_back(Store& store, std::string_view path, std::string_view ticket, const std::vector<Fact>& rows) {
  (void)ticket;
  for (const Fact& f : rows)
    if (may_take_out(store, f.dev.view(), f.seq)) state(store).read_back.emplace_back(path, RowKey{f.dev.str(), f.seq});
}

Result<std::size_t> take_out_of_journal(Store& store) {
  ArchiveState& st = state(store);
  std::vector<std::pair<std::string, RowKey>> pairs = std::move(st.read_back);
  st.read_back.clear();
  for (auto& p : st.retry) pairs.push_back(std::move(p));
  st.retry.clear();

  std::map<RowKey, Fact> collected;
  std::map<std::string, std::optional<std::map<RowKey, Fact>>> files;  // path -> its rows, when its copy checks out
  std::vector<std::pair<std::string, RowKey>> retry;
  for (auto& [path, key] : pairs) {
    // Asked again, since the ticket may have been opened or restored after the row was queued.
    if (!may_take_out(store, key.first, key.second)) continue;
    const CopyState copy = keepers::archive_copies(store).state(path);
    if (copy == CopyState::Pending) {
      // A pending copy may yet be kept, so the pair waits for the next call. Other states but Kept
      // drop the pair, until note_read_back queues it again.
      retry.emplace_back(path, key);
      continue;
    }
    if (copy != CopyState::Kept) continue;
    auto file = files.find(path);
    if (file == files.end()) {
      // The row leaves the journal only when the kept copy verifies.
      std::optional<std::map<RowKey, Fact>> rows;
      if (auto text = kept_copy(store, path)) rows = archive::read_archive_file(path, *text);
      file = files.emplace(path, std::move(rows)).first;
    }
    if (!file->second) continue;
    auto row = file->second->find(key);
    if (row != file->second->end()) collected.emplace(key, row->second);
  }
  // Stored before the early return, or pairs still waiting would be lost when nothing was
  // collected.
  st.retry = std::move(retry);
  if (collected.empty()) return std::size_t{0};

  std::vector<Fact> facts;
  for (auto& [key, f] : collected) facts.push_back(f);
  ORV_ASSIGN(RemoveResult removed, store.journal().remove(facts));
  // Rows out of the journal are marked adopted, so may_take_out refuses them from now on. For a
  // skipped device nothing is marked, so its rows can be queued again.
  for (const auto& [key, f] : collected)
    if (std::find(removed.skipped.begin(), removed.skipped.end(), key.first) == removed.skipped.end())
      st.adopted[key.first].insert(key.second);
  return static_cast<std::size_t>(removed.removed);
}

void forget_read_back(Store& store) {
  state(store).read_back.clear();
  state(store).retry.clear();
}

// ------------------------------------------------------------- queries

std::vector<IndexedItem> listed_tickets(const Store& store, bool archived) {
  std::vector<IndexedItem> out;
  for (std::string_view id : store.log().ticket_candidates()) {
    if (!is_ticket(store, id) || entities::is_deleted(store, id) || archiving::is_archived(store, id) != archived) continue;
    // A ticket is no milestone: its group needs no children.
    out.push_back(IndexedItem{std::string(id), status::status_group_with(store, id, ChildrenMap::none())});
  }
  std::sort(out.begin(), out.end(), [](const IndexedItem& a, const IndexedItem& b) { return a.id < b.id; });
  return out;
}

std::vector<std::string> tickets_to_read(const Store& store) {
  std::vector<std::string> out;
  for (const auto& [ticket, entry] : catalog_of(store).tickets)
    if (wanted_here(store, ticket) && !archiving::archive_loaded(store, ticket)) out.push_back(ticket);
  return out;
}

std::vector<ArchiveClaim> archive_claims(const Store& store, const std::function<bool(std::string_view)>& accept) {
  std::vector<ArchiveClaim> out;
  const Catalog& cat = catalog_of(store);
  for (const auto& entry : cat.tickets) {
    const std::string& ticket = entry.first;  // a lambda may not capture a binding
    each_file(cat, ticket, [&](const std::string& path, const RangeMap& rows) {
      if (!accept(path)) return;
      std::vector<RowKey> named;
      if (auto d = cat.describers.find(path); d != cat.describers.end()) named.assign(d->second.begin(), d->second.end());
      out.push_back({ticket, path, rows, std::move(named)});
    });
  }
  return out;
}

// Splits this device's covered but unproven rows in memory. Those a summary keeps join the proven
// ones in the returned set; for the others the paths of the files listing them are returned. A row
// that no file lists adds to neither.
std::pair<std::set<std::string>, RangeSet> own_rows_to_compare(Store& store, const RangeSet& covered,
                                                                const RangeSet& proven) {
  load_archive_index(store);
  const Catalog& cat = catalog_of(store);
  const FactLog& log = store.log();
  const std::string& own = store.device_id();
  std::set<std::string> paths;
  RangeSet out = proven;
  for (std::size_t p = 0; p < log.size(); ++p) {
    const Fact& f = log.at(p);
    if (f.dev != own || !covered.contains(f.seq) || proven.contains(f.seq)) continue;
    const std::string* owner = cat.owner(own, f.seq);
    if (owner && log.summaries_built() && store.log_mut().summaries().keeps_row(f)) {
      out.insert(f.seq);
      continue;
    }
    if (owner && summary_rows(store, *owner).count({own, f.seq})) {
      out.insert(f.seq);
      continue;
    }
    for (const auto& [path, rows] : cat.file_rows)
      if (range_map_contains(rows, own, f.seq)) paths.insert(path);
  }
  return {std::move(paths), std::move(out)};
}

std::vector<std::string> archive_files_to_take_out(const Store& store, const std::vector<ArchiveClaim>& claims) {
  const ArchiveState& st = state(store);
  std::vector<std::string> out;
  std::map<std::string, std::set<RowKey>, std::less<>> kept;  // by ticket
  for (const ArchiveClaim& c : claims) {
    if (!archived_and_closed(store, c.ticket)) continue;
    // The rows its summary keeps and this device's rows not proven yet
    // stay in the journal (may_take_out): a file holding only those would
    // be fetched again at every pass for nothing.
    auto k = kept.find(c.ticket);
    if (k == kept.end()) k = kept.emplace(c.ticket, summary_rows(store, c.ticket)).first;
    bool still = false;
    for (const auto& [dev, rows] : c.rows) {
      RangeSet left = rows;
      // Taking away twice leaves what both sets hold: of rows 1 to 5 with 3 to 9 known, the inner
      // step leaves 1 and 2, the outer one 3 to 5.
      if (auto l = store.log().loaded().find(dev); l != store.log().loaded().end())
        left = rows.without(rows.without(l->second));
      else
        left.clear();
      if (auto a = st.adopted.find(dev); a != st.adopted.end()) left = left.without(a->second);
      if (dev == store.device_id()) left = left.without(st.own_unproven);
      RangeSet summed;
      for (auto it = k->second.lower_bound(RowKey{dev, 0}); it != k->second.end() && it->first == dev; ++it)
        summed.insert(it->second);
      left = left.without(summed);
      still = still || !left.empty();
    }
    if (still) out.push_back(c.name);
  }
  return out;
}

// Closed here means not opened in this store, and has nothing to do with StatusGroup::Closed.
bool archived_and_closed(const Store& store, std::string_view ticket) {
  return archiving::is_archived(store, ticket) && state(store).opened.count(std::string(ticket)) == 0;
}

bool stays_archived(const Store& store, std::string_view dev, std::uint64_t seq) {
  // A row listed just by files in `unsealed` has to be taken in, or next_archive_job could not
  // carry it into a new file; hence the test for sealed beside the one for archived.
  const std::string* owner = catalog_of(store).owner(dev, seq);
  return owner && state(store).opened.count(*owner) == 0 && row_sealed(store, *owner, dev, seq) &&
         archiving::is_archived(store, *owner);
}

bool row_sealed(const Store& store, std::string_view ticket, std::string_view dev, std::uint64_t seq) {
  // One file is enough: a row listed by two files stays sealed while one of them is not in
  // `unsealed`.
  const ArchiveState& st = state(store);
  bool sealed = false;
  each_file(catalog_of(store), ticket, [&](const std::string& path, const RangeMap& rows) {
    sealed = sealed || (!st.unsealed.count(path) && range_map_contains(rows, dev, seq));
  });
  return sealed;
}

bool is_own_unproven(const Store& store, std::string_view dev, std::uint64_t seq) {
  return dev == store.device_id() && state(store).own_unproven.contains(seq);
}

void set_own_unproven(Store& store, RangeSet rows) {
  ArchiveState& st = state(store);
  if (st.own_unproven == rows) return;
  st.own_unproven = std::move(rows);
  // What may be evicted changed.
  st.settled_at.reset();
}

// ------------------------------------------------------------- copies

void note_cloud_files(Store& store, const std::set<std::string>& names) {
  load_archive_index(store);
  ArchiveState& st = state(store);
  const Catalog& cat = catalog_of(store);
  std::set<std::string> lost, again, host, tickets;
  for (const auto& entry : cat.tickets) {
    const std::string& ticket = entry.first;
    each_file(cat, ticket, [&](const std::string& path, const RangeMap&) {
      if (names.count(path)) return;
      // A file missing from the listing goes one of three ways: the host is asked for its copy, a
      // copy here that matches its name is uploaded again, or the file is lost. The first two
      // still count as sealed; a lost one does not, so next_archive_job can put its rows into a
      // new file.
      auto read = keepers::archive_copies(store).read(path);
      if (read.ok() && read.value().kind == CopyRead::Kind::OnHost) {
        host.insert(path);
      } else if (read.ok() && read.value().kind == CopyRead::Kind::Text &&
                 archive::named_after_its_content(path, read.value().text)) {
        again.insert(path);
      } else {
        lost.insert(path);
        tickets.insert(ticket);
      }
    });
  }
  st.cloud_names = names;
  if (lost == st.unsealed && again == st.upload_again && host == st.ask_host) return;
  st.unsealed = std::move(lost);
  st.upload_again = std::move(again);
  st.ask_host = std::move(host);
  st.settled_at.reset();
  // The rows of lost files are fetched from the journal, if they still sit there, so that the next
  // job can carry them.
  if (!tickets.empty()) restore_from_journal(store, tickets);
}

bool keep_archive_copy(Store& store, std::string_view path, std::string_view text) {
  return copies::keep(keepers::archive_copies(store), path, text);
}

std::optional<std::string> kept_copy(const Store& store, std::string_view path) {
  return copies::kept(keepers::archive_copies(store), path);
}

std::optional<std::pair<std::string, std::string>> copy_to_upload_again(const Store& store,
                                                                        const std::set<std::string>& skip) {
  for (const std::string& path : state(store).upload_again) {
    if (skip.count(path)) continue;
    if (auto text = kept_copy(store, path)) return std::make_pair(path, std::move(*text));
  }
  return std::nullopt;
}

std::vector<std::string> archive_copies_wanted(const Store& store) {
  const ArchiveState& st = state(store);
  const Catalog& cat = catalog_of(store);
  // One set for three groups, so a path in several is asked about once. The copies are read afresh
  // below, and a path the host no longer has to supply drops out.
  std::set<std::string> paths(st.unsealed.begin(), st.unsealed.end());
  paths.insert(st.ask_host.begin(), st.ask_host.end());
  for (const std::string& ticket : tickets_to_read(store))
    each_file(cat, ticket, [&paths](const std::string& path, const RangeMap&) { paths.insert(path); });
  std::vector<std::string> out;
  for (const std::string& path : paths) {
    auto read = keepers::archive_copies(store).read(path);
    if (read.ok() && read.value().kind == CopyRead::Kind::OnHost) out.push_back(path);
  }
  return out;
}

std::vector<std::string> archive_files_wanted(const Store& store) {
  const ArchiveState& st = state(store);
  const Catalog& cat = catalog_of(store);
  std::vector<std::string> out;
  for (const std::string& ticket : tickets_to_read(store))
    each_file(cat, ticket, [&](const std::string& path, const RangeMap&) {
      // The last cloud listing did not have the files in `unsealed`, so they are not asked for
      // there.
      if (!st.unsealed.count(path)) out.push_back(path);
    });
  return out;
}

// ------------------------------------------------------------- archive state

const TicketArchive* archived_ticket(const Store& store, std::string_view ticket) {
  // Null means the catalog lists nothing for the ticket. An entry does not mean the ticket is
  // archived now: a restored one can have it too.
  const Catalog& cat = catalog_of(store);
  auto it = cat.tickets.find(std::string(ticket));
  return it == cat.tickets.end() ? nullptr : &it->second;
}

bool archive_loaded(const Store& store, std::string_view entity) {
  const Catalog& cat = catalog_of(store);
  auto it = cat.tickets.find(std::string(entity));
  if (it == cat.tickets.end()) return true;
  for (const auto& [dev, ranges] : it->second.rows)
    if (!store.log().holds_all(dev, ranges)) return false;
  return true;
}

const Catalog& archive_catalog(const Store& store) { return catalog_of(store); }

bool is_archived(const Store& store, std::string_view entity) {
  // Most entities hold no "archived" fact: no catalog asked for.
  if (!store.log().winner(entity, "archived")) return false;
  return is_archived(store, entity, catalog_of(store));
}

// Decides from the winning "archived" fact and what came after it. A decision by hand ends when
// another fact beats it; an automatic marker also ends at a row it did not list, even one with an
// earlier time that arrived late.
bool is_archived(const Store& store, std::string_view entity, const Catalog& cat) {
  const Fact* archiving = store.log().winner(entity, "archived");
  if (!archiving) return false;
  bool automatic = archiving->v.is_object() && archiving->v.contains("saw");
  RangeMap saw;
  if (automatic) {
    saw = archive::auto_saw(archiving->v).value_or(RangeMap{});
    const Fact* latest_bool = nullptr;
    // A marker may win over an archiving by hand that it never saw. That fact then takes the
    // marker's place and is judged by order alone, so older rows arriving late do not end it.
    for (const Fact& f : store.log().facts_of(entity))
      if (f.a == "archived" && f.v.is_boolean() && (!latest_bool || !latest_bool->beats(f))) latest_bool = &f;
    if (latest_bool && latest_bool->v.get<bool>() && !archive::saw_row(saw, *latest_bool)) {
      archiving = latest_bool;
      automatic = false;
    }
  }
  if (!archive::says_archived(archiving->v) || !entities::is_item(store, entity)) return false;

  auto ticket = cat.tickets.find(std::string(entity));
  // The catalog's latest time speaks for rows that are evicted and cannot be compared one by one.
  if (ticket != cat.tickets.end() && ticket->second.latest > archiving->ts) return false;

  // The ticket's rows: its own facts, its comments' and logs' facts, and the
  // comments the catalog lists for it.
  std::vector<std::string_view> owners{entity};
  for (std::string_view d : store.log().dependents_of(entity)) {
    auto k = reads::str_view(store, d, "kind");
    if (k && (*k == "comment" || *k == "log") && std::find(owners.begin(), owners.end(), d) == owners.end())
      owners.push_back(d);
  }
  if (ticket != cat.tickets.end())
    for (const std::string& c : ticket->second.comments)
      if (std::find(owners.begin(), owners.end(), std::string_view(c)) == owners.end()) owners.push_back(c);

  for (std::string_view owner : owners) {
    for (const Fact& f : store.log().facts_of(owner)) {
      const bool own_archived = owner == entity && f.a == "archived";
      if (!own_archived && f.beats(*archiving)) return false;
      if (automatic && !archive::saw_row(saw, f)) {
        // An unseen "archived" fact is excused unless it is a plain false, a restoring the marker
        // did not know of. Another marker or an archiving by hand is no activity.
        const bool excused = own_archived && !(f.v.is_boolean() && !f.v.get<bool>());
        if (!excused) return false;
      }
    }
  }
  if (automatic && ticket != cat.tickets.end()) {
    // The ticket's own archiving rows sealed in its files (the marker
    // among them) are no activity the marker missed.
    for (const auto& [dev, ranges] : ticket->second.rows) {
      // Rows 1 to 9 sealed, 1 to 7 seen and 9 an archiving leave row 8, so the ticket is not
      // archived. This catches rows that are not in memory, which the loop above cannot meet.
      RangeSet unseen = ranges;
      if (auto s = saw.find(dev); s != saw.end()) unseen = unseen.without(s->second);
      if (auto a = ticket->second.archivings.find(dev); a != ticket->second.archivings.end())
        unseen = unseen.without(a->second);
      if (!unseen.empty()) return false;
    }
  }
  return true;
}

}  // namespace orvane::archiving
