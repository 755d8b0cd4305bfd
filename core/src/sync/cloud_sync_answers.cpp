// CloudSync: taking answers in sending order, the handler of each step,
// the listing and its merge, reading pulled files and failed files.
#include <algorithm>

#include "base/text.h"
#include "cloud/batches.h"
#include "cloud/blobs.h"
#include "cloud/packs.h"
#include "log/cloud_folder.h"
#include "model/base_fields.h"
#include "store/cloud/archiving.h"
#include "store/items/create.h"
#include "store/listing.h"
#include "store/cloud/presences.h"
#include "store/cloud/remote.h"
#include "sync/cloud_sync.h"
#include "sync/plans.h"
#include "store/cloud/keepers.h"
#include "store/reads.h"

namespace orvane::sync {

namespace {

// 4,503,599,627,370,495. vouch looks for the tip row no higher than this, the same limit as the
// max_below(2^52) calls in raise_seq_floor and listing_done; change them together.
constexpr std::uint64_t kTopOrdinary = (std::uint64_t{1} << 52) - 1;
// Ceiling of the doubling wait in note_short_read, counted in finished listings: listing_done
// takes one off per pass.
constexpr std::uint32_t kLongestWait = 256;
// failed finds an existing notice by this exact title, so with a changed text the open notices
// would no longer be matched and new ones would be created beside them.
constexpr std::string_view kNoticeTitle = "A sync file is in error";

// Folds ASCII letters only. Bytes of multi-byte characters pass unchanged and the length stays the
// same, which the prefix test in merge relies on.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An upload answered with Conflict is settled like one answered Ok: the file is taken to be in the
// cloud. Only on_push_facts tells the two apart, when it decides whether to vouch.
bool ok_or_conflict(cloud::AnswerClass c) { return c == cloud::AnswerClass::Ok || c == cloud::AnswerClass::Conflict; }

// The presence file's device: "presence/<device>.json" without a further "/".
std::optional<std::string> presence_device(std::string_view name) {
  constexpr std::string_view kPrefix = "presence/", kSuffix = ".json";
  // The size test keeps the unsigned subtraction below from wrapping. "presence/ab12.json" has 18
  // characters, less 9 and 5 leaves the 4 of "ab12".
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix) || name.size() < kPrefix.size() + kSuffix.size())
    return std::nullopt;
  std::string_view dev = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (dev.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(dev);
}

}  // namespace

// ------------------------------------------------------------- taking answers

Result<void> CloudSync::answer(Store& store, std::uint64_t tag, HttpResponse response, std::int64_t now) {
  if (tag == 0) return {};
  // A tag that is no longer in flight, for instance after drop_flights, is ignored without an
  // error, so a late answer does no harm to the queues.
  auto it = std::find_if(flights_.begin(), flights_.end(), [tag](const Flight& f) { return f.tag == tag; });
  if (it == flights_.end()) return {};
  const std::size_t at = static_cast<std::size_t>(it - flights_.begin());
  // A rate-limited answer is not stored in its flight and reaches no handler. It is counted here
  // because receive_one, which counts the others, is not called for it.
  if (auto wait = api_->rate_limited(response)) {
    ++answers_;
    return slow_down(at, *wait, &response, now);
  }
  if (response.status < 400) ++answers_ok_;
  it->response = std::move(response);

  // Where the pass stood before these answers. The handlers may change it, so failures are
  // recorded under this step and the check after each answer compares against it.
  const Step step = m_.step;
  const std::optional<std::string> page = page_;
  const std::string cursor = cursor_;
  const std::size_t errors = file_errors_.size();
  // Handlers pop the front of their queue and assume it belongs to the answer, so only the front
  // flight may be handled. With tags 4, 5, 6 in flight, an answer to 5 is stored and waits; when 4
  // arrives, 4 and 5 are handled and 6 stays.
  while (!flights_.empty() && flights_.front().response) {
    Flight f = std::move(flights_.front());
    flights_.pop_front();
    const HttpResponse seen = cloud_errors::seen_of(*f.response);
    // The log's count covers more than this answer, so only its increase is added, and nothing
    // when it did not grow.
    const std::uint64_t conflicts = store.log().seq_conflicts().count;
    auto r = receive_one(store, *f.response, now);
    if (store.log().seq_conflicts().count > conflicts) seq_conflicts_ += store.log().seq_conflicts().count - conflicts;
    if (!r.ok()) {
      drop_flights();
      const Error& e = r.error();
      // Only rate-limit and sync errors become a SyncFailure. Other kinds, such as a failing
      // store, are just returned to the caller.
      if (e.kind() == ErrorKind::RateLimited) {
        record(step, FailureKind::RateLimited, &f.request, &seen, e, now);
      } else if (e.kind() == ErrorKind::Sync) {
        const std::uint16_t s = seen.status;
        FailureKind kind = FailureKind::Server;
        // During the token refresh every 4xx means that the account must be connected again; in
        // other steps only 401 does. A 400 is thus Unauthorized in Refresh and Server in Pull.
        if (s == 401 || (s >= 400 && s <= 499 && step == Step::Refresh))
          kind = FailureKind::Unauthorized;
        else if (s == 429)
          kind = FailureKind::RateLimited;
        record(step, kind, &f.request, &seen, e, now);
      }
      return e;
    }
    // One handled answer ends a streak of slowdowns: the delay is cleared and the window may grow
    // again.
    slowdowns_in_a_row_ = 0;
    delay_ = 0;
    grow_window();
    // True when the remaining flights no longer fit the state: the step changed, the listing went
    // on to another page or cursor, or a file was noted as failed. Dropping them loses no work,
    // since a name leaves its queue only when its own answer is handled.
    const bool moved = m_.step != step ||
                       ((step == Step::ListPage && page_ != page) || (step == Step::Changes && cursor_ != cursor)) ||
                       ((step == Step::Pull || step == Step::ReadRegrouped) && file_errors_.size() != errors);
    if (moved) {
      drop_flights();
      break;
    }
  }
  // Sending one request at a time lasts until the window has drained; drop_flights ends it too.
  if (flights_.empty()) one_at_a_time_ = false;
  return {};
}

// Dispatches one answer to the handler of the current step. The archive index is loaded first, so
// handlers and the log queries they make can count on it.
Result<void> CloudSync::receive_one(Store& store, const HttpResponse& r, std::int64_t now) {
  ++answers_;
  archiving::load_archive_index(store);
  const cloud::AnswerClass c = api_->answer(r);
  // The first Unauthorized answer of this engine leads to a token refresh instead of the handler,
  // which leaves queues and upload as they are. Once refreshed_ is set, another one goes to the
  // handler, so a rejected new token cannot cause a loop.
  if (c == cloud::AnswerClass::Unauthorized && m_.step != Step::Refresh && !refreshed_) {
    m_.step = Step::Refresh;
    return {};
  }
  switch (m_.step) {
    case Step::Refresh:
      return on_refresh(r, now);
    case Step::PushPresence:
      on_push_presence(c, r);
      return {};
    case Step::StartCursor:
      return on_start_cursor(c, r);
    case Step::ListPage:
      return on_list_page(store, c, r);
    case Step::Changes:
      return on_changes(store, c, r);
    case Step::PushFacts:
      return on_push_facts(store, c, r);
    case Step::Pull:
      return on_pull(store, c, r);
    case Step::PushBlobs:
      return on_push_blobs(c, r);
    case Step::PullBlobs:
      return on_pull_blobs(store, c, r);
    case Step::PullPresence:
      on_pull_presence(store, c, r);
      return {};
    case Step::CleanDuplicates:
      return on_clean_duplicates(store, c, r);
    case Step::ReadRegrouped:
      return on_read_regrouped(store, c, r);
    case Step::PushPacks:
      on_push_packs(c, r);
      return {};
    case Step::PushArchive:
      return on_push_archive(store, c, r);
    case Step::ReadOld:
      return on_read_old(c, r);
    case Step::CompareArchives:
      return on_compare_archives(store, c, r);
    case Step::PushRegroup:
      return on_push_regroup(store, c, r);
    case Step::CheckRegroup:
      return on_check_regroup(store, c, r);
    case Step::Delete:
      return on_delete(store, c);
    case Step::ReadArchive:
      return on_read_archive(store, c, r);
    case Step::ChooseListing:
    case Step::Done:
      return {};
  }
  return {};
}

// ------------------------------------------------------------- shared rules

Error CloudSync::error(const HttpResponse& r) const {
  // Being of kind Sync is what makes answer() record the failure with its request and status. The
  // body is cut so that a long error page does not fill the message.
  return Error::sync(std::string(api_->label()) + " answered " + std::to_string(r.status) + ": " +
                     first_chars(r.body, 300));
}

// Some uploads take two requests: an Ok answer to the first may open a session, and the content is
// then sent to it. True means that this has just happened and the handler must return without
// touching its queue or upload_. The answer to the second request finds session_ set, clears it
// and gets false, so the handler finishes the upload.
bool CloudSync::open_session(cloud::AnswerClass c, const HttpResponse& r) {
  const bool had = session_.has_value();
  session_.reset();
  if (had || c != cloud::AnswerClass::Ok) return false;
  session_ = api_->upload_session(r);
  return session_.has_value();
}

// Enters a file that was just sent, with no id or revision yet and marked unlisted. add_entry
// fills in the rest when a listing names it; listing_done drops it if none has. A known entry is
// left alone and so keeps its id.
void CloudSync::uploaded(const std::string& path) {
  if (m_.state.remote.count(path)) return;
  m_.state.remote[path] = Known{"", "", "", true};
  m_.changed();
}

// Clears the file's failure count. The state is marked changed only if there was a record, so
// ordinary successes cause no extra save.
void CloudSync::succeeded(const std::string& path) {
  if (m_.state.retry.erase(path)) m_.changed();
}

// Starts the pass's plan afresh but keeps what must not be repeated: that the presence was sent,
// which files were fetched (regroups_unread skips those) and the count of listed entries.
void CloudSync::reset_pass_work() {
  PassSet fresh;
  fresh.presence_pushed = m_.pass.presence_pushed;
  fresh.fetched = std::move(m_.pass.fetched);
  fresh.counts.listed = m_.pass.counts.listed;
  m_.pass = std::move(fresh);
  session_.reset();
  upload_ = Upload{};
  packs_.clear();
  cleanup_ = Cleanup::Nothing;
  first_copy_.clear();
}

// Counts one more failure of a file and keeps it in the retry list. From the third failure on it
// makes sure that an open notice task exists. It returns an error only if that task cannot be
// created, so one bad file does not end the pass.
Result<void> CloudSync::failed(Store& store, const std::string& path, std::string reason) {
  cloud::RetryFile rec;
  if (auto it = m_.state.retry.find(path); it != m_.state.retry.end()) {
    rec = std::move(it->second);
    m_.state.retry.erase(it);
  }
  // A notice that was closed or deleted starts the count again. A file with 5 failures and a
  // closed task goes to 0, then 1 here, and gets a new notice only after two more failures.
  if (rec.task && !cloud_errors::task_open(store, *rec.task)) {
    rec.task.reset();
    rec.failures = 0;
  }
  rec.failures += 1;
  rec.reason = reason;
  if (rec.failures >= 3 && !rec.task) {
    // The backquotes are part of the search text, so a path does not match the notice of a longer
    // path that contains it.
    const std::string quoted = "`" + path + "`";
    // An open notice that already names this path is reused, whichever device wrote it, as the
    // device line is not compared.
    for (const ListedItem& li : listing::list_rows(store, Caller{})) {
      const std::string& id = li.id;
      if (reads::str_attr(store, id, "title") != std::string(kNoticeTitle)) continue;
      auto d = reads::str_attr(store, id, "description");
      if (!d || d->find(quoted) == std::string::npos || !cloud_errors::task_open(store, id)) continue;
      rec.task = id;
      break;
    }
    if (!rec.task) {
      BaseFields fields;
      fields.title = std::string(kNoticeTitle);
      // The path must stay in backquotes here, because that is the text the search above looks
      // for.
      fields.description = "A device could not read or apply a file of the " + std::string(api_->label()) +
                           " sync, " + std::to_string(rec.failures) + " syncs in a row.\n\n- File: `" + path +
                           "`\n- Reason: " + reason + "\n- Device: `" + store.device_id() +
                           "`\n\nThe other files keep syncing. The device retries this one at each sync and "
                           "forgets it once it succeeds.";
      ORV_ASSIGN(std::string id, create::create_item_with(store, ItemType::Task, fields));
      rec.task = std::move(id);
    }
  }
  // answer() watches the size of this list during pulls. The reason is moved only now, after the
  // record and the description have used it.
  file_errors_.push_back({path, std::move(reason), rec.failures});
  m_.state.retry[path] = std::move(rec);
  m_.changed();
  return {};
}

// ------------------------------------------------------------- confirming uploads

Result<void> CloudSync::on_refresh(const HttpResponse& r, std::int64_t now) {
  auto t = api_->parse_refresh(r, now, tokens_);
  if (!t.ok()) {
    // A refusal by the provider is reworded to say that reconnection is needed. Errors of other
    // kinds keep their own text and kind.
    if (t.error().kind() == ErrorKind::Sync)
      return Error::sync(std::string(api_->label()) + " reconnection needed (" + t.error().message() + ")");
    return t.error();
  }
  tokens_ = std::move(t).value();
  refreshed_ = true;
  // With new tokens the pass plans again from the listing on, so work left half done under the old
  // token is not continued.
  listing_finished_ = false;
  reset_pass_work();
  m_.pass.counts = PassCounts{m_.pass.counts.listed};
  const bool presence_waits = presence_ && !m_.pass.presence_pushed;
  // The presence goes first if it is still to be sent, unless the provider wants the folder listed
  // before it.
  m_.step = presence_waits && !api_->lists_before_presence() ? Step::PushPresence : Step::ChooseListing;
  return {};
}

// A failed presence upload does not stop the pass: the error is kept for the host and the step
// counts as done, so it is not tried again in this pass. If the listing is already finished the
// pass goes on to the facts, otherwise it lists first.
void CloudSync::on_push_presence(cloud::AnswerClass c, const HttpResponse& r) {
  if (c != cloud::AnswerClass::Ok) presence_error_ = "presence upload: " + error(r).message();
  m_.pass.presence_pushed = true;
  m_.step = listing_finished_ ? Step::PushFacts : Step::ChooseListing;
}

Result<void> CloudSync::on_push_facts(Store& store, cloud::AnswerClass c, const HttpResponse& r) {
  if (open_session(c, r)) return {};
  if (!ok_or_conflict(c)) return error(r);
  const std::string path = upload_.path;
  report_.facts_pushed += upload_.rows;
  push_batches_done_ += 1;
  // Only Ok proves that the cloud holds the content just sent. After a Conflict the file there may
  // hold something else, so its rows are not vouched for.
  if (c == cloud::AnswerClass::Ok) {
    auto dev = device_of(path);
    auto range = seq_range(path);
    if (dev && *dev == store.device_id() && range) vouch(store, range->first, range->second);
  }
  upload_ = Upload{};
  uploaded(path);
  // The new batch joins the listed ones without another listing, so later calculations of
  // published rows include it. The search prevents a second entry when a known batch is written
  // again.
  if (std::find(m_.pass.listed_batches.begin(), m_.pass.listed_batches.end(), path) == m_.pass.listed_batches.end())
    m_.pass.listed_batches.push_back(path);
  return {};
}

Result<void> CloudSync::on_push_blobs(cloud::AnswerClass c, const HttpResponse& r) {
  if (open_session(c, r)) return {};
  std::optional<std::string> name;
  // The name stays at the front while an upload session is open, because open_session returned
  // above. From here on the blob is done with, even if the answer proves to be an error.
  if (!m_.pass.blob_push.empty()) {
    name = std::move(m_.pass.blob_push.front());
    m_.pass.blob_push.pop_front();
  }
  upload_ = Upload{};
  if (!ok_or_conflict(c)) return error(r);
  report_.blobs_pushed += 1;
  if (name) uploaded("blobs/" + *name);
  return {};
}

// ------------------------------------------------------------- the listing

Result<void> CloudSync::on_start_cursor(cloud::AnswerClass c, const HttpResponse& r) {
  if (c != cloud::AnswerClass::Ok) return error(r);
  ORV_ASSIGN(std::string cursor, api_->parse_start_cursor(r));
  // This cursor is taken before the first page is read. Changes made while the pages are being
  // listed come after it and show up in the next pass.
  if (!m_.state.listing) m_.state.listing = FullListing{};
  m_.state.listing->start = std::move(cursor);
  m_.changed();
  page_.reset();
  m_.step = Step::ListPage;
  return {};
}

// Takes one page of a full listing. Entries are merged before the next page's token is stored, so
// a state saved between pages has the entries that its token has passed. The last page sets the
// cursor for later change listings.
Result<void> CloudSync::on_list_page(Store& store, cloud::AnswerClass c, const HttpResponse& r) {
  // Only a page token can have expired, so an error on the first page falls through to the checks
  // below.
  if (page_ && c != cloud::AnswerClass::Ok && api_->cursor_expired(r)) return restart_listing(r);
  cloud::ListingPage page;
  if (c == cloud::AnswerClass::Ok) {
    ORV_ASSIGN(page, api_->parse_listing(r));
  } else if (c != cloud::AnswerClass::NotFound) {
    // NotFound is let through with an empty page: a cloud folder that does not exist yet lists as
    // empty and ends the listing.
    return error(r);
  }
  merge(page);
  m_.changed();
  if (page.next_page) {
    if (!m_.state.listing) m_.state.listing = FullListing{};
    m_.state.listing->page = page.next_page;
    page_ = page.next_page;
    return {};
  }
  std::optional<std::string> start;
  if (m_.state.listing) start = m_.state.listing->start;
  m_.state.listing.reset();
  // A cursor from the last page wins over the one fetched before the listing began. With neither,
  // the cursor is empty.
  m_.state.cursor = page.cursor ? page.cursor : start;
  return listing_done(store);
}

// Takes one page of changes since the cursor. If the provider no longer knows the cursor, the
// whole folder is listed instead.
Result<void> CloudSync::on_changes(Store& store, cloud::AnswerClass c, const HttpResponse& r) {
  cloud::ListingPage page;
  if (c == cloud::AnswerClass::Ok) {
    ORV_ASSIGN(page, api_->parse_changes(r));
  } else if (c == cloud::AnswerClass::NotFound) {
    return restart_listing(r);
  } else if (api_->cursor_expired(r)) {
    return restart_listing(r);
  } else {
    return error(r);
  }
  // The furthest point reached: the next page if there is one, else the new cursor, else the old
  // one. A page with next "n2" and cursor "c9" keeps "n2", so a broken-off pass resumes at that
  // page.
  const std::string keep = page.next_page ? *page.next_page : page.cursor ? *page.cursor : cursor_;
  const bool news = !page.entries.empty() || !page.removed.empty() || keep != cursor_;
  merge(page);
  // A page without entries, removals or a new cursor leaves the state unmarked, so an idle pass
  // gives the host nothing to save.
  if (news) {
    m_.state.cursor = keep;
    m_.changed();
  }
  if (page.next_page) {
    cursor_ = *page.next_page;
    return {};
  }
  return listing_done(store);
}

Result<void> CloudSync::restart_listing(const HttpResponse& r) {
  // One restart per engine. If the provider rejects the fresh listing as well, its answer becomes
  // the error, so the pass cannot circle.
  if (restarted_) return error(r);
  restarted_ = true;
  m_.state.listing.reset();
  m_.state.cursor.reset();
  begin_full_listing();
  listing_step();
  return {};
}

// Applies removals before entries, so that a file removed and created again within one page ends
// up present.
void CloudSync::merge(const cloud::ListingPage& page) {
  cloud::CloudState& st = m_.state;
  for (const cloud::Removed& rm : page.removed) {
    if (rm.by == cloud::Removed::By::Id) {
      std::erase_if(st.duplicates, [&](const cloud::Entry& d) { return d.id == rm.name; });
      std::vector<std::string> names;
      // The names are collected first because the loop below erases from and adds to this same
      // map.
      for (const auto& [name, known] : st.remote)
        if (known.id == rm.name) names.push_back(name);
      for (const std::string& name : names) {
        st.remote.erase(name);
        // When the copy that held the name is gone, a known duplicate takes its place. It is
        // copied out before the erase, and add_entry finds the name free and enters it.
        auto d = std::find_if(st.duplicates.begin(), st.duplicates.end(),
                              [&](const cloud::Entry& e) { return e.path == name; });
        if (d != st.duplicates.end()) {
          cloud::Entry e = *d;
          st.duplicates.erase(d);
          add_entry(e);
        }
      }
    } else {
      std::string_view p = rm.name;
      while (p.starts_with('/')) p.remove_prefix(1);
      // Providers that report removals by path may differ in case and add leading slashes, and one
      // removal may stand for a whole folder. "/Facts/AB" removes "facts/ab" and everything below
      // "facts/ab/", but not "facts/abc".
      const std::string gone = lower(p);
      std::erase_if(st.remote, [&](const auto& entry) {
        const std::string l = lower(entry.first);
        return l == gone || (l.size() > gone.size() && l.starts_with(gone) && l[gone.size()] == '/');
      });
    }
  }
  m_.pass.counts.listed += page.entries.size();
  for (const cloud::Entry& e : page.entries) add_entry(e);
}

// Enters one listed file under its path. Files outside the known folders are ignored. Where a
// provider allows several files of one name, one of them holds the name and the others go to the
// duplicates list.
void CloudSync::add_entry(const cloud::Entry& in) {
  auto folder = cloud::Folder::of(in.path);
  if (!folder) return;
  cloud::Entry e = in;
  // Blob names are kept in lower case, so "blobs/AB" and "blobs/ab" share one entry.
  if (*folder == cloud::Folder::Blobs) e.path = lower(e.path);
  // Revisions are kept for presence files only; listing_done compares them to skip unchanged ones.
  // Elsewhere they would just alter the state.
  if (*folder != cloud::Folder::Presence) e.rev.clear();
  cloud::CloudState& st = m_.state;
  auto it = st.remote.find(e.path);
  if (it == st.remote.end()) {
    st.remote.emplace(e.path, Known{e.id, e.rev, e.created, false});
    return;
  }
  Known& k = it->second;
  // The same file seen again, a placeholder from uploaded, or a provider with one file per path:
  // the entry is updated in place. A known creation time survives a listing that gives none.
  if (!api_->overwrites_by_id() || k.id.empty() || k.id == e.id) {
    k.id = e.id;
    k.rev = e.rev;
    k.unlisted = false;
    if (!e.created.empty()) k.created = e.created;
    return;
  }
  if (std::any_of(st.duplicates.begin(), st.duplicates.end(),
                  [&](const cloud::Entry& d) { return d.path == e.path && d.id == e.id; }))
    return;
  cloud::Entry dup = e;
  // The earlier creation time holds the name, and on a tie the smaller id, so the outcome does not
  // depend on the listing order. If b from 10:05 is known and a from 10:00 arrives, a takes the
  // name and b becomes the duplicate.
  const bool older = e.created < k.created || (e.created == k.created && e.id < k.id);
  if (older) {
    dup = cloud::Entry{e.path, k.id, k.rev, k.created};
    k.id = e.id;
    k.rev = e.rev;
    k.created = e.created;
    k.unlisted = false;
  }
  // Archive copies are not queued, so on_clean_duplicates does not delete them.
  if (*folder != cloud::Folder::Archive) st.duplicates.push_back(std::move(dup));
}

// Marks rows first to last of this device as proven to be in the cloud, so callers must pass this
// device's numbers only. The tip remembers one proven row with its hash, and listing_done uses it
// to notice that the local store is no longer the one the proofs were made with.
void CloudSync::vouch(const Store& store, std::uint64_t first, std::uint64_t last) {
  cloud::CloudState& st = m_.state;
  if (!st.vouched) st.vouched = RangeSet{};
  st.vouched->insert_range(first, last);
  const std::uint64_t capped = std::min(last, kTopOrdinary);
  // The tip moves only for a range that ends above it: with the tip at 40, vouching for 10 to 20
  // leaves it and 41 to 50 can move it. If the store has no such row, the tip stays.
  if (auto top = remote::own_top_row(store, first, capped); top && (!st.tip || st.tip->seq < capped))
    st.tip = OwnTip{top->seq, archive::row_hash(*top)};
  m_.changed();
}

void CloudSync::raise_seq_floor(Store& store) {
  // Numbers this device has already published, in batches or in regrouped files, must not be given
  // to new facts, even if the local log has lost those rows.
  const RangeMap published = published_rows(m_.pass.listed_batches, m_.state.covered);
  auto own = published.find(store.device_id());
  std::uint64_t top = 0;
  if (own != published.end())
    if (auto t = own->second.max_below(std::uint64_t{1} << 52)) top = *t;
  // Loading the archive index raises the floor above every archived row of
  // this device as well.
  archiving::load_archive_index(store);
  store.raise_seq_floor(top);
}

// Names the regrouped files that still have to be read: those with no stored coverage, and those
// covering a row the log lacks. If a file covers 1 to 100 of a device and the log has 1 to 80, it
// is unread. Files fetched in this pass are left out even if they failed, so they are not asked
// for twice.
std::vector<std::string> CloudSync::regroups_unread(const Store& store) const {
  std::vector<std::string> out;
  for (const auto& [name, known] : m_.state.remote) {
    if (cloud::Folder::of(name) != cloud::Folder::Regrouped || m_.pass.fetched.count(name)) continue;
    auto info = m_.state.regroups.find(name);
    bool unread = info == m_.state.regroups.end();
    // Rows evicted by archiving still count: the log knows them.
    const RangeMap& known_rows = store.log().loaded();
    if (!unread)
      for (const auto& [dev, rows] : info->second.covers) {
        auto have = known_rows.find(dev);
        for (const auto& [first, last] : rows)
          unread = unread || have == known_rows.end() || !have->second.covers(first, last);
      }
    if (unread) out.push_back(name);
  }
  return out;
}

// Looks for archive files to compare with this device's own rows that regrouped files cover. It
// needs the coverage to be complete, so it does nothing while a regrouped file is unread.
void CloudSync::check_own_numbers(Store& store) {
  cloud::CloudState& st = m_.state;
  auto covered = st.covered.find(store.device_id());
  if (covered == st.covered.end() || covered->second.empty() || !regroups_unread(store).empty()) return;
  // Rows that may be in the cloud under this device: those vouched for, those in listed batches
  // and those the regrouped files cover.
  RangeSet candidates = st.vouched.value_or(RangeSet{});
  for (const std::string& name : m_.pass.listed_batches) {
    auto dev = device_of(name);
    auto range = seq_range(name);
    if (dev && *dev == store.device_id() && range) candidates.insert_range(range->first, range->second);
  }
  for (const auto& [name, info] : st.regroups)
    if (auto c = info.covers.find(store.device_id()); c != info.covers.end()) candidates.union_with(c->second);
  auto [paths, proven] = archiving::own_rows_to_compare(store, covered->second, candidates);
  // Paths are stored only if the cloud lists them, and the state is marked changed only for new
  // ones. on_read_archive removes them again.
  for (const std::string& p : paths)
    if (is_listed(st, p) && st.compare_archives.insert(p).second) m_.changed();
  for (const auto& [first, last] : proven) vouch(store, first, last);
}

// Tells the archiving code which published rows of this device lack proof: published 1 to 50 and
// vouched 1 to 30 leaves 31 to 50. It must run again whenever vouching may have added rows, as
// after the last pull.
void CloudSync::note_own_unproven(Store& store) {
  std::vector<std::string> names;
  for (const std::string& n : m_.pass.listed_batches)
    if (m_.state.remote.count(n)) names.push_back(n);
  const RangeMap published = published_rows(names, m_.state.covered);
  RangeSet own;
  if (auto it = published.find(store.device_id()); it != published.end()) own = it->second;
  archiving::set_own_unproven(store, own.without(m_.state.vouched.value_or(RangeSet{})));
}

// Runs once the last page is merged. It rebuilds the list of batches, clears records that no
// longer apply, checks the proofs about this device's rows and then chooses the next step. The
// order matters: each part uses what the ones before it settled.
Result<void> CloudSync::listing_done(Store& store) {
  cloud::CloudState& st = m_.state;
  listing_finished_ = true;
  archiving::forget_read_back(store);
  // The listing is complete, so a file that was sent earlier and still does not appear is
  // forgotten.
  if (std::erase_if(st.remote, [](const auto& e) { return e.second.unlisted; }) > 0) m_.changed();
  m_.pass.listed_batches.clear();
  for (const auto& [name, known] : st.remote)
    if (cloud::Folder::of(name) == cloud::Folder::Facts) m_.pass.listed_batches.push_back(name);

  // A probe queues batches of devices the log has no rows of, and all regrouped files. It returns
  // before the clean-up, archiving and push planning below, which would act on the store or the
  // cloud.
  if (m_.probing) {
    const RangeMap& held = store.log().loaded();
    std::vector<std::string> queue;
    for (const std::string& name : m_.pass.listed_batches) {
      auto dev = device_of(name);
      auto h = dev ? held.find(std::string(*dev)) : held.end();
      if (dev && (h == held.end() || h->second.empty())) queue.push_back(name);
    }
    for (const auto& [name, known] : st.remote)
      if (cloud::Folder::of(name) == cloud::Folder::Regrouped) queue.push_back(name);
    plan_pull(m_, store, queue);
    m_.pass.pull.assign(queue.begin(), queue.end());
    m_.step = Step::Pull;
    return {};
  }

  bool changed = false;
  // Records about files that have left the cloud would otherwise stay in the state for good.
  auto gone = [&st](const std::string& name) { return st.remote.count(name) == 0; };
  changed |= std::erase_if(st.retry, [&](const auto& e) { return gone(e.first); }) > 0;
  changed |= std::erase_if(st.regroups, [&](const auto& e) { return gone(e.first); }) > 0;
  changed |= std::erase_if(st.bad_packs, [&](const std::string& n) { return gone(n); }) > 0;
  changed |= std::erase_if(st.sweep_stuck, [&](const auto& e) { return gone(e.first); }) > 0;
  changed |= std::erase_if(st.read_short, [&](const auto& e) {
               if (gone(e.first)) return true;
               auto dev = device_of(e.first);
               auto range = seq_range(e.first);
               if (!dev || !range) return true;
               const std::uint64_t first = range->first, last = range->second;
               RangeSet rows;
               rows.insert_range(first, last);
               const bool all_held = last < first || store.log().holds_all(*dev, rows);
               // A short-read record goes once the log holds every row the name promises. For this
               // device's own batches each of those rows must be vouched for too: for 5 to 9 the
               // count has to be 5. An empty range counts as held.
               if (!all_held) return false;
               if (*dev != store.device_id()) return true;
               return last < first || (st.vouched && st.vouched->count_in(first, last) == last - first + 1);
             }) > 0;
  for (auto* map : {&st.read_short, &st.sweep_stuck})
    for (auto& [name, s] : *map)
      if (s.wait > 0) {
        // One finished listing is one unit of waiting. The count runs after the clean-up above, so
        // dropped records do not mark the state as changed here.
        --s.wait;
        changed = true;
      }
  if (changed) m_.changed();

  if (st.tip) {
    // If the tip row is missing or has other content, this store is not the one the proofs came
    // from, for instance because an older copy was put back. A row the log knows but own_row
    // cannot return keeps the proof.
    bool void_proof = !range_map_contains(store.log().loaded(), store.device_id(), st.tip->seq);
    if (!void_proof)
      if (auto row = remote::own_row(store, st.tip->seq); row && archive::row_hash(*row) != st.tip->hash)
        void_proof = true;
    if (void_proof) {
      // All proof is withdrawn. Without their stored coverage the regrouped files count as unread
      // again, so their rows come back from the cloud.
      st.vouched = RangeSet{};
      st.tip.reset();
      st.regroups.clear();
      m_.changed();
    }
  }
  raise_seq_floor(store);
  // Proven rows without a tip get one by vouching for the highest of them again, which adds no new
  // row to the set. After the reset above the set is empty and nothing happens.
  if (!st.tip && st.vouched)
    if (auto top = st.vouched->max_below(std::uint64_t{1} << 52)) vouch(store, *top, *top);
  // This may vouch for more rows, so the unproven ones are worked out after it.
  check_own_numbers(store);
  note_own_unproven(store);
  std::set<std::string> names;
  for (const auto& [name, known] : st.remote) names.insert(name);
  archiving::note_cloud_files(store, names);

  const bool retry_reads = std::any_of(st.retry.begin(), st.retry.end(), [](const auto& e) {
    auto f = cloud::Folder::of(e.first);
    return f == cloud::Folder::Facts || f == cloud::Folder::Regrouped;
  });
  // Automatic archiving waits until nothing from the cloud is outstanding: no batch to pull, no
  // regrouped file unread and no failed one waiting to be retried. It would otherwise work on a
  // log that lacks known rows.
  if (pull_queue(m_, store).empty() && regroups_unread(store).empty() && !retry_reads)
    ORV_TRY(archiving::auto_archive(store));
  archiving::settle_archive(store);

  std::set<std::string> seen;
  m_.pass.presence.clear();
  const PresenceMap& kept = presences::presence_map(store);
  for (const auto& [name, known] : st.remote) {
    auto dev = presence_device(name);
    if (!dev) continue;
    // Noted before the skips below, because retain_presence drops each device not in this set.
    // Unchanged files and this device's own must count as present.
    seen.insert(*dev);
    if (*dev == store.device_id() || (presence_ && *dev == presence_->device)) continue;
    // A file with the revision already stored is not read again. Without a revision nothing can be
    // compared, so it is read in each pass.
    if (auto k = kept.find(*dev); !known.rev.empty() && k != kept.end() && k->second.first == known.rev) continue;
    m_.pass.presence.emplace_back(*dev, known.rev);
  }
  presences::retain_presence(store, [&seen](std::string_view dev) { return seen.count(std::string(dev)) > 0; });

  const std::vector<std::string> unread = regroups_unread(store);
  m_.pass.regrouped_read.assign(unread.begin(), unread.end());
  // Reading regrouped files still adds to the covered and vouched rows and to the number floor, so
  // pushes are planned only when none is left to read.
  if (!unread.empty()) {
    m_.step = Step::ReadRegrouped;
  } else {
    plan_push(m_, store);
  }
  return {};
}

// ------------------------------------------------------------- reading pulled files

void CloudSync::note_short_read(const Store& store, const std::string& path, std::string_view body) {
  // Called for a batch that arrived whole, to decide whether it needs a short-read record because
  // rows of its range are still missing. Names without a device or a range have nothing to check.
  auto dev = device_of(path);
  auto range = seq_range(path);
  if (!dev || !range) return;
  const auto [first, last] = *range;
  const std::string hash = archive::content_hash(body);
  cloud::CloudState& st = m_.state;
  // This device's own batch in which at least one number is not yet vouched for. Holding the rows
  // locally does not settle it, as the question is whether the cloud has them.
  const bool own_unproven = *dev == store.device_id() && last >= first &&
                            !(st.vouched && st.vouched->count_in(first, last) == last - first + 1);
  auto it = st.read_short.find(path);
  const bool same = it != st.read_short.end() && it->second.answer == hash;
  bool to_entry = false;
  if (own_unproven) {
    if (same) {
      // The same short answer twice: the rows it lacks are not in the cloud.
      // Only the rows present are vouched for, and the file is written
      // again whole, so the missing ones reach the cloud too.
      for (const Fact& f : archive::facts_of(body))
        if (f.dev == *dev && f.seq >= first && f.seq <= last) vouch(store, f.seq, f.seq);
      // A batch is queued once, and push_again_ asks for a further round of pushes. A probe writes
      // nothing.
      if (!m_.probing && std::find(rewrite_.begin(), rewrite_.end(), path) == rewrite_.end()) {
        rewrite_.push_back(path);
        push_again_ = true;
      }
    } else {
      // A first or different answer is recorded even if the log holds all rows, so that the next
      // read has a hash to compare with.
      to_entry = true;
    }
  }
  // In the other cases the local log decides: if it holds the whole range, no record is needed and
  // an old one is removed.
  if (!to_entry) {
    RangeSet want;
    want.insert_range(first, last);
    if (last < first || store.log().holds_all(*dev, want)) {
      if (st.read_short.erase(path)) m_.changed();
      return;
    }
  }
  ShortRead& s = st.read_short[path];
  if (s.answer != hash) {
    s = ShortRead{hash, 0, 0};
  } else {
    // Each further identical answer doubles the wait: 0 becomes 1, then 2, 4 and so on up to 256.
    // An answer with another content starts again at 0.
    s.waited = std::min(kLongestWait, std::max<std::uint32_t>(1, 2 * s.waited));
    s.wait = s.waited;
  }
  m_.changed();
}

// A pack that cannot be read or applied is refused instead of going through failed, so it gets no
// retry record and no notice, and the pass goes on.
void CloudSync::pull_pack(Store& store, const std::string& path, std::string_view body) {
  auto facts = packs::read(path, body);
  if (facts) {
    auto took = remote::apply_remote(store, std::move(*facts));
    if (took.ok()) {
      rows_taken_ += *took;
      report_.facts_pulled += *took;
      packs_read_ += 1;
      return;
    }
  }
  pack_refused(m_, store, path);
}

// The coverage is stored only after the rows were applied, so a file that fails midway still
// counts as unread in the next pass.
Result<void> CloudSync::pull_regrouped(Store& store, const std::string& path, std::string_view body) {
  auto read = archive::read_regrouped(path, body);
  if (!read) return failed(store, path, "not a whole regrouped file");
  auto took = remote::apply_remote(store, std::move(read->facts));
  if (!took.ok()) return failed(store, path, took.error().message());
  rows_taken_ += *took;
  report_.facts_pulled += *took;
  for (const auto& [dev, rows] : read->info.covers) m_.state.covered[dev].union_with(rows);
  auto own = read->info.covers.find(store.device_id());
  // Copied out because read->info is moved into the state below while these ranges are still
  // needed.
  std::optional<RangeSet> own_covers;
  if (own != read->info.covers.end()) own_covers = own->second;
  m_.state.regroups[path] = std::move(read->info);
  m_.changed();
  // The floor is raised after the new coverage is in, so that it rises above the numbers of this
  // device that the file brought.
  raise_seq_floor(store);
  if (own_covers)
    for (const auto& [first, last] : *own_covers) vouch(store, first, last);
  succeeded(path);
  return {};
}

// Takes the answer to the file at the front of the pull queue. Trouble with a single file is noted
// and the pass goes on; other errors end it. When the queue runs empty, what depends on the pulled
// rows is brought up to date.
Result<void> CloudSync::on_pull(Store& store, cloud::AnswerClass c, const HttpResponse& r) {
  PassSet& pass = m_.pass;
  if (pass.pull.empty()) return {};
  const std::string name = std::move(pass.pull.front());
  pass.pull.pop_front();
  pass.counts.pull_batches_done += 1;
  if (auto it = pass.rows_per_file.find(name); it != pass.rows_per_file.end()) pass.counts.pull_facts_done += it->second;
  // Marked before the answer is examined, so a failing file is not fetched again in this pass,
  // even after a token refresh.
  pass.fetched.insert(name);
  const auto folder = cloud::Folder::of(name);
  Result<void> out;
  if (c == cloud::AnswerClass::Ok) {
    // A probe only collects the bodies and applies nothing to the store.
    if (m_.probing) {
      probe_bodies_.push_back(r.body);
    } else if (folder == cloud::Folder::Regrouped) {
      out = pull_regrouped(store, name, r.body);
    } else if (folder == cloud::Folder::Packs) {
      pull_pack(store, name, r.body);
    } else {
      std::vector<Fact> facts = archive::facts_of(r.body);
      auto dev = device_of(name);
      auto range = seq_range(name);
      // A batch brings only rows of its name's device within its range.
      const std::size_t all = facts.size();
      if (dev && range)
        std::erase_if(facts, [&](const Fact& f) {
          return f.dev != *dev || f.seq < range->first || f.seq > range->second;
        });
      // These checks must come before the call below, which moves the facts away.
      const bool strays = facts.size() != all;
      const bool whole = archive::batch_is_whole(name, facts);
      const bool every = archive::batch_has_every_number(name, facts);
      auto took = remote::apply_remote(store, std::move(facts));
      if (!took.ok()) {
        ORV_TRY(failed(store, name, took.error().message()));
      } else {
        rows_taken_ += *took;
        report_.facts_pulled += *took;
        // Own rows are vouched for only if each number of the range came back. This precedes
        // note_short_read, which would otherwise take the batch for unproven.
        if (every && dev && *dev == store.device_id() && range) vouch(store, range->first, range->second);
        // The rows that fit the name have been applied; the file still counts as failed so that
        // the person learns of it.
        if (strays) {
          ORV_TRY(failed(store, name, "the file holds rows its name does not cover"));
        } else if (whole) {
          // A whole batch may still lack numbers of its range. That is tracked as a short read and
          // not as a failure.
          note_short_read(store, name, r.body);
          succeeded(name);
        } else {
          ORV_TRY(failed(store, name, "the answer is shorter than the file"));
        }
      }
    }
  } else if (c == cloud::AnswerClass::NotFound) {
    // The file vanished after it was listed. For most files that ends the matter and clears their
    // failure count; a pack is refused.
    if (folder == cloud::Folder::Packs)
      pack_refused(m_, store, name);
    else
      succeeded(name);
  } else if (folder == cloud::Folder::Packs && api_->file_error(r)) {
    pack_refused(m_, store, name);
  } else if (!m_.probing && api_->file_error(r)) {
    // The provider faulted this one file, so the rest can go on. A probe does not come here and
    // ends with the error below, as it must not write records or notices.
    ORV_TRY(failed(store, name, error(r).message()));
  } else {
    return error(r);
  }
  if (!out.ok()) return out;
  if (pass.pull.empty()) {
    // Pulled batches may have added proof, so the unproven rows are computed again before the
    // archive is settled.
    note_own_unproven(store);
    archiving::settle_archive(store);
  }
  return {};
}

// Works like on_pull for regrouped files, which are read ahead of the pushes. The name enters
// fetched even if reading fails, so regroups_unread does not return it again in this pass.
Result<void> CloudSync::on_read_regrouped(Store& store, cloud::AnswerClass c, const HttpResponse& r) {
  PassSet& pass = m_.pass;
  if (pass.regrouped_read.empty()) return {};
  const std::string name = std::move(pass.regrouped_read.front());
  pass.regrouped_read.pop_front();
  pass.fetched.insert(name);
  if (c == cloud::AnswerClass::Ok) return pull_regrouped(store, name, r.body);
  if (c == cloud::AnswerClass::NotFound) {
    succeeded(name);
    return {};
  }
  if (api_->file_error(r)) return failed(store, name, error(r).message());
  return error(r);
}

Result<void> CloudSync::on_pull_blobs(Store& store, cloud::AnswerClass c, const HttpResponse& r) {
  PassSet& pass = m_.pass;
  if (pass.blob_pull.empty()) return {};
  const std::string name = std::move(pass.blob_pull.front());
  pass.blob_pull.pop_front();
  // The queue holds bare names, while the state, the retry list and fetched use the full path.
  const std::string path = "blobs/" + name;
  pass.fetched.insert(path);
  if (c == cloud::AnswerClass::Ok) {
    auto bytes = cloud_errors::blob_bytes(r);
    // An unusable body and a refusal by put_blob are both treated as a failure of this one file.
    Result<void> kept = bytes.ok() ? keepers::put_blob(store, name, *bytes) : Result<void>(bytes.error());
    if (!kept.ok()) {
      const Error& e = kept.error();
      return failed(store, path, e.kind() == ErrorKind::Sync ? e.text() : e.message());
    }
    report_.blobs_pulled += 1;
    succeeded(path);
    return {};
  }
  if (c == cloud::AnswerClass::NotFound) {
    succeeded(path);
    return {};
  }
  if (api_->file_error(r)) return failed(store, path, error(r).message());
  return error(r);
}

// ------------------------------------------------------------- the maintenance steps

void CloudSync::on_pull_presence(Store& store, cloud::AnswerClass c, const HttpResponse& r) {
  // Presence files are not essential: whatever goes wrong is kept as a text and the pass
  // continues. A file that has vanished is not even reported.
  if (m_.pass.presence.empty()) return;
  auto [device, rev] = std::move(m_.pass.presence.front());
  m_.pass.presence.pop_front();
  if (c == cloud::AnswerClass::Ok) {
    auto p = Presence::from_json(r.body);
    // The device inside must match the file name, so that a misplaced file cannot replace another
    // device's presence. It is stored with the listed revision, which lets the next listing skip
    // it if unchanged.
    if (p.ok() && p.value().device == device) {
      presences::set_presence(store, rev, std::move(p).value());
      ++presences_read_;
    } else {
      presence_error_ = "presence file of " + device + " is not valid";
    }
  } else if (c != cloud::AnswerClass::NotFound) {
    presence_error_ = "presence download: " + error(r).message();
  }
}

// Handles the last entry of the duplicates list over several answers. In folders that can be read,
// the two copies arrive one after the other, and only if they are equal is the third answer that
// of a deletion. In other folders the first answer already is.
Result<void> CloudSync::on_clean_duplicates(Store& store, cloud::AnswerClass c, const HttpResponse& r) {
  auto& dups = m_.state.duplicates;
  if (dups.empty()) return {};
  const auto folder = cloud::Folder::of(dups.back().path);
  const bool readable =
      folder == cloud::Folder::Facts || folder == cloud::Folder::Regrouped || folder == cloud::Folder::Packs;
  // Ends the work on this entry, after success as well as after trouble.
  auto give_up = [&] {
    dups.pop_back();
    cleanup_ = Cleanup::Nothing;
    first_copy_.clear();
    m_.changed();
  };
  if (readable && cleanup_ != Cleanup::Same) {
    if (c != cloud::AnswerClass::Ok) {
      give_up();
      return {};
    }
    if (cleanup_ == Cleanup::Nothing) {
      first_copy_ = r.body;
      cleanup_ = Cleanup::FirstRead;
      return {};
    }
    if (r.body == first_copy_) {
      cleanup_ = Cleanup::Same;
      return {};
    }
    // The copies differ, so the rows of both are applied and neither file is deleted.
    ORV_TRY(remote::apply_remote(store, archive::facts_of(first_copy_)));
    ORV_ASSIGN(std::size_t took, remote::apply_remote(store, archive::facts_of(r.body)));
    rows_taken_ += took;
    report_.facts_pulled += took;
    give_up();
    return {};
  }
  // Any other answer leaves the file in the cloud and only drops the entry; a full listing can
  // find the duplicate again.
  if (c == cloud::AnswerClass::Ok || c == cloud::AnswerClass::NotFound) ++duplicates_removed_;
  give_up();
  return {};
}

// Packs are optional: the first failed upload is noted and the remaining packs of this pass are
// dropped, but the pass does not fail.
void CloudSync::on_push_packs(cloud::AnswerClass c, const HttpResponse& r) {
  if (open_session(c, r)) return;
  if (packs_.empty()) return;
  Pack p = std::move(packs_.front());
  packs_.pop_front();
  upload_ = Upload{};
  if (ok_or_conflict(c)) {
    uploaded(packs::path(p.device, p.first));
    ++packs_written_;
  } else {
    pack_error_ = "pack upload: " + error(r).message();
    packs_.clear();
  }
}

Result<void> CloudSync::on_push_archive(Store& store, cloud::AnswerClass c, const HttpResponse& r) {
  if (open_session(c, r)) return {};
  Upload u = std::move(upload_);
  upload_ = Upload{};
  if (u.kind == Upload::Kind::Copy) {
    if (!ok_or_conflict(c)) return error(r);
    uploaded(u.path);
    ++archive_uploads_;
  } else if (u.kind == Upload::Kind::Job && u.job) {
    if (!ok_or_conflict(c)) return error(r);
    uploaded(u.path);
    // The archive is sealed only after its file is confirmed in the cloud. A failed upload returns
    // above and leaves it unsealed.
    ORV_TRY(archiving::seal_archive(store, *u.job));
    push_again_ = true;
    ++archive_uploads_;
  }
  return {};
}

Result<void> CloudSync::on_read_old(cloud::AnswerClass c, const HttpResponse& r) {
  PassSet& pass = m_.pass;
  if (pass.old_files.empty()) return {};
  const std::string name = std::move(pass.old_files.front());
  pass.old_files.pop_front();
  if (c == cloud::AnswerClass::Ok) {
    // A file that is missing or unreadable does not enter old_read. As on_check_regroup takes its
    // deletions from that list, such a file is not deleted.
    if (auto f = archive::read_old_file(name, r.body)) pass.old_read.push_back(std::move(*f));
    return {};
  }
  if (c == cloud::AnswerClass::NotFound || api_->file_error(r)) return {};
  return error(r);
}

// Gathers what is needed to compare archives with the log: the rows of archive files, and from
// other files just the numbers, per device, of facts about archives. Missing or faulty files are
// skipped.
Result<void> CloudSync::on_compare_archives(Store& store, cloud::AnswerClass c, const HttpResponse& r) {
  PassSet& pass = m_.pass;
  if (pass.compare.empty()) return {};
  const std::string name = std::move(pass.compare.front());
  pass.compare.pop_front();
  if (c == cloud::AnswerClass::Ok) {
    if (cloud::Folder::of(name) == cloud::Folder::Archive) {
      if (auto rows = archive::read_archive_file(name, r.body)) {
        archiving::keep_archive_copy(store, name, r.body);
        pass.archive_facts_read[name] = std::move(*rows);
      }
    } else {
      for (const Fact& f : archive::facts_of(r.body))
        if (std::string_view(f.e).starts_with("archive:")) pass.archive_rows_read[f.dev.str()].insert(f.seq);
    }
    return {};
  }
  if (c == cloud::AnswerClass::NotFound || api_->file_error(r)) return {};
  return error(r);
}

Result<void> CloudSync::on_push_regroup(Store& store, cloud::AnswerClass c, const HttpResponse& r) {
  if (open_session(c, r)) return {};
  if (!ok_or_conflict(c)) return error(r);
  if (upload_.kind == Upload::Kind::Regroup) uploaded(upload_.path);
  upload_ = Upload{};
  // The upload's answer alone is not enough to delete the old files. Their list is emptied here,
  // and deletions are set up only by on_check_regroup after reading the file back.
  m_.pass.old_read.clear();
  plan_archive_read(m_, store);
  return {};
}

Result<void> CloudSync::on_check_regroup(Store& store, cloud::AnswerClass c, const HttpResponse& r) {
  Upload u = std::move(upload_);
  upload_ = Upload{};
  // One differing byte is enough to refuse. The branch below then forgets the old files without
  // deleting them and moves on.
  if (c == cloud::AnswerClass::Ok && u.kind == Upload::Kind::Regroup && r.body == u.text) {
    // Read back byte for byte: the old files it replaces may go.
    m_.pass.deletes.clear();
    for (archive::OldFile& f : m_.pass.old_read) m_.pass.deletes.push_back(std::move(f.path));
    m_.pass.old_read.clear();
    m_.step = Step::Delete;
    return {};
  }
  if (c == cloud::AnswerClass::Ok || c == cloud::AnswerClass::NotFound || api_->file_error(r)) {
    m_.pass.old_read.clear();
    plan_archive_read(m_, store);
    return {};
  }
  return error(r);
}

// A deletion that fails does not end the pass. The file simply stays in the state, where a later
// pass meets it again.
Result<void> CloudSync::on_delete(Store& store, cloud::AnswerClass c) {
  PassSet& pass = m_.pass;
  if (pass.deletes.empty()) return {};
  const std::string name = std::move(pass.deletes.front());
  pass.deletes.pop_front();
  if (c == cloud::AnswerClass::Ok || c == cloud::AnswerClass::NotFound) {
    // All records of the name go together, so that later steps of this pass do not count rows of a
    // file that is gone.
    m_.state.remote.erase(name);
    m_.state.regroups.erase(name);
    m_.state.read_short.erase(name);
    m_.state.sweep_stuck.erase(name);
    std::erase(pass.listed_batches, name);
    m_.changed();
  }
  if (pass.deletes.empty()) archiving::settle_archive(store);
  return {};
}

// Reads one archive file, takes in its rows and gathers the proof needed before rows may leave the
// journal, which happens once the queue is empty.
Result<void> CloudSync::on_read_archive(Store& store, cloud::AnswerClass c, const HttpResponse& r) {
  PassSet& pass = m_.pass;
  if (pass.archive_read.empty()) return {};
  const std::string name = std::move(pass.archive_read.front());
  pass.archive_read.pop_front();
  pass.fetched.insert(name);
  if (c == cloud::AnswerClass::Ok) {
    ORV_ASSIGN(std::size_t took, archiving::ingest_archive_file(store, name, r.body));
    rows_taken_ += took;
    if (auto rows = archive::read_archive_file(name, r.body)) {
      // The key is the pair of device and number. Only rows of this device are vouched for, one by
      // one, since an archive need not hold a continuous range.
      for (const auto& [key, f] : *rows)
        if (key.first == store.device_id()) vouch(store, key.second, key.second);
      if (m_.state.compare_archives.erase(name)) m_.changed();
      const bool kept = archiving::keep_archive_copy(store, name, r.body);
      // The file counts as read back only if this pass meant to take its rows out, a local copy
      // was kept and the cloud still lists it. The ticket ties the note to that claim.
      if (auto claim = pass.take_out.find(name); claim != pass.take_out.end() && kept && is_listed(m_.state, name)) {
        std::vector<Fact> facts;
        for (auto& [key, f] : *rows) facts.push_back(f);
        archiving::note_read_back(store, name, claim->second.ticket, facts);
      }
    }
  } else if (c == cloud::AnswerClass::NotFound) {
    // A file that is gone cannot be compared, so it is no longer kept waiting for it.
    if (m_.state.compare_archives.erase(name)) m_.changed();
  } else if (!api_->file_error(r)) {
    return error(r);
  }
  if (pass.archive_read.empty()) {
    // Runs after the last file, when all read-backs of this pass have been noted.
    ORV_ASSIGN(std::size_t out, archiving::take_out_of_journal(store));
    rows_left_journal_ += out;
  }
  return {};
}

}  // namespace orvane::sync
