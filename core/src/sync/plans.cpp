/*
 * Decides what a pass downloads, uploads, sweeps and reads, working from the saved cloud state,
 * the pass's working set and the store's log. For pulling, pull_queue chooses the names and
 * plan_pull counts the rows they bring; pack_refused later adds to that same queue and those
 * totals. The blob, sweep and archive planners refill their queues from scratch and then set the
 * step that works through them. Names in the pass's fetched set are kept out of the pull, blob and
 * archive queues, which stops a pass from downloading a file twice. The sweep selection made by
 * plan_sweep stays in the pass until note_sweep_stuck consumes it.
 */
#include "sync/plans.h"

#include <algorithm>
#include <functional>

#include "cloud/batches.h"
#include "cloud/blobs.h"
#include "cloud/packs.h"
#include "log/cloud_folder.h"
#include "store/cloud/blob_refs.h"
#include "store/cloud/keepers.h"

namespace orvane::sync {

namespace {

constexpr std::size_t kOwnBatches = 200;
// Both the number of missing rows that makes packs worthwhile and the number of rows a pack spans:
// the pack at `first` runs to first + 999.
constexpr std::uint64_t kPackRows = 1000;
constexpr std::size_t kSweepNames = 200;
constexpr std::size_t kTakeOutClaims = 200;
constexpr std::size_t kCompareNames = 200;
constexpr std::uint32_t kLongestWait = 256;

// A device without an entry gets one shared empty set, so lookups never add to the map. The result
// is a reference, into the map when the device is there, and must not outlive it.
const RangeSet& set_of(const RangeMap& map, std::string_view dev) {
  static const RangeSet none;
  auto it = map.find(std::string(dev));
  return it == map.end() ? none : it->second;
}

bool in_folder(std::string_view name, cloud::Folder::Kind kind) { return cloud::Folder::of(name) == kind; }

// The listed names of the "facts/" folder, in name order.
std::vector<std::string> listed_fact_names(const cloud::CloudState& state) {
  std::vector<std::string> out;
  for (const auto& [name, known] : state.remote)
    if (!known.unlisted && in_folder(name, cloud::Folder::Facts)) out.push_back(name);
  return out;
}

// Holds the state by reference, so the predicate may only be used while that state lives.
std::function<bool(std::string_view)> listed_in(const cloud::CloudState& state) {
  return [&state](std::string_view name) { return is_listed(state, name); };
}

}  // namespace

bool is_listed(const cloud::CloudState& state, std::string_view name) {
  auto it = state.remote.find(std::string(name));
  return it != state.remote.end() && !it->second.unlisted;
}

std::optional<cloud::Entry> entry(const cloud::CloudState& state, std::string_view name) {
  auto it = state.remote.find(std::string(name));
  if (it == state.remote.end()) return std::nullopt;
  return cloud::Entry{it->first, it->second.id, it->second.rev, it->second.created};
}

// ------------------------------------------------------------- pulling

RangeMap listed_batch_rows(const Memory& m) {
  // Checked again here because a name in listed_batches may have lost its entry, or been marked
  // unlisted, since it was collected.
  std::vector<std::string> names;
  for (const std::string& name : m.pass.listed_batches)
    if (is_listed(m.state, name)) names.push_back(name);
  return published_rows(names, {});
}

std::vector<std::string> pull_queue(const Memory& m, const Store& store) {
  const cloud::CloudState& st = m.state;
  const PassSet& pass = m.pass;
  const RangeMap& held = store.log().loaded();
  const std::string& own = store.device_id();

  // A set, because one batch can come from several of the sources below; it is queued once, and
  // the batches end up in name order.
  std::set<std::string> names;
  for (std::string& n : batches_to_pull(pass.listed_batches, held)) names.insert(std::move(n));
  for (const auto& [name, retry] : st.retry)
    if (in_folder(name, cloud::Folder::Facts)) names.insert(name);
  std::size_t own_taken = 0;
  for (const std::string& name : pass.listed_batches) {
    if (own_taken == kOwnBatches) break;
    auto dev = device_of(name);
    auto range = seq_range(name);
    if (!dev || *dev != own || !range) continue;
    const auto [first, last] = *range;
    // With no vouched set every own batch is wanted; with one, a batch is wanted as soon as a
    // single row is missing from it. For rows 5..9 with 5..8 vouched for, 4 < 5 holds and the
    // batch is taken.
    const bool wanted = !st.vouched || (first <= last && st.vouched->count_in(first, last) < last - first + 1);
    if (!wanted) continue;
    names.insert(name);
    ++own_taken;
  }
  // Applies to all three sources: a failed or own batch is also left out when it was already
  // fetched in this pass or still has passes to wait after a short read.
  std::erase_if(names, [&](const std::string& name) {
    if (pass.fetched.count(name)) return true;
    auto s = st.read_short.find(name);
    return s != st.read_short.end() && s->second.wait != 0;
  });
  // A probe gets the plain batches and never chooses packs.
  if (m.probing) return {names.begin(), names.end()};

  std::vector<std::string> packs_chosen;
  const RangeMap listed = listed_batch_rows(m);
  for (const auto& [dev, rows] : listed) {
    if (dev == own) continue;
    const RangeSet& have = set_of(held, dev);
    // Counts the listed rows the log lacks, not the listed rows: a device with 5,000 listed and
    // 4,200 held misses 800 and is served by batches alone.
    if (rows.without(have).count() < kPackRows) continue;
    for (std::uint64_t first : packs::aligned_in(rows)) {
      std::string name = packs::path(dev, first);
      // The pack must itself be in the cloud and bring at least one row the log lacks.
      if (!is_listed(st, name) || have.count_in(first, first + kPackRows - 1) == kPackRows) continue;
      if (st.bad_packs.count(name) || pass.fetched.count(name)) continue;
      packs_chosen.push_back(std::move(name));
    }
  }
  // Batches made needless by the chosen packs are dropped, so the same rows are not downloaded
  // twice.
  if (!packs_chosen.empty()) {
    RangeMap coverage;
    for (const std::string& p : packs_chosen)
      if (auto r = packs::range_of(p)) coverage[std::get<0>(*r)].insert_range(std::get<1>(*r), std::get<2>(*r));
    std::erase_if(names, [&](const std::string& name) {
      auto dev = device_of(name);
      auto range = seq_range(name);
      // A name that can't be read as a device and range can't be proved covered, and a failed
      // batch has to be tried again itself, so both stay.
      if (!dev || !range || st.retry.count(name)) return false;
      auto cov = coverage.find(std::string(*dev));
      if (cov == coverage.end()) return false;
      const auto [first, last] = *range;
      if (last < first) return true;
      RangeSet both = cov->second;
      both.union_with(set_of(held, *dev));
      // Held rows and pack rows count together. With 1001..1100 held and the pack 1..1000 chosen,
      // the batch 951..1050 has all its 100 rows covered and goes, though neither covers it alone.
      return both.count_in(first, last) == last - first + 1;
    });
  }
  // Packs come first, then the remaining batches.
  packs_chosen.insert(packs_chosen.end(), names.begin(), names.end());
  return packs_chosen;
}

void plan_pull(Memory& m, const Store& store, const std::vector<std::string>& names) {
  // A copy, since the loop below adds the planned rows to it as if they had already arrived.
  RangeMap held = store.log().loaded();
  PassSet& pass = m.pass;
  pass.rows_per_file.clear();
  std::uint64_t total = 0;
  for (const std::string& name : names) {
    std::optional<std::string> dev;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
    if (in_folder(name, cloud::Folder::Packs)) {
      if (auto r = packs::range_of(name)) {
        dev = std::get<0>(*r);
        range = std::make_pair(std::get<1>(*r), std::get<2>(*r));
      }
    } else if (auto d = device_of(name)) {
      dev = std::string(*d);
      range = seq_range(name);
    }
    // A name without a readable range stays at 0 rows but still counts as a batch in the totals.
    std::uint64_t count = 0;
    if (dev && range && range->first <= range->second) {
      RangeSet& have = held[*dev];
      // Counted before the range is inserted, so a later file that overlaps adds only its own new
      // rows. With 1..10 held, a file 5..20 brings 10 and a following 15..30 brings 10 more, not
      // 16.
      count = (range->second - range->first + 1) - have.count_in(range->first, range->second);
      have.insert_range(range->first, range->second);
    }
    pass.rows_per_file[name] = count;
    total += count;
  }
  pass.counts.pull_batches_total = names.size();
  pass.counts.pull_facts_total = total;
  pass.counts.pull_facts_done = 0;
  pass.counts.pull_batches_done = 0;
}

void pack_refused(Memory& m, const Store& store, std::string_view name) {
  // Kept in the saved state, so pull_queue passes over this pack in later passes too and leaves
  // its batches in the queue.
  m.state.bad_packs.insert(std::string(name));
  m.changed();
  auto pack = packs::range_of(name);
  if (!pack) return;
  const auto& [dev, first, last] = *pack;
  const RangeSet& have = set_of(store.log().loaded(), dev);
  PassSet& pass = m.pass;
  // pull_queue dropped the batches this pack would have covered. They are found again from the log
  // as it is now, which may have grown since the plan was made.
  for (std::string& b : batches_to_pull(pass.listed_batches, store.log().loaded())) {
    auto d = device_of(b);
    auto range = seq_range(b);
    if (!d || *d != dev || !range) continue;
    const auto [b_first, b_last] = *range;
    // No shared row. For a pack 1001..2000, the batch 1990..2010 is queued and 2001..2050 is not.
    if (b_first > last || b_last < first) continue;
    // Fetched or already waiting in the queue: adding it again would download it twice and inflate
    // the totals.
    if (pass.fetched.count(b) || std::find(pass.pull.begin(), pass.pull.end(), b) != pass.pull.end()) continue;
    const std::uint64_t count = (b_last - b_first + 1) - have.count_in(b_first, b_last);
    pass.rows_per_file[b] = count;
    // The totals grow instead of being counted anew, which keeps the progress already made by the
    // running pull.
    pass.counts.pull_batches_total += 1;
    pass.counts.pull_facts_total += count;
    pass.pull.push_back(std::move(b));
  }
}

std::vector<HttpRequest> downloads(const Memory& m, const cloud::Tokens& tokens, std::vector<std::string> names,
                                   bool as_bytes) {
  std::vector<HttpRequest> out;
  for (const std::string& name : names) {
    auto e = entry(m.state, name);
    // Stopping, not skipping, keeps the requests aligned with the names: request i is for
    // names[i], and a shorter result means the rest were not asked for.
    if (!e) break;
    out.push_back(m.api->download_request(tokens, *e, as_bytes));
  }
  return out;
}

// ------------------------------------------------------------- pushing

void plan_push(Memory& m, const Store& store) {
  const RangeMap published = published_rows(m.pass.listed_batches, m.state.covered);
  std::uint64_t batches = 0, facts = 0;
  for (const auto& [dev, top] : store.log().tops()) {
    // Rows are numbered from 1, so `top` is also how many there are. With top 120 and rows 1..100
    // published, 20 remain. Each device with rows left counts as one batch.
    const std::uint64_t unpublished = top - set_of(published, dev).count_in(1, top);
    if (unpublished == 0) continue;
    ++batches;
    facts += unpublished;
  }
  m.pass.counts.push_batches_total = batches;
  m.pass.counts.push_facts_total = facts;
  m.step = m.has_presence && !m.pass.presence_pushed ? Step::PushPresence : Step::PushFacts;
}

// ------------------------------------------------------------- blobs

Result<void> plan_blobs(Memory& m, Store& store) {
  PassSet& pass = m.pass;
  pass.blob_push.clear();
  pass.blob_pull.clear();
  const blob_refs::BlobRefs refs = blob_refs::blob_refs(store);
  const std::set<std::string>& wanted = refs.to_fetch;
  const std::set<std::string>& all = refs.referenced;
  std::set<std::string> wanted_paths;
  for (const std::string& name : all) {
    // The blob queues hold bare names, while the remote, retry and fetched collections are keyed
    // by the full path.
    const std::string path = "blobs/" + name;
    ORV_ASSIGN(std::optional<std::string> bytes, keepers::blobs(store).read(name));
    // Any entry counts, even one marked unlisted, which is_listed would turn down.
    const bool in_cloud = m.state.remote.count(path) > 0;
    // A kept file that no longer hashes to its name is as good as absent:
    // the cloud's copy, when there is one, replaces it.
    const bool whole = bytes && blobs::content_hash(*bytes) == name;
    if (bytes && !in_cloud) {
      pass.blob_push.push_back(name);
    } else if (!whole && in_cloud && wanted.count(name)) {
      // Recorded even when the blob was already fetched in this pass, so that its failure entry
      // survives the clean-up below.
      wanted_paths.insert(path);
      if (!pass.fetched.count(path)) pass.blob_pull.push_back(name);
    }
  }
  const std::size_t before = m.state.retry.size();
  // Only blob entries are judged here; failed fact batches in the same map are left for
  // pull_queue.
  std::erase_if(m.state.retry, [&](const auto& r) {
    return in_folder(r.first, cloud::Folder::Blobs) && !wanted_paths.count(r.first);
  });
  // The erase can only shrink the map, so an equal size means nothing changed and the state
  // needn't be written back.
  if (m.state.retry.size() != before) m.changed();
  pass.counts.push_blobs_total = pass.blob_push.size();
  pass.counts.pull_blobs_total = pass.blob_pull.size();
  m.step = Step::PushBlobs;
  return {};
}

// ------------------------------------------------------------- sweeping and archives

void plan_sweep(Memory& m, const Store& store) {
  const cloud::CloudState& st = m.state;
  PassSet& pass = m.pass;
  const std::vector<std::string> batches = listed_fact_names(st);
  pass.claims = archiving::archive_claims(store, listed_in(st));

  // The claims of all archives merged per device, so a file whose rows are spread over several
  // archives is found with one lookup.
  RangeMap claimed;
  for (const archiving::ArchiveClaim& c : pass.claims)
    for (const auto& [dev, rows] : c.rows) claimed[dev].union_with(rows);

  std::vector<std::string> names;
  for (const std::string& name : batches) {
    auto dev = device_of(name);
    auto range = seq_range(name);
    if (!dev || !range) continue;
    auto c = claimed.find(std::string(*dev));
    // One shared row is enough: with 1..500 claimed, the batch 490..520 is chosen.
    if (c != claimed.end() && c->second.count_in(range->first, range->second) != 0) names.push_back(name);
  }
  for (const auto& [name, info] : st.regroups) {
    if (!is_listed(st, name)) continue;
    // By the rows it still holds, not by what it covers: a regrouped file
    // that already dropped the archived rows covers them still, and
    // sweeping it again would write a new regrouped file at every pass.
    bool shares = false;
    for (const auto& [dev, rows] : info.rows) {
      auto c = claimed.find(dev);
      if (c == claimed.end()) continue;
      for (const auto& [first, last] : rows) shares = shares || c->second.count_in(first, last) != 0;
    }
    if (shares) names.push_back(name);
  }
  // Done before the cut to 200, so files that are waiting don't take places from those that can be
  // swept now.
  std::erase_if(names, [&](const std::string& name) {
    auto s = st.sweep_stuck.find(name);
    return s != st.sweep_stuck.end() && s->second.wait != 0;
  });
  if (names.size() > kSweepNames) names.resize(kSweepNames);
  // Copied before the empty regrouped files join, so note_sweep_stuck judges only the files chosen
  // for their rows.
  pass.sweep_selection = names;

  if (!names.empty()) {
    for (const auto& [name, info] : st.regroups) {
      // Also true for a file with no coverage entries at all. Such files are added only alongside
      // a real selection, never as a reason to sweep, and they may bring the queue above 200.
      const bool empty = std::all_of(info.covers.begin(), info.covers.end(),
                                     [](const auto& c) { return c.second.empty(); });
      if (!empty || !is_listed(st, name)) continue;
      if (std::find(names.begin(), names.end(), name) != names.end()) continue;
      // While a file it replaces is still listed, the empty regrouped file has to stay.
      if (std::any_of(info.replaces.begin(), info.replaces.end(),
                      [&](const std::string& r) { return is_listed(st, r); }))
        continue;
      names.push_back(name);
    }
  }
  pass.old_files.assign(names.begin(), names.end());
  // Results of an earlier sweep must not mix with what this one is about to read.
  pass.old_read.clear();
  pass.archive_facts_read.clear();
  pass.archive_rows_read.clear();
  m.step = Step::ReadOld;
}

void note_sweep_stuck(Memory& m, const std::vector<archive::OldFile>& usable) {
  std::vector<std::string> selection = std::move(m.pass.sweep_selection);
  // A moved-from vector has no guaranteed content; clearing it makes sure a second call finds
  // nothing to note.
  m.pass.sweep_selection.clear();
  for (const std::string& name : selection) {
    const bool used = std::any_of(usable.begin(), usable.end(),
                                  [&name](const archive::OldFile& f) { return f.path == name; });
    if (used) {
      // Dropping the entry also forgets how long it had waited, so a later failure starts afresh.
      m.state.sweep_stuck.erase(name);
    } else {
      ShortRead& s = m.state.sweep_stuck[name];
      s.wait = s.waited;
      s.waited = s.waited == 0 ? 1 : std::min(2 * s.waited, kLongestWait);
    }
    m.changed();
  }
}

void plan_archive_read(Memory& m, const Store& store) {
  const cloud::CloudState& st = m.state;
  PassSet& pass = m.pass;
  pass.after_pull = 2;
  pass.take_out.clear();
  // A probe takes no rows out of the journal, so take_out stays empty and only the other two
  // sources are read.
  if (!m.probing) {
    std::vector<archiving::ArchiveClaim> claims = archiving::archive_claims(store, listed_in(st));
    std::set<std::string> chosen;
    for (const std::string& name : archiving::archive_files_to_take_out(store, claims)) {
      if (chosen.size() == kTakeOutClaims) break;
      // Files already fetched are passed over without using up one of the 200 places.
      if (!pass.fetched.count(name)) chosen.insert(name);
    }
    for (archiving::ArchiveClaim& c : claims)
      if (chosen.count(c.name)) pass.take_out.insert_or_assign(c.name, std::move(c));
  }
  // The three sources can name the same archive; the set makes that one read, in name order.
  std::set<std::string> queue;
  for (const std::string& name : archiving::archive_files_wanted(store)) queue.insert(name);
  std::size_t compared = 0;
  for (const std::string& name : st.compare_archives) {
    if (compared++ == kCompareNames) break;
    queue.insert(name);
  }
  // An archive in take_out is queued here because its rows may leave the journal only once the
  // file has been read in this pass.
  for (const auto& [name, claim] : pass.take_out) queue.insert(name);
  pass.archive_read.clear();
  // Filters all the sources at once. The step moves on even when nothing is left to read.
  for (const std::string& name : queue)
    if (!pass.fetched.count(name)) pass.archive_read.push_back(name);
  m.step = Step::ReadArchive;
}

}  // namespace orvane::sync
