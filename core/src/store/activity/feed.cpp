/*
 * Builds one page of a participant's change feed by merging the store's fact log across devices.
 * activity_feed first settles the start position (a cursor, a start time or the stored marker),
 * then groups the unread facts into one run per device and draws them in batches through
 * next_unread. A batch is checked against the item listing, filtered and turned into entries by
 * entry_of, while `advanced` records how far each device was read. Candidates that a full page did
 * not reach are put back, so they stay unread. A plain read writes the stored marker only after
 * its entries are built.
 */
#include "store/activity/feed.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "base/text.h"
#include "model/activity.h"
#include "model/filter.h"
#include "model/names.h"
#include "model/tool_records.h"
#include "store/listing.h"
#include "store/reads.h"
#include "store/serving/locks.h"
#include "store/queries.h"
#include "store/entities.h"
#include "store/people/participants.h"

namespace orvane {
namespace {

constexpr std::uint8_t kCursorVersion = 1;
constexpr std::int64_t kDefaultLimit = 100;
constexpr std::int64_t kMaxLimit = 500;
constexpr std::string_view kMarkerAttr = "feed_cursor";

// A key that is present with a null value gives a pointer to that null, not nullptr, so callers
// that treat null as absent test is_null themselves.
const json::Value* arg(const json::Value& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

bool flag(const json::Value& args, std::string_view key) {
  const json::Value* v = arg(args, key);
  return v && v->is_boolean() && v->get<bool>();
}

std::string cursor_text(const Cursor& c) { return json::write(c.to_json()); }

// `what` is both the field of the error and a word in its message, so one reader serves cursors
// and markers. The version is looked at before the full decode, so that a cursor of another
// version is told apart from a malformed one.
Result<Cursor> read_cursor(std::string_view text, std::string_view what) {
  auto v = json::parse(text);
  if (!v.ok() || !v->is_object()) return store::invalid(what, "invalid activity feed " + std::string(what));
  const json::Value* version = arg(*v, "version");
  if (version && version->is_number_unsigned() && version->get<std::uint64_t>() != kCursorVersion)
    return store::invalid(what, "unsupported activity feed " + std::string(what) + " version");
  auto c = json::read<Cursor>(json::In(*v));
  if (!c.ok()) return store::invalid(what, "invalid activity feed " + std::string(what));
  return *c;
}

// An absent or null value gives an empty optional, not an error. An integer is taken unchanged, so
// 1000 and "1970-01-01T00:00:01Z" name the same instant.
Result<std::optional<std::int64_t>> read_since(const json::Value& args) {
  const json::Value* v = arg(args, "since");
  if (!v || v->is_null()) return std::optional<std::int64_t>{};
  if (v->is_number_integer()) return std::optional<std::int64_t>{v->get<std::int64_t>()};
  if (v->is_string())
    if (auto ms = rfc3339_ms(v->get_ref<const std::string&>())) return std::optional<std::int64_t>{*ms};
  return store::invalid("since", "Unix milliseconds or an RFC 3339 date and time");
}

// The item a fact speaks of: the item itself, or the item of its comment.
std::optional<std::string_view> item_of(const Store& store, const Fact& f, bool& comment) {
  comment = false;
  const std::string_view e = f.e;
  if (entities::is_item(store, e)) return e;
  if (entities::is_kind(store, e, "comment")) {
    comment = true;
    if (auto item = reads::str_view(store, e, "item")) return *item;
  }
  return std::nullopt;
}

// A service writes a lot: only its status changes and the third failure
// in a row of an item's runs show, unless asked for.
bool service_row_shows(const Store& store, const Fact& f, std::string_view item) {
  if (f.a == "status") return true;
  // The run state is taken as of now, not as of the fact, and the fact is matched to the third
  // failure by its exact timestamp.
  const locks::RunState runs = locks::run_state(store, item, store.now());
  return runs.third_failure_at && *runs.third_failure_at == f.ts;
}

ActivityEntry entry_of(const Store& store, const Fact& f, bool comment) {
  ActivityEntry e;
  e.author = std::string(f.by);
  e.timestamp = f.ts;
  e.author_kind = participants::participant_type(store, f.by);
  e.access_point = std::string(f.dev);
  if (f.ses) e.session = std::string(*f.ses);
  if (f.bat) e.batch = std::string(*f.bat);
  const std::string_view a = f.a;
  e.new_value = f.v;
  if (comment) {
    e.kind = ActivityKind::Added;
    e.field = "comment";
    e.new_value = f.v.is_string() ? json::Value(queries::feed_excerpt(f.v.get_ref<const std::string&>())) : f.v.get();
    return e;
  }
  e.field = std::string(a);
  // `deleted` set to true is a deletion, while false falls through to Changed. An attribute with a
  // slash, such as "x/y", gives Added for true and Removed for false, and Changed when its value
  // is not a boolean.
  if (a == "kind") {
    e.kind = ActivityKind::Created;
  } else if (a == "status") {
    e.kind = ActivityKind::StatusChanged;
  } else if (a == "deleted" && f.v.is_boolean() && f.v.get<bool>()) {
    e.kind = ActivityKind::Deleted;
  } else if (a.find('/') != std::string_view::npos && f.v.is_boolean()) {
    e.kind = f.v.get<bool>() ? ActivityKind::Added : ActivityKind::Removed;
  } else {
    e.kind = ActivityKind::Changed;
  }
  return e;
}

// Which facts count for the page: a comment's own text, anything on an item.
bool counts(const Fact& f, bool comment) { return !comment || f.a == "text"; }

}  // namespace

Result<json::Value> feed::activity_feed(Store& store, std::string_view participant, const json::Value& args) {
  const std::string marker_attr(kMarkerAttr);
  // Handled before any other argument is read, so a call with `mark_read` returns no page. The
  // stored position is replaced without comparing it to the new one, so it can also move back.
  if (const json::Value* m = arg(args, "mark_read"); m && !m->is_null()) {
    if (!m->is_string()) return store::invalid("marker", "invalid activity feed marker");
    ORV_ASSIGN(const Cursor to, read_cursor(m->get_ref<const std::string&>(), "marker"));
    ORV_TRY(store.w1(participant, marker_attr, to.to_json()));
    return json::Value{{"marker", cursor_text(to)}};
  }
  const json::Value* cursor_arg = arg(args, "cursor");
  const json::Value* since_arg = arg(args, "since");
  const bool has_cursor = cursor_arg && !cursor_arg->is_null();
  const bool has_since = since_arg && !since_arg->is_null();
  if (has_cursor && has_since) return store::invalid("cursor", "pass cursor or since, not both");
  std::int64_t limit = kDefaultLimit;
  // Out-of-range limits are refused rather than clamped: 0 and 501 both fail, and null keeps the
  // default.
  if (const json::Value* l = arg(args, "limit"); l && !l->is_null()) {
    if (!l->is_number_integer() || l->get<std::int64_t>() < 1 || l->get<std::int64_t>() > kMaxLimit)
      return store::invalid("limit", "limit must be between 1 and 500");
    limit = l->get<std::int64_t>();
  }
  // A marker given (the one a first page answered) judges what is unread in
  // place of the participant's own, which meanwhile moved past that page.
  std::optional<Cursor> given_mark;
  if (const json::Value* m = arg(args, "marker"); m && !m->is_null()) {
    if (!m->is_string()) return store::invalid("marker", "invalid activity feed marker");
    ORV_ASSIGN(given_mark, read_cursor(m->get_ref<const std::string&>(), "marker"));
  }
  Filter filter;
  if (const json::Value* f = arg(args, "filter"); f && !f->is_null()) {
    auto read = json::read<Filter>(json::In(*f));
    if (!read.ok()) return store::invalid("filter", read.error().message);
    filter = std::move(*read);
  }
  std::optional<std::string> change_author;
  if (const json::Value* a = arg(args, "change_author"); a && a->is_string()) change_author = a->get<std::string>();
  const bool include_services = flag(args, "include_services");
  const bool hide_mine = flag(args, "hide_mine");
  // Presence alone counts here, even with a null or false value; it keeps a plain read from moving
  // the marker.
  const bool app = arg(args, "app") != nullptr;

  // Where the read starts, and whether it moves the marker.
  Cursor from;
  // The page's cursor starts as a copy of `from`, and its text comes back through read_cursor,
  // which refuses a different version number.
  from.version = kCursorVersion;
  bool moves = false;
  if (has_cursor) {
    if (!cursor_arg->is_string()) return store::invalid("cursor", "invalid activity feed cursor");
    ORV_ASSIGN(from, read_cursor(cursor_arg->get_ref<const std::string&>(), "cursor"));
  } else if (has_since) {
    ORV_ASSIGN(from.since, read_since(args));
  }
  // The participant's marker: where a plain read starts, and what is unread.
  Cursor mark;
  // A marker that is missing or cannot be decoded leaves `mark` empty, so a plain read starts at
  // the beginning of the log.
  if (const json::Value* kept = reads::value_of(store, participant, marker_attr); kept && kept->is_object())
    if (auto c = json::read<Cursor>(json::In(*kept)); c.ok()) mark = std::move(*c);
  if (!has_cursor && !has_since) {
    from = mark;
    from.version = kCursorVersion;
    moves = !app;
  }

  // The unread facts, oldest first. Each device's unread facts follow its
  // last read one in the order they arrived, whatever their times: one run
  // per device, in arrival order, merged by time, so a page always ends on
  // a prefix of every run and the cursor can say "up to this seq".
  const FactLog& log = store.log();
  struct Run {
    std::string_view dev;
    std::uint64_t seen = 0;
    // Indexes into the log. Those before `next` have been handed out, and put_back can step `next`
    // back again.
    std::vector<std::uint32_t> positions;
    std::size_t next = 0;
  };
  std::vector<Run> runs;
  std::size_t current = 0;
  for (std::size_t p = 0; p < log.size(); ++p) {
    const Fact& f = log.at(p);
    const std::string_view dev = f.dev;
    if (current >= runs.size() || runs[current].dev != dev) {
      current = 0;
      while (current < runs.size() && runs[current].dev != dev) ++current;
      if (current == runs.size()) {
        Run r;
        r.dev = dev;
        if (auto it = from.seen.find(std::string(dev)); it != from.seen.end()) r.seen = it->second;
        runs.push_back(std::move(r));
      }
    }
    // With 5 as the last number read, fact 5 is skipped and fact 6 is kept.
    if (f.seq <= runs[current].seen) continue;
    if (from.since && f.ts < *from.since) continue;
    runs[current].positions.push_back(static_cast<std::uint32_t>(p));
  }
  // The oldest head among the runs; false once every run is spent.
  auto next_unread = [&](std::uint32_t& out) {
    Run* best = nullptr;
    // Only the heads are compared, since the order inside a run must stay. With times 10, 40 in
    // one run and 30, 20 in another, the merge gives 10, 30, 20, 40.
    for (Run& r : runs)
      if (r.next < r.positions.size() &&
          (!best || older(log.at(r.positions[r.next]), log.at(best->positions[best->next]))))
        best = &r;
    if (!best) return false;
    out = best->positions[best->next++];
    return true;
  };
  // A position goes back only if it is the last one its run handed out, so positions must be
  // returned in reverse. After 4, 7 and 9 were taken from one run, returning 9 and then 7 works,
  // but 7 first changes nothing.
  auto put_back = [&](std::uint32_t p) {
    for (Run& r : runs)
      if (r.dev == std::string_view(log.at(p).dev) && r.next > 0 && r.positions[r.next - 1] == p) --r.next;
  };
  auto any_unread = [&] {
    for (const Run& r : runs)
      if (r.next < r.positions.size()) return true;
    return false;
  };

  // Takes facts until the page is full; those left out by the filters are
  // passed over all the same, so the cursor moves past them.
  Caller reading = store.caller().reading_as(std::string(participant));
  // Seeded with the start position, so that devices with nothing new keep their place in the next
  // cursor.
  std::map<std::string, std::uint64_t, std::less<>> advanced(from.seen.begin(), from.seen.end());
  struct Taken {
    std::string item;
    ActivityEntry entry;
    bool unread;
  };
  std::vector<Taken> taken;
  // Answers are kept across batches, so an item is put to the listing at most once per call.
  std::map<std::string, bool, std::less<>> listable;
  std::vector<std::uint32_t> batch;
  const std::size_t want = static_cast<std::size_t>(limit);
  while (taken.size() < want && any_unread()) {
    // A run of candidates whose items are checked against the listing at once.
    batch.clear();
    // Drawing twice the page size leaves room for candidates the filters drop: a limit of 100
    // takes up to 200 facts at a time.
    std::uint32_t p = 0;
    while (batch.size() < want * 2 && next_unread(p)) batch.push_back(p);
    std::set<std::string, std::less<>> ask;
    for (std::uint32_t p : batch) {
      bool comment = false;
      if (auto item = item_of(store, log.at(p), comment); item && !listable.count(*item)) ask.emplace(*item);
    }
    if (!ask.empty()) {
      // Asked ids start as false and the listing turns those it returns to true, so an item it
      // leaves out is remembered as not listable.
      for (const std::string& id : ask) listable[id] = false;
      for (const Item& it : listing::list_items_scoped(store, reading, filter, Sort::Order,
                                                       [&](std::string_view id) { return ask.count(id) > 0; }))
        listable[it.id] = true;
    }
    // Counts the candidates looked at, whether taken or dropped. With a page of 2 and four
    // candidates of which the second is dropped, the loop stops at the fourth with `used` at 3,
    // and only the fourth is put back.
    std::size_t used = 0;
    for (std::uint32_t p : batch) {
      if (taken.size() >= want) break;
      ++used;
      const Fact& f = log.at(p);
      // This has to come before the filters, or a dropped fact would be read again on the next
      // page. The max keeps the position from falling if a device's numbers are not in ascending
      // order.
      auto& top = advanced[std::string(f.dev)];
      top = std::max(top, f.seq);
      bool comment = false;
      const auto item = item_of(store, f, comment);
      if (!item || !counts(f, comment)) continue;
      if (auto l = listable.find(*item); l == listable.end() || !l->second) continue;
      const std::string_view by = f.by;
      if (change_author && by != *change_author) continue;
      if (hide_mine && by == participant) continue;
      if (!include_services && participants::participant_type(store, by) == ParticipantType::Service &&
          !service_row_shows(store, f, *item))
        continue;
      const Cursor& unread_after = given_mark ? *given_mark : mark;
      // Unread is judged against the marker, not against where this read started. A device the
      // marker does not know counts as unread; with 7 marked, fact 7 is read and fact 8 is unread.
      auto marked = unread_after.seen.find(std::string(f.dev));
      const bool unread = marked == unread_after.seen.end() || f.seq > marked->second;
      taken.push_back(Taken{std::string(*item), entry_of(store, f, comment), unread});
    }
    // What the page did not reach goes back for the next one, newest first.
    for (std::size_t i = batch.size(); i > used; --i) put_back(batch[i - 1]);
  }

  // The copy carries over a start time, so the following pages stay bounded by it.
  Cursor next = from;
  next.seen.clear();
  for (const auto& [dev, seq] : advanced) next.seen[dev] = seq;

  // One entry per item, in the order of its first change.
  json::Value activity = json::Value::array();
  // Maps an item id to its place in `activity`. An index is kept because a push_back can move the
  // groups and leave a reference dangling.
  std::map<std::string, std::size_t, std::less<>> at;
  const auto index = store.index();
  for (auto& [item, e, unread] : taken) {
    auto it = at.find(item);
    if (it == at.end()) {
      json::Value group = json::Value::object();
      group["item"] = item;
      std::optional<Item> built = store.build_item(item, *index);
      group["short_id"] = built ? json::Value(built->short_id) : json::Value();
      group["title"] = built ? json::Value(built->title) : json::Value();
      group["unread"] = false;
      group["changes"] = json::Value::array();
      group["excerpt"] = nullptr;
      // The size is taken before the push_back below, as it is the slot the new group is about to
      // fill.
      it = at.emplace(item, activity.size()).first;
      activity.push_back(std::move(group));
    }
    json::Value& group = activity[it->second];
    // Later changes overwrite earlier ones: the excerpt is that of the item's last comment on the
    // page, and author and timestamp are those of its last change. `unread` only ever turns true.
    if (e.field == "comment" && e.new_value.is_string()) group["excerpt"] = e.new_value;
    if (unread) group["unread"] = true;
    group["author"] = e.author;
    group["timestamp"] = e.timestamp;
    group["changes"].push_back(e.to_json());
  }

  // Compared first, so that a read that passed no facts writes nothing.
  if (moves && next.seen != mark.seen) ORV_TRY(store.w1(participant, marker_attr, next.to_json()));
  // A marker says only how far each device was read, so the start time that bounded this read is
  // dropped.
  Cursor marker = next;
  marker.since.reset();
  json::Value page = json::Value::object();
  page["activity"] = std::move(activity);
  page["cursor"] = cursor_text(next);
  // Says that facts remain, not that they will pass the filters, so the next page can still be
  // empty.
  page["has_more"] = any_unread();
  page["has_items"] = !index->live().empty();
  page["marker"] = cursor_text(marker);
  return page;
}

}  // namespace orvane
