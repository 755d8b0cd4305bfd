// CloudSync: building, handing out requests, the planner, failures and
// slow-downs, and what the host reads after a pass. The answers are in
// sync/cloud_sync_answers.cpp.
#include "sync/cloud_sync.h"

#include <algorithm>

#include "base/base64.h"
#include "base/json.h"
#include "base/text.h"
#include "cloud/batches.h"
#include "cloud/blobs.h"
#include "cloud/packs.h"
#include "log/cloud_folder.h"
#include "log/journal.h"
#include "store/people/access_points.h"
#include "store/cloud/archiving.h"
#include "store/clock.h"
#include "store/listing.h"
#include "store/items/lookups.h"
#include "store/cloud/remote.h"
#include "time/civil.h"
#include "sync/ingest.h"
#include "sync/plans.h"
#include "store/cloud/keepers.h"
#include "store/entities.h"
#include "store/items/status.h"

namespace orvane::sync {

namespace {

// Limits the packs planned in one pass. Blocks left over are still unlisted, so a later pass finds
// them as candidates again.
constexpr std::size_t kPacksAPass = 32;
constexpr std::uint64_t kArchiveUploads = 50;
constexpr std::uint64_t kTwo52 = std::uint64_t{1} << 52;

// Writes the text as a quoted and escaped JSON string, which keeps the objects assembled by hand
// below valid for any message or path.
void write_text(std::string& out, std::string_view s) { out += json::write(json::Value(std::string(s))); }

// Adds a plain "s" for every count but one: "1 file", "0 files", "3 files". Words with an
// irregular plural do not fit.
std::string plural(std::uint64_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

}  // namespace

// ------------------------------------------------------------- names

std::string_view failure_kind_word(FailureKind k) {
  // Indexed by the enumerator's value: the words must stand in the order FailureKind declares, and
  // a new kind needs its word here or the index runs past the array.
  static constexpr std::string_view kWords[] = {"rate_limited", "unauthorized", "network", "server", "no_response"};
  return kWords[static_cast<std::size_t>(k)];
}

std::string_view failure_step_word(FailureStep s) {
  // Bound to the declaration order of FailureStep in the same way.
  static constexpr std::string_view kWords[] = {"token_refresh", "listing", "download", "upload", "delete"};
  return kWords[static_cast<std::size_t>(s)];
}

// Folds the planner's fine steps into the few a host is told about. A step not named here is
// reported as a listing, so a new upload, download or delete step has to be added to its group.
FailureStep failure_step_of(Step step) {
  switch (step) {
    case Step::Refresh:
      return FailureStep::TokenRefresh;
    case Step::PushPresence:
    case Step::PushFacts:
    case Step::PushBlobs:
    case Step::PushPacks:
    case Step::PushArchive:
    case Step::PushRegroup:
      return FailureStep::Upload;
    case Step::Pull:
    case Step::PullBlobs:
    case Step::PullPresence:
    case Step::ReadRegrouped:
    case Step::ReadOld:
    case Step::CompareArchives:
    case Step::CheckRegroup:
    case Step::ReadArchive:
      return FailureStep::Download;
    case Step::CleanDuplicates:
    case Step::Delete:
      return FailureStep::Delete;
    default:
      return FailureStep::Listing;
  }
}

// An absent status or error tag is written as null, not left out, so the set of keys is the same
// for every failure.
std::string SyncFailure::to_json() const {
  std::string out = "{\"cloud\":";
  write_text(out, cloud);
  out += ",\"step\":";
  write_text(out, failure_step_word(step));
  out += ",\"target\":";
  write_text(out, target);
  out += ",\"kind\":";
  write_text(out, failure_kind_word(kind));
  out += ",\"status\":" + (status ? std::to_string(*status) : std::string("null"));
  out += ",\"error_tag\":";
  if (error_tag)
    write_text(out, *error_tag);
  else
    out += "null";
  out += ",\"succeeded\":" + std::to_string(succeeded) + ",\"at\":" + std::to_string(at) +
         ",\"next_attempt_at\":" + std::to_string(next_attempt_at) + ",\"detail\":";
  write_text(out, detail);
  out += "}";
  return out;
}

std::string FileError::text() const {
  return path + " could not be read or applied (" + std::to_string(failures) + " sync" + (failures == 1 ? "" : "s") +
         " in a row), it will be retried: " + reason;
}

std::string SyncReport::to_json() const {
  return "{\"facts_pushed\":" + std::to_string(facts_pushed) + ",\"facts_pulled\":" + std::to_string(facts_pulled) +
         ",\"blobs_pushed\":" + std::to_string(blobs_pushed) + ",\"blobs_pulled\":" + std::to_string(blobs_pulled) +
         "}";
}

// ------------------------------------------------------------- answers kept for failures

namespace cloud_errors {

// Finds a short machine-readable reason in an error body, trying the shapes from "error_summary"
// to the nested "error" object. A body that is not a JSON object gives none, and a tag is cut to
// 80 characters.
std::optional<std::string> error_tag(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc.ok() || !doc.value().is_object()) return std::nullopt;
  const json::Value& top = doc.value();
  auto cut = [](std::string t) -> std::optional<std::string> {
    t = first_chars(t, 80);
    if (t.empty()) return std::nullopt;
    return t;
  };
  // Trailing dots and slashes are dropped, so "path/not_found/.." becomes "path/not_found". A
  // summary made of nothing else falls through to "error".
  if (auto s = top.find("error_summary"); s != top.end() && s->is_string()) {
    std::string t = s->get<std::string>();
    while (!t.empty() && (t.back() == '.' || t.back() == '/')) t.pop_back();
    if (!t.empty()) return cut(std::move(t));
  }
  auto e = top.find("error");
  if (e == top.end()) return std::nullopt;
  if (e->is_string()) return cut(e->get<std::string>());
  if (!e->is_object()) return std::nullopt;
  // Follows the path one key at a time; "0" on an array means its first element. A missing key, an
  // empty array or an end that is not a string gives none.
  auto str_at = [](const json::Value& v, std::initializer_list<std::string_view> path) -> std::optional<std::string> {
    const json::Value* at = &v;
    for (std::string_view k : path) {
      if (at->is_object()) {
        auto it = at->find(std::string(k));
        if (it == at->end()) return std::nullopt;
        at = &*it;
      } else if (at->is_array() && k == "0") {
        if (at->empty()) return std::nullopt;
        at = &(*at)[0];
      } else {
        return std::nullopt;
      }
    }
    if (!at->is_string()) return std::nullopt;
    return at->get<std::string>();
  };
  // The first path that ends in a string decides. An error with both errors[0].reason and status
  // therefore gives the reason.
  for (auto path : {std::initializer_list<std::string_view>{".tag"}, {"reason", ".tag"}, {"errors", "0", "reason"},
                    {"status"}})
    if (auto t = str_at(*e, path)) return cut(*t);
  return std::nullopt;
}

// The reduced copy of an answer that goes with a failure. The body of a successful answer is left
// out, and error_tag later reads the shortened error body.
HttpResponse seen_of(const HttpResponse& answer) {
  HttpResponse out;
  out.status = answer.status;
  if (answer.status >= 400) out.body = first_chars(answer.body, 2000);
  return out;
}

Result<std::string> blob_bytes(const HttpResponse& answer) {
  if (!answer.body_base64) return Error::sync("binary response expected");
  auto bytes = base64::decode(*answer.body_base64);
  if (!bytes) return Error::sync("invalid base64 in a binary response");
  return std::move(*bytes);
}

// The live check comes first, so a deleted item, or an id that is no item, counts as not open
// whatever its status says.
bool task_open(const Store& store, std::string_view id) {
  if (!entities::is_live_item(store, id)) return false;
  return status::status_group(store, id) != StatusGroup::Closed;
}

}  // namespace cloud_errors

// ------------------------------------------------------------- building

CloudSync::CloudSync(std::unique_ptr<cloud::CloudApi> api, cloud::Tokens tokens, std::int64_t now)
    : api_(std::move(api)), tokens_(std::move(tokens)) {
  // A plain pointer to the object api_ owns, so api_ must not be replaced while m_ is in use.
  m_.api = api_.get();
  // Stands for no loaded state: unless with_state puts in a current one, check_state starts
  // afresh.
  m_.state.version = 0;
  // At least one, since a window of zero would never hand out a request.
  window_ = std::max<std::size_t>(1, api_->parallel_downloads());
  // The expiry comes from a token file: any value at all, so the margin is
  // taken off without overflowing.
  m_.step = civil::sub_sat(tokens_.expires_at, kRetryBaseMs) > now ? Step::ChooseListing : Step::Refresh;
}

CloudSync& CloudSync::in_a_browser() {
  // The limit takes the place of the API's own number in window_max, so the window starts at 8 and
  // cannot grow past it.
  window_ = 8;
  window_limit_ = 8;
  return *this;
}

// Text that is absent, unreadable or of another version is ignored and the pass lists in full.
// Whether the state belongs to this device, cloud and account is checked later, in check_state,
// which has the store.
CloudSync& CloudSync::with_state(const std::optional<std::string>& text) {
  if (!text) return *this;
  auto read = cloud::CloudState::from_json(*text);
  if (!read || read->version != cloud::CloudState::kVersion) return *this;
  // A state without vouched rows gets them from its own records: the rows that its listed names
  // and covered ranges show as published under its device. No such rows gives an empty set.
  if (!read->vouched) {
    std::vector<std::string> names;
    for (const auto& [name, known] : read->remote) names.push_back(name);
    RangeMap published = published_rows(names, read->covered);
    auto own = published.find(read->device);
    read->vouched = own == published.end() ? RangeSet{} : own->second;
  }
  m_.state = std::move(*read);
  return *this;
}

CloudSync& CloudSync::with_presence(Presence presence) {
  presence_ = std::move(presence);
  m_.has_presence = true;
  // A pending refresh keeps its place, as the other requests need the new token. Otherwise the
  // presence goes out first, unless the API wants the listing before it or it was already pushed.
  if (m_.step != Step::Refresh)
    m_.step = api_->lists_before_presence() || m_.pass.presence_pushed ? Step::ChooseListing : Step::PushPresence;
  return *this;
}

// Turns the pass into a look at the cloud: a full listing on a fresh state, then the pull, then
// Done. No presence, archive or clean-up requests follow, and take_state gives nothing. Call it
// after with_presence, which would set a presence again.
CloudSync& CloudSync::probe() {
  m_.probing = true;
  presence_.reset();
  m_.has_presence = false;
  if (m_.step != Step::Refresh) m_.step = Step::ChooseListing;
  return *this;
}

CloudSync& CloudSync::with_retry_base(std::int64_t ms) {
  // A negative wait becomes 0, which puts the next attempt at the time of the failure.
  retry_base_ = std::max<std::int64_t>(ms, 0);
  return *this;
}

// Keeps after_pull from planning packs, even on the main device.
CloudSync& CloudSync::without_access_point_step() {
  access_point_step_ = false;
  return *this;
}

// Tag 0 means not handed out. Unanswered flights get it back, so start_checked sends them again
// under new tags, and a late answer to an old tag no longer finds its flight. Flights with an
// answer keep theirs.
void CloudSync::clear_pending_marks() {
  for (Flight& f : flights_)
    if (f.tag != 0 && !f.response) f.tag = 0;
}

// ------------------------------------------------------------- handing out

Result<std::vector<SyncRequest>> CloudSync::start_checked(Store& store, std::uint64_t cap) {
  // Planning below can move m_.step on, so the step at entry is kept to tell whether a failure
  // came from the refresh.
  const Step remembered = m_.step;
  // Between 1 and window_: a cap of 0 still lets one request out.
  const std::size_t w = static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(cap, window_)));
  std::size_t out_now = 0;
  // A flight is on its way when it has a tag and no response. With w = 8 and three of these, there
  // is room for five.
  for (const Flight& f : flights_) out_now += f.tag != 0 && !f.response;
  std::size_t room = w > out_now ? w - out_now : 0;
  std::vector<SyncRequest> result;
  // Flights whose tag was reset go out again before anything new is planned. They take the current
  // generation, so that slow_down counts a fresh refusal of them.
  for (Flight& f : flights_) {
    if (room == 0) break;
    if (f.tag != 0) continue;
    f.tag = ++tags_;
    f.generation = generation_;
    result.push_back({f.tag, delay_, f.request});
    --room;
  }
  const bool all_out = std::all_of(flights_.begin(), flights_.end(), [](const Flight& f) { return f.tag != 0; });
  // New requests are planned only when no flight is waiting to be sent, and either none is held or
  // the step allows several at once.
  if (all_out && (flights_.empty() || (runs_in_parallel(m_.step) && !one_at_a_time_))) {
    std::size_t unanswered = 0;
    for (const Flight& f : flights_) unanswered += !f.response;
    // Answered flights still held count too, and 4 * w limits the total. With w = 8 and 10
    // flights, 6 of them unanswered, the target is min(32, 10 + 2) = 12, so two are added.
    const std::size_t target = std::min(4 * w, flights_.size() + (w > unanswered ? w - unanswered : 0));
    if (target > flights_.size()) {
      const bool was_empty = flights_.empty();
      auto planned = window_of(store, target);
      if (!planned.ok()) {
        // A refresh that cannot even be built is recorded as unauthorized, so the host learns of
        // it as a failure of the pass. Other planning errors are returned without a record.
        if (remembered == Step::Refresh && planned.error().kind() == ErrorKind::Sync)
          record(remembered, FailureKind::Unauthorized, nullptr, nullptr, planned.error(), store.now());
        return planned.error();
      }
      // Read after planning, since window_of may have passed through several steps to reach the
      // one these requests belong to.
      if (was_empty) one_at_a_time_ = !runs_in_parallel(m_.step);
      std::vector<HttpRequest>& list = planned.value();
      // window_of lists requests from the front of the step's queue, the flights already held
      // included, so the new ones begin at flights_.size(). This needs the flights to stay in
      // queue order.
      for (std::size_t i = flights_.size(); i < list.size(); ++i) {
        Flight f;
        f.request = std::move(list[i]);
        f.tag = ++tags_;
        f.generation = generation_;
        result.push_back({f.tag, delay_, f.request});
        flights_.push_back(std::move(f));
      }
    }
  }
  return result;
}

// ------------------------------------------------------------- planning

void CloudSync::check_state(const Store& store) {
  const cloud::CloudState& st = m_.state;
  // A state is reused only for the same version, device and cloud. Accounts rule it out only when
  // both are known and differ, and a probe always starts fresh.
  const bool keep = !m_.probing && st.version == cloud::CloudState::kVersion && st.device == store.device_id() &&
                    st.cloud == api_->label() && !(st.account && tokens_.account && *st.account != *tokens_.account);
  if (!keep) {
    cloud::CloudState fresh;
    fresh.device = store.device_id();
    fresh.cloud = std::string(api_->label());
    // Empty, not absent: with_state takes an absent set as one it has to derive.
    fresh.vouched = RangeSet{};
    m_.state = std::move(fresh);
  }
  if (!m_.state.account && tokens_.account) {
    m_.state.account = tokens_.account;
    m_.changed();
  }
}

// Clears the known entries, so a file gone from the cloud does not linger. The listing's progress
// is kept in the state, which lets a later pass take up an unfinished listing at its page.
void CloudSync::begin_full_listing() {
  full_listing_ = true;
  m_.state.cursor.reset();
  m_.state.listing = FullListing{};
  m_.state.remote.clear();
  m_.state.duplicates.clear();
  m_.changed();
}

// Chooses in this order: a probe lists in full, an unfinished listing goes on, a cursor asks for
// the changes since, and anything else starts a full listing.
void CloudSync::listing_step() {
  if (m_.probing) {
    begin_full_listing();
  } else if (m_.state.listing) {
    full_listing_ = true;
  } else if (m_.state.cursor) {
    cursor_ = *m_.state.cursor;
    m_.step = Step::Changes;
    return;
  } else {
    begin_full_listing();
  }
  const FullListing& l = *m_.state.listing;
  // The cursor is asked for before the first page, so changes made while the pages are read come
  // after it. A probe keeps no state and skips this.
  if (!l.start && !l.page && !m_.probing) {
    m_.step = Step::StartCursor;
  } else {
    page_ = l.page;
    m_.step = Step::ListPage;
  }
}

// With an upload session open, the next request must carry the body to that session. The push
// steps ask this before they choose new work, so upload_ still holds the matching bytes.
std::optional<HttpRequest> CloudSync::session_or_none(const std::optional<cloud::UploadBody>& body) const {
  if (!session_) return std::nullopt;
  return api_->session_upload_request(tokens_, *session_, body);
}

// Gives the next upload in this order: an open session, files to rewrite, then new batches. An
// empty result means nothing is left and the step is already Pull, so window_of goes round again.
Result<std::optional<HttpRequest>> CloudSync::push_facts(Store& store) {
  if (session_) return session_or_none(cloud::UploadBody::text(upload_.text));
  while (!rewrite_.empty()) {
    // A file to rewrite is built anew from this device's own rows over the range its name gives. A
    // name without a range or without a cloud entry is passed over.
    const std::string path = std::move(rewrite_.front());
    rewrite_.pop_front();
    auto range = seq_range(path);
    auto e = entry(m_.state, path);
    if (!range || !e) continue;
    std::string text;
    std::uint64_t rows = 0;
    for (std::uint64_t n = range->first; n <= range->second; ++n) {
      auto row = remote::own_row(store, n);
      if (!row) break;
      write_fact_to(text, *row);
      text.push_back('\n');
      ++rows;
    }
    // Overwriting with fewer rows would lose some in the cloud, so a gap skips the file. For rows
    // 5 to 9 with row 8 missing the loop stops at 3 rows, not the 5 needed.
    if (rows != range->second - range->first + 1) continue;
    upload_ = Upload{};
    upload_.kind = Upload::Kind::Batch;
    upload_.path = path;
    upload_.text = std::move(text);
    return std::optional<HttpRequest>(api_->overwrite_request(tokens_, path, &*e, cloud::UploadBody::text(upload_.text)));
  }
  ORV_ASSIGN(std::optional<Batch> batch,
             batch_to_push_covered(store.log(), store.device_id(), m_.pass.listed_batches, m_.state.covered));
  // The pull queue is built only now, once there are no more own rows to push.
  if (!batch) {
    std::vector<std::string> queue = pull_queue(m_, store);
    plan_pull(m_, store, queue);
    m_.pass.pull.assign(queue.begin(), queue.end());
    m_.step = Step::Pull;
    return std::optional<HttpRequest>();
  }
  upload_ = Upload{};
  upload_.kind = Upload::Kind::Batch;
  upload_.path = batch->path;
  upload_.text = std::move(batch->body);
  upload_.rows = batch->rows;
  return std::optional<HttpRequest>(api_->create_request(tokens_, upload_.path, cloud::UploadBody::text(upload_.text)));
}

// Looks for full blocks of 1000 listed rows that have no pack yet, then collects their facts in
// one walk over the log and builds the texts.
void CloudSync::plan_packs(Store& store) {
  const RangeMap listed = listed_batch_rows(m_);
  const RangeSet vouched = m_.state.vouched.value_or(RangeSet{});
  std::map<std::string, std::set<std::uint64_t>> candidates;
  for (const auto& [dev, rows] : listed)
    for (std::uint64_t first : packs::aligned_in(rows)) {
      if (is_listed(m_.state, packs::path(dev, first))) continue;
      // For this device's own rows a listing is not enough: all 1000 of the block must also be
      // vouched for.
      if (dev == store.device_id() && vouched.count_in(first, first + 999) != 1000) continue;
      candidates[dev].insert(first);
    }
  if (candidates.empty()) return;
  std::map<std::pair<std::string, std::uint64_t>, std::vector<Fact>> groups;
  const FactLog& log = store.log();
  for (std::size_t i = 0; i < log.size(); ++i) {
    const Fact& f = log.at(i);
    // Sequence number 0 belongs to no block and would wrap in the subtraction below.
    if (f.seq < 1 || f.seq >= kTwo52) continue;
    auto c = candidates.find(f.dev.str());
    if (c == candidates.end()) continue;
    // Blocks start at 1, 1001, 2001 and so on. Row 2500 gives 2500 - 499 = 2001, and row 2000
    // gives 2000 - 999 = 1001.
    const std::uint64_t first = f.seq - ((f.seq - 1) % 1000);
    if (c->second.count(first)) groups[{c->first, first}].push_back(f);
  }
  for (auto& [key, facts] : groups) {
    // Counts packs built, not groups tried, so a group that gives no text does not use up a place.
    if (packs_.size() == kPacksAPass) break;
    if (auto text = packs::build(facts)) packs_.push_back({key.first, key.second, std::move(*text)});
  }
}

// Chooses the step once the pull queue is empty, which can happen twice in a pass: with
// pass.after_pull at 0 the packs and the archive uploads follow, and with 1, set when those
// uploads end, the sweep does.
void CloudSync::after_pull(Store& store) {
  if (m_.probing) {
    m_.step = Step::Done;
    return;
  }
  if (m_.pass.after_pull == 0) {
    // Packs are planned once a pass; if the pull runs dry again before the archive step, it goes
    // straight there.
    if (m_.pass.packs_planned) {
      m_.step = Step::PushArchive;
      return;
    }
    m_.pass.packs_planned = true;
    packs_.clear();
    if (access_point_step_ && access_points::is_main_device(store)) plan_packs(store);
    m_.step = packs_.empty() ? Step::PushArchive : Step::PushPacks;
  } else if (m_.pass.after_pull == 1) {
    plan_sweep(m_, store);
  }
}

// Chooses the files to read before old files may be regrouped: for each archive claim that shares
// rows with them, the archive file itself and, where one is found, a listed file that holds a row
// the claim names.
void CloudSync::plan_checks() {
  PassSet& pass = m_.pass;
  if (pass.old_read.empty()) {
    note_sweep_stuck(m_, {});
    m_.step = Step::ReadArchive;  // the caller plans the archive reads
    return;
  }
  std::set<std::string> names;
  for (const archiving::ArchiveClaim& c : pass.claims) {
    bool shares = false;
    for (const archive::OldFile& f : pass.old_read) {
      // A fact file is known by the row ranges it covers, while files of other folders are matched
      // row by row.
      if (cloud::Folder::of(f.path) == cloud::Folder::Facts) {
        for (const auto& [dev, rows] : f.covers) {
          auto cr = c.rows.find(dev);
          if (cr == c.rows.end()) continue;
          for (const auto& [first, last] : rows) shares = shares || cr->second.count_in(first, last) != 0;
        }
      } else {
        for (const auto& [key, text] : f.rows) shares = shares || range_map_contains(c.rows, key.first, key.second);
      }
      if (shares) break;
    }
    if (!shares) continue;
    names.insert(c.name);
    bool found = false;
    // One file with one named row is enough. Fact files are tried first, then listed regrouped
    // files, and the search for this claim ends at the first hit.
    for (const auto& [dev, seq] : c.named) {
      for (const auto& [name, known] : m_.state.remote) {
        if (known.unlisted || cloud::Folder::of(name) != cloud::Folder::Facts) continue;
        auto d = device_of(name);
        auto r = seq_range(name);
        if (d && *d == dev && r && r->first <= seq && seq <= r->second) {
          names.insert(name);
          found = true;
          break;
        }
      }
      if (!found)
        for (const auto& [name, info] : m_.state.regroups)
          if (is_listed(m_.state, name) && range_map_contains(info.covers, dev, seq)) {
            names.insert(name);
            found = true;
            break;
          }
      if (found) break;
    }
  }
  // These were read in the step before and need no second download.
  for (const archive::OldFile& f : pass.old_read) names.erase(f.path);
  // Notes which "archive:" rows the old files were seen to hold. plan_regroup accepts a claim only
  // if one of its named rows is among the rows read back.
  pass.archive_rows_read.clear();
  for (const archive::OldFile& f : pass.old_read)
    for (const auto& [key, text] : f.rows) {
      auto fact = read_fact(text);
      if (fact.ok() && std::string_view(fact.value().e).starts_with("archive:"))
        pass.archive_rows_read[key.first].insert(key.second);
    }
  pass.compare.assign(names.begin(), names.end());
  m_.step = Step::CompareArchives;
}

// Builds the regrouped file from the old files that sweepable lets through, and chooses whether to
// upload it or to check one already there.
void CloudSync::plan_regroup() {
  PassSet& pass = m_.pass;
  RangeMap archived;
  for (const archiving::ArchiveClaim& c : pass.claims)
    for (const auto& [dev, rows] : c.rows) archived[dev].union_with(rows);
  RangeMap kept;
  std::map<archive::RowKey, Fact> facts;
  for (const archiving::ArchiveClaim& c : pass.claims) {
    // A claim brings in facts only when one of its named rows was read and its archive file was
    // read too. Rows of other claims stay in `archived`, but without facts to compare with.
    const bool named = std::any_of(c.named.begin(), c.named.end(), [&](const archive::RowKey& k) {
      return range_map_contains(pass.archive_rows_read, k.first, k.second);
    });
    if (!named) continue;
    auto read = pass.archive_facts_read.find(c.name);
    if (read == pass.archive_facts_read.end()) continue;
    for (const auto& [key, f] : read->second)
      if (range_map_contains(c.rows, key.first, key.second)) {
        kept[key.first].insert(key.second);
        // When two archives hold the same row, emplace keeps the fact met first.
        facts.emplace(key, f);
      }
  }
  std::vector<archive::OldFile> usable = archive::sweepable(pass.old_read, archived, facts);
  note_sweep_stuck(m_, usable);
  if (usable.empty()) {
    m_.step = Step::ReadArchive;  // the caller plans the archive reads
    return;
  }
  archive::Regroup regroup = archive::build_regroup(usable, kept);
  // Narrowed to the files that went into the regrouped text, so the later steps do not act on a
  // file left out of it.
  pass.old_read = std::move(usable);
  upload_ = Upload{};
  upload_.kind = Upload::Kind::Regroup;
  upload_.path = regroup.path;
  upload_.text = regroup.text;
  upload_.regroup = std::move(regroup);
  // A file already listed under this path is downloaded and compared instead of being uploaded a
  // second time.
  m_.step = is_listed(m_.state, upload_.path) ? Step::CheckRegroup : Step::PushRegroup;
}

// Asks for the files at the front of the pull queue. When the queue is empty, after_pull sets the
// next step and the empty list tells window_of to go on.
Result<std::vector<HttpRequest>> CloudSync::pull_window(Store& store, std::size_t window) {
  PassSet& pass = m_.pass;
  while (!pass.pull.empty()) {
    const std::string& front = pass.pull.front();
    if (entry(m_.state, front)) {
      std::vector<std::string> names(pass.pull.begin(), pass.pull.begin() + std::min(window, pass.pull.size()));
      return downloads(m_, tokens_, std::move(names), false);
    }
    // Copied because `front` refers into the deque and ends with pop_front.
    std::string name = front;
    pass.pull.pop_front();
    // A file no longer in the cloud counts as done with its planned rows, so the progress still
    // reaches its total.
    pass.counts.pull_batches_done += 1;
    if (auto r = pass.rows_per_file.find(name); r != pass.rows_per_file.end()) pass.counts.pull_facts_done += r->second;
    succeeded(name);
    if (cloud::Folder::of(name) == cloud::Folder::Packs) pack_refused(m_, store, name);
  }
  after_pull(store);
  return std::vector<HttpRequest>();
}

// The planner: runs through the steps until one has a request to send. Each `continue` relies on a
// changed step or a shortened queue, or the loop would not end. An empty list is returned only at
// Done.
Result<std::vector<HttpRequest>> CloudSync::window_of(Store& store, std::size_t window) {
  if (!started_) {
    // Done here, not in the constructor, because the check needs the store; it must come before
    // any step reads the state.
    started_ = true;
    check_state(store);
  }
  const cloud::Tokens t = tokens_;
  PassSet& pass = m_.pass;
  using List = std::vector<HttpRequest>;
  // A download step over names: the front name without an entry leaves the
  // queue; with one, the first `window` names are asked for.
  auto window_over = [&](std::deque<std::string>& queue, const std::string& prefix, const std::string& suffix,
                         bool bytes) -> std::optional<List> {
    while (!queue.empty()) {
      if (entry(m_.state, prefix + queue.front() + suffix)) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < queue.size() && i < window; ++i) names.push_back(prefix + queue[i] + suffix);
        return downloads(m_, t, std::move(names), bytes);
      }
      queue.pop_front();
    }
    // The queue is used up, and the caller moves the step on.
    return std::nullopt;
  };
  for (;;) {
    switch (m_.step) {
      case Step::Refresh: {
        ORV_ASSIGN(HttpRequest r, api_->refresh_request(t));
        return List{std::move(r)};
      }
      case Step::PushPresence: {
        if (!presence_) return Error::sync("internal error: PushPresence needs a presence");
        const std::string name = presence_path(presence_->device);
        upload_ = Upload{};
        upload_.text = presence_->to_json();
        // The known entry goes along when there is one; a first upload passes null.
        auto e = entry(m_.state, name);
        return List{api_->overwrite_request(t, name, e ? &*e : nullptr, cloud::UploadBody::text(upload_.text))};
      }
      case Step::ChooseListing:
        listing_step();
        continue;
      case Step::StartCursor:
        // An API without a start cursor goes straight to the first page.
        if (auto r = api_->start_cursor_request(t)) return List{std::move(*r)};
        page_.reset();
        m_.step = Step::ListPage;
        continue;
      case Step::ListPage:
        return List{api_->list_request(t, page_)};
      case Step::Changes:
        return List{api_->changes_request(t, cursor_)};
      case Step::PushFacts: {
        ORV_ASSIGN(std::optional<HttpRequest> r, push_facts(store));
        if (r) return List{std::move(*r)};
        continue;
      }
      case Step::Pull: {
        ORV_ASSIGN(List l, pull_window(store, window));
        if (!l.empty()) return l;
        continue;
      }
      case Step::PushBlobs: {
        // The session gets the bytes checked below, not a fresh read.
        if (session_) return List{*session_or_none(cloud::UploadBody::bytes(upload_.text))};
        if (pass.blob_push.empty()) {
          m_.step = Step::PullBlobs;
          continue;
        }
        ORV_ASSIGN(std::optional<std::string> bytes, keepers::blobs(store).read(pass.blob_push.front()));
        // A blob the store no longer has is passed over.
        if (!bytes) {
          pass.blob_push.pop_front();
          continue;
        }
        // A damaged file would reach every device under a name its bytes
        // do not have, and fail there on each pass: it stays here.
        if (blobs::content_hash(*bytes) != pass.blob_push.front()) {
          blob_errors_.push_back("blob " + pass.blob_push.front() + ": content does not match its hash, not uploaded");
          pass.blob_push.pop_front();
          continue;
        }
        upload_ = Upload{};
        upload_.kind = Upload::Kind::Blob;
        // upload_.path holds the bare hash; the "blobs/" folder is added only in the request.
        upload_.path = pass.blob_push.front();
        upload_.text = std::move(*bytes);
        return List{api_->create_request(t, "blobs/" + upload_.path, cloud::UploadBody::bytes(upload_.text))};
      }
      case Step::PullBlobs:
        if (auto l = window_over(pass.blob_pull, "blobs/", "", true)) return std::move(*l);
        m_.step = Step::PullPresence;
        continue;
      case Step::PullPresence: {
        while (!pass.presence.empty() && !entry(m_.state, presence_path(pass.presence.front().first)))
          pass.presence.pop_front();
        if (!pass.presence.empty()) {
          std::vector<std::string> names;
          for (std::size_t i = 0; i < pass.presence.size() && i < window; ++i)
            names.push_back(presence_path(pass.presence[i].first));
          return downloads(m_, t, std::move(names), false);
        }
        m_.step = Step::CleanDuplicates;
        continue;
      }
      // Handles the duplicates from the back. One that can hold facts takes three requests, with
      // cleanup_ keeping the place: read the listed file, read the duplicate, then delete it.
      // Other files are deleted at once.
      case Step::CleanDuplicates: {
        auto& dups = m_.state.duplicates;
        if (dups.empty() || m_.probing) {
          m_.step = Step::Done;
          continue;
        }
        const cloud::Entry& d = dups.back();
        const auto folder = cloud::Folder::of(d.path);
        const bool readable = folder == cloud::Folder::Facts || folder == cloud::Folder::Regrouped ||
                              folder == cloud::Folder::Packs;
        if (!readable) return List{api_->delete_request(t, d)};
        auto listed = entry(m_.state, d.path);
        // With the listed file gone, the duplicate may be the last copy of its rows, so it leaves
        // the list and is not deleted.
        if (!listed) {
          dups.pop_back();
          m_.changed();
          cleanup_ = Cleanup::Nothing;
          continue;
        }
        if (cleanup_ == Cleanup::Nothing) return List{api_->download_request(t, *listed, false)};
        if (cleanup_ == Cleanup::FirstRead) return List{api_->download_request(t, d, false)};
        return List{api_->delete_request(t, d)};
      }
      case Step::ReadRegrouped:
        if (auto l = window_over(pass.regrouped_read, "", "", false)) return std::move(*l);
        plan_push(m_, store);
        continue;
      case Step::PushPacks:
        if (session_) return List{*session_or_none(cloud::UploadBody::text(upload_.text))};
        if (packs_.empty()) {
          m_.step = Step::PushArchive;
          continue;
        }
        upload_ = Upload{};
        upload_.kind = Upload::Kind::Pack;
        upload_.path = packs::path(packs_.front().device, packs_.front().first);
        // Copied, not moved: the pack stays whole at the front of packs_ while its upload is under
        // way.
        upload_.text = packs_.front().text;
        return List{api_->create_request(t, upload_.path, cloud::UploadBody::text(upload_.text))};
      case Step::PushArchive: {
        if (session_) {
          if (upload_.kind != Upload::Kind::Job && upload_.kind != Upload::Kind::Copy)
            return Error::sync("internal error: entered unreachable code: an upload under way");
          return List{*session_or_none(cloud::UploadBody::text(upload_.text))};
        }
        // At the limit, or in a probe, no new archive upload starts and the pass goes on.
        if (archive_uploads_ < kArchiveUploads && !m_.probing) {
          if (auto copy = archiving::copy_to_upload_again(store, pass.fetched)) {
            // Remembers the path, so the next round does not choose the same copy again; copies go
            // before new archive jobs.
            pass.fetched.insert(copy->first);
            upload_ = Upload{};
            upload_.kind = Upload::Kind::Copy;
            upload_.path = std::move(copy->first);
            upload_.text = std::move(copy->second);
            return List{api_->create_request(t, upload_.path, cloud::UploadBody::text(upload_.text))};
          }
          if (auto job = archiving::next_archive_job(store)) {
            upload_ = Upload{};
            upload_.kind = Upload::Kind::Job;
            upload_.path = job->path;
            upload_.text = job->text;
            upload_.job = std::move(*job);
            return List{api_->create_request(t, upload_.path, cloud::UploadBody::text(upload_.text))};
          }
        }
        // From here on after_pull leads to the sweep. If more facts are to be pushed, the pass
        // first goes through PushFacts and Pull once more and reaches the sweep that way.
        pass.after_pull = 1;
        if (push_again_) {
          push_again_ = false;
          m_.step = Step::PushFacts;
        } else {
          plan_sweep(m_, store);
        }
        continue;
      }
      case Step::ReadOld:
        if (auto l = window_over(pass.old_files, "", "", false)) return std::move(*l);
        plan_checks();
        if (m_.step == Step::ReadArchive) plan_archive_read(m_, store);
        continue;
      case Step::CompareArchives:
        if (auto l = window_over(pass.compare, "", "", false)) return std::move(*l);
        plan_regroup();
        if (m_.step == Step::ReadArchive) plan_archive_read(m_, store);
        continue;
      case Step::PushRegroup:
        if (upload_.kind != Upload::Kind::Regroup) return Error::sync("internal error: a regrouped file");
        if (session_) return List{*session_or_none(cloud::UploadBody::text(upload_.text))};
        return List{api_->create_request(t, upload_.path, cloud::UploadBody::text(upload_.text))};
      case Step::CheckRegroup:
        if (upload_.kind == Upload::Kind::Regroup && is_listed(m_.state, upload_.path))
          return List{api_->download_request(t, *entry(m_.state, upload_.path), false)};
        plan_archive_read(m_, store);
        continue;
      case Step::Delete:
        while (!pass.deletes.empty()) {
          // Names already gone or no longer listed are dropped without a request.
          if (auto e = entry(m_.state, pass.deletes.front()); e && is_listed(m_.state, e->path))
            return List{api_->delete_request(t, *e)};
          pass.deletes.pop_front();
        }
        plan_archive_read(m_, store);
        continue;
      case Step::ReadArchive:
        if (auto l = window_over(pass.archive_read, "", "", false)) return std::move(*l);
        ORV_TRY(plan_blobs(m_, store));
        continue;
      case Step::Done:
        return List{};
    }
  }
}

// ------------------------------------------------------------- failures and slow-downs

void CloudSync::record(Step step, FailureKind kind, const HttpRequest* request, const HttpResponse* seen,
                       const Error& e, std::int64_t now) {
  SyncFailure f;
  f.cloud = std::string(api_->label());
  f.step = failure_step_of(step);
  // Without a request, the word for the step stands in as the target.
  f.target = request ? api_->target(*request) : std::string(failure_step_word(f.step));
  f.kind = kind;
  if (seen) {
    f.status = seen->status;
    f.error_tag = cloud_errors::error_tag(seen->body);
  }
  f.succeeded = answers_ok_;
  f.at = now;
  // Only these two kinds honour the current delay. With a base of 30000 ms and a delay of 64000
  // ms, a rate limit puts the next attempt 64000 ms ahead and an expired token 30000 ms.
  const bool waits = kind == FailureKind::RateLimited || kind == FailureKind::NoResponse;
  // The host's wait may be as long as it likes (a daemon's interval).
  f.next_attempt_at =
      civil::add_sat(now, waits ? std::max<std::int64_t>(retry_base_, static_cast<std::int64_t>(delay_)) : retry_base_);
  f.detail = e.message();
  failure_ = std::move(f);
}

Result<void> CloudSync::slow_down(std::size_t at, std::uint64_t wait, const HttpResponse* answer, std::int64_t now) {
  Flight& flight = flights_[at];
  // Marks the request as not handed out, so start_checked sends it again.
  flight.tag = 0;
  // The request was sent before the latest slow-down, so its refusal is old news and can only
  // lengthen the delay. If eight requests of one generation are refused, the first halves the
  // window and the other seven do not.
  if (flight.generation != generation_) {
    delay_ = std::min(kMaxDelayMs, std::max(delay_, wait));
    return {};
  }
  ++generation_;
  if (!answer) ++slowdowns_unanswered_;
  ++slowdowns_in_a_row_;
  // Doubles from 500 ms: 500, 1000, 2000. A longer wait asked for by the server wins, so 500 with
  // a wait of 3000 gives 3000, and kMaxDelayMs caps the result.
  delay_ = std::min(kMaxDelayMs, std::max(delay_ == 0 ? 500 : 2 * delay_, wait));
  if (slowdowns_in_a_row_ >= kGiveUpAfter) {
    // Copied before drop_flights, which ends the flight that `flight` refers to.
    const HttpRequest request = flight.request;
    const Step step = m_.step;
    drop_flights();
    if (answer) {
      Error e = Error::rate_limited(std::string(api_->label()) + " answered " + std::to_string(answer->status) + ": " +
                                    first_chars(answer->body, 300));
      const HttpResponse seen = cloud_errors::seen_of(*answer);
      record(step, FailureKind::RateLimited, &request, &seen, e, now);
      return e;
    }
    Error e = Error::sync(std::string(api_->label()) + " did not answer " + std::to_string(kGiveUpAfter) +
                          " times in a row after successful requests (a refused answer a browser hides, often a rate "
                          "limit)");
    record(step, FailureKind::NoResponse, &request, nullptr, e, now);
    return e;
  }
  // Halves down to one at the least, 8 to 4 to 2 to 1, and the count towards the next growth
  // starts over.
  window_ = std::max<std::size_t>(1, window_ / 2);
  window_count_ = 0;
  return {};
}

Result<void> CloudSync::no_response(std::uint64_t tag, std::string_view message, std::int64_t now) {
  // Tag 0 marks flights not handed out, so looking it up could hit one of those. A tag that no
  // flight has, as after drop_flights, is ignored as well.
  if (tag == 0) return {};
  auto it = std::find_if(flights_.begin(), flights_.end(), [tag](const Flight& f) { return f.tag == tag; });
  if (it == flights_.end()) return {};
  const std::size_t at = static_cast<std::size_t>(it - flights_.begin());
  // Once requests have succeeded, silence in a parallel step is taken as a hidden rate limit and
  // slows the pass down instead of ending it.
  if (runs_in_parallel(m_.step) && answers_ok_ > 0) return slow_down(at, 0, nullptr, now);
  // With no successful answer so far the connection itself is the likelier cause.
  const FailureKind kind = answers_ok_ == 0 ? FailureKind::Network : FailureKind::NoResponse;
  const HttpRequest request = it->request;
  const Step step = m_.step;
  drop_flights();
  Error e = Error::sync("network: " + std::string(api_->label()) + " did not answer: " + std::string(message));
  record(step, kind, &request, nullptr, e, now);
  return e;
}

// A limit set by the host, as in_a_browser does, goes before the API's number.
std::size_t CloudSync::window_max() const {
  const std::size_t max = window_limit_ ? *window_limit_ : api_->parallel_downloads();
  return std::max<std::size_t>(1, max);
}

// Doubles the window after as many calls as it is wide. From 2 with a maximum of 8, two calls give
// 4 and four more give 8.
void CloudSync::grow_window() {
  const std::size_t max = window_max();
  if (window_ >= max) return;
  if (++window_count_ >= window_) {
    window_ = std::min(max, window_ * 2);
    window_count_ = 0;
  }
}

// ------------------------------------------------------------- what the host reads

std::string CloudSync::progress() const {
  const PassCounts& c = m_.pass.counts;
  auto count = [](std::uint64_t done, std::uint64_t total) {
    return "{\"done\":" + std::to_string(done) + ",\"total\":" + std::to_string(total) + "}";
  };
  const std::uint64_t batches_pushed = push_batches_done_;
  std::string out = "{\"phase\":\"" + std::string(phase_word(phase_of(m_.step))) + "\"";
  out += ",\"listed\":" + std::to_string(c.listed);
  // The total is raised to the done count where needed, so a host never sees more done than
  // planned.
  out += ",\"push_facts\":" + count(report_.facts_pushed, std::max(report_.facts_pushed, c.push_facts_total));
  out += ",\"push_batches\":" + count(batches_pushed, std::max(batches_pushed, c.push_batches_total));
  out += ",\"pull_facts\":" + count(c.pull_facts_done, std::max(c.pull_facts_done, c.pull_facts_total));
  out += ",\"pull_batches\":" + count(c.pull_batches_done, std::max(c.pull_batches_done, c.pull_batches_total));
  const std::uint64_t bp = m_.pass.blob_push.size(), bl = m_.pass.blob_pull.size();
  // Done is the total less what is still queued: 10 planned and 3 left give 7. The comparison
  // keeps the unsigned subtraction from wrapping when the queue is longer than the total.
  out += ",\"push_blobs\":" + count(c.push_blobs_total > bp ? c.push_blobs_total - bp : 0, c.push_blobs_total);
  out += ",\"pull_blobs\":" + count(c.pull_blobs_total > bl ? c.pull_blobs_total - bl : 0, c.pull_blobs_total);
  out += "}";
  return out;
}

// Gives the state only if it changed since the last call, and clears the mark, so the caller must
// save what it gets. A probe's state is never given out.
std::optional<std::string> CloudSync::take_state() {
  if (m_.probing || !m_.state_changed) return std::nullopt;
  m_.state_changed = false;
  return m_.state.to_json();
}

std::string CloudSync::log_line() const {
  std::string out = std::string(api_->label()) + " sync: " + plural(answers_, "request") + " (" +
                    (full_listing_ ? "full listing" : "changes since the cursor") + "), facts " +
                    std::to_string(report_.facts_pushed) + " pushed / " + std::to_string(report_.facts_pulled) +
                    " pulled, attachments " + std::to_string(report_.blobs_pushed) + " pushed / " +
                    std::to_string(report_.blobs_pulled) + " pulled, " + plural(m_.state.retry.size(), "file") +
                    " to retry";
  if (rows_left_journal_ == 1) out += ", 1 archived row left the journal";
  if (rows_left_journal_ > 1) out += ", " + std::to_string(rows_left_journal_) + " archived rows left the journal";
  if (packs_written_ || packs_read_)
    out += ", packs " + std::to_string(packs_written_) + " written / " + std::to_string(packs_read_) + " read";
  // slow_down raises generation_ once for each slow-down it acts on, so it also serves as their
  // count.
  if (generation_ > 0) {
    out += ", slowed down by " + plural(generation_, "rate limit");
    if (slowdowns_unanswered_ > 0)
      out += " (" + std::to_string(slowdowns_unanswered_) + " probable: downloads without a response)";
  }
  return out;
}

// None without a conflict, so the host can show the text whenever there is one.
std::optional<std::string> CloudSync::seq_conflict_note() const {
  if (seq_conflicts_ == 0) return std::nullopt;
  return plural(seq_conflicts_, "fact") +
         " arrived under a device and sequence number already held with other content, and " +
         (seq_conflicts_ == 1 ? "was" : "were") + " left out: two writers share a device id";
}

// Reads the downloaded bodies into a throwaway store in memory and compares it with the real one,
// which stays unchanged.
CloudProbe CloudSync::probe_report(Store& store) const {
  auto opened = Store::open("probe", std::make_unique<MemoryJournal>(), std::make_unique<FixedClock>(store.now()));
  if (!opened.ok()) {
    std::fprintf(stderr, "an in-memory store opens\n");
    std::abort();
  }
  Store& probe = *opened.value();
  // A body that cannot be ingested is passed over, so the report rests on the others.
  for (const std::string& body : probe_bodies_) (void)ingest_batch(probe, body);
  CloudProbe out;
  const RangeMap& local = store.log().loaded();
  for (access_points::AccessPoint& ap : access_points::list_access_points(probe)) {
    // A device counts as new here when the local log holds no row from it.
    auto held = local.find(ap.id);
    if (held == local.end() || held->second.empty()) out.remote_devices.push_back(std::move(ap));
  }
  out.remote_items = listing::list_rows(probe, Caller{}).size();
  out.local_items = listing::list_rows(store, Caller{}).size();
  // Asks only when both sides have something to mix: with an empty local log it is false, even
  // with three unknown devices in the cloud.
  out.needs_confirmation = store.log().size() > 0 && !out.remote_devices.empty();
  return out;
}

}  // namespace orvane::sync
