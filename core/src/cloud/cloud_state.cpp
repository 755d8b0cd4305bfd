/*
 * Writes the saved state of a cloud connection as JSON and reads it back. Writing goes through
 * Members, which appends straight to one output string, nested objects included. Most empty parts
 * are left out, and the reader takes them as defaults, so the two sides have to change together.
 * Reading is strict about names given twice and about the version. A new field of CloudState needs
 * a place in to_json, read_json and operator==, or it is lost on saving or ignored in comparisons.
 */
#include "cloud/cloud_state.h"

#include <type_traits>

#include "base/json.h"

namespace orvane::cloud {

namespace {

// Writes "key": with a comma before every member but the first.
class Members {
 public:
  // Opens the object at once, but no destructor closes it: each user must call close, an inner
  // object before its outer one. The string is held by reference and must outlive the writer.
  explicit Members(std::string& out) : out_(out) { out_.push_back('{'); }
  // Returns the output just after the colon. The caller must append exactly one JSON value there
  // before the next key or close, or the text is broken.
  std::string& key(std::string_view k) {
    if (!first_) out_.push_back(',');
    first_ = false;
    json::write_string(out_, k);
    out_.push_back(':');
    return out_;
  }
  void text(std::string_view k, std::string_view v) { json::write_string(key(k), v); }
  // Leaves out an empty value, so after reading, an empty and a missing member cannot be told
  // apart.
  void text_if(std::string_view k, std::string_view v) {
    if (!v.empty()) text(k, v);
  }
  void number(std::string_view k, std::uint64_t n) { key(k).append(std::to_string(n)); }
  void close() { out_.push_back('}'); }

 private:
  std::string& out_;
  bool first_ = true;
};

template <class T, class W>
void write_map(std::string& out, const std::map<std::string, T>& m, W write_one) {
  Members w(out);
  // std::map iterates in key order, so equal maps give the same text.
  for (const auto& [k, v] : m) write_one(w.key(k), v);
  w.close();
}

void write_retry(std::string& out, const RetryFile& r) {
  Members w(out);
  w.text("reason", r.reason);
  w.number("failures", r.failures);
  // The test is for presence, not content: a task that is an empty string is still written.
  if (r.task) w.text("task", *r.task);
  w.close();
}

void write_set(std::string& out, const std::set<std::string>& s) {
  out.push_back('[');
  bool first = true;
  for (const std::string& x : s) {
    if (!first) out.push_back(',');
    first = false;
    json::write_string(out, x);
  }
  out.push_back(']');
}

// Records of the state are objects; a range set is its array.
template <class T>
json::JResult<T> read_value(json::In in) {
  // The choice is made at compile time, so read_object is never instantiated for RangeSet.
  if constexpr (std::is_same_v<T, RangeSet>) {
    return json::read<RangeSet>(in);
  } else {
    return json::read_object<T>(in);
  }
}

json::JResult<std::vector<Entry>> read_entries(json::In in) {
  if (!in.is_array()) return json::invalid_type(in, "a sequence");
  std::vector<Entry> out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // One entry that does not read fails the whole list. Order and repeats are kept.
    ORV_ASSIGN(Entry e, json::read_object<Entry>(in.item(i)));
    out.push_back(std::move(e));
  }
  return out;
}

// A map keyed by name, refusing a name given twice.
template <class T>
json::JResult<std::map<std::string, T>> read_names(json::In in) {
  if (!in.is_object()) return json::invalid_type(in, "a map");
  std::map<std::string, T> out;
  ORV_TRY(in.each_member([&](std::string_view k, json::In v) -> json::JResult<void> {
    // Without this test emplace would silently keep the first value and drop the second.
    if (out.count(std::string(k))) return json::duplicate_field(k);
    ORV_ASSIGN(T value, read_value<T>(v));
    out.emplace(std::string(k), std::move(value));
    return {};
  }));
  return out;
}

template <class T>
json::Field names(std::string_view key, std::map<std::string, T>& target) {
  // Defaulted lets the member be missing, which it is whenever to_json skipped an empty map; the
  // target then stays empty.
  return json::field_with(key, json::Presence::Defaulted, target, read_names<T>);
}

json::JResult<std::set<std::string>> read_set(json::In in) {
  ORV_ASSIGN(auto list, json::read<std::vector<std::string>>(in));
  // Repeated strings merge into one here, while read_names refuses a repeated key.
  return std::set<std::string>(list.begin(), list.end());
}

json::JResult<std::optional<RangeSet>> read_present_set(json::In in) {
  // Null reads as none, which stays distinct from an empty range set.
  if (in.is_null()) return std::optional<RangeSet>();
  ORV_ASSIGN(RangeSet s, json::read<RangeSet>(in));
  return std::optional<RangeSet>(std::move(s));
}

}  // namespace

void write_known(std::string& out, const Known& k) {
  Members w(out);
  w.text_if("id", k.id);
  w.text_if("rev", k.rev);
  w.text_if("created", k.created);
  // Written only when true, so a missing member stands for false.
  if (k.unlisted) w.key("unlisted").append("true");
  w.close();
}

void write_entry(std::string& out, const Entry& e) {
  Members w(out);
  w.text("path", e.path);
  w.text_if("id", e.id);
  w.text_if("rev", e.rev);
  w.text_if("created", e.created);
  w.close();
}

void write_short_read(std::string& out, const ShortRead& s) {
  Members w(out);
  w.text("answer", s.answer);
  w.number("wait", s.wait);
  w.number("waited", s.waited);
  w.close();
}

// The lambda adapts the member function write_to to the (output, value) call that write_map makes.
void write_range_map(std::string& out, const RangeMap& m) {
  write_map(out, m, [](std::string& o, const RangeSet& s) { s.write_to(o); });
}

void write_regroup_info(std::string& out, const RegroupInfo& r) {
  Members w(out);
  // Covers and rows are written even when empty; only replaces may be missing. Each map is
  // complete, with its closing brace, before the next key is asked for.
  write_range_map(w.key("covers"), r.covers);
  write_range_map(w.key("rows"), r.rows);
  if (!r.replaces.empty()) {
    std::string& o = w.key("replaces");
    o.push_back('[');
    for (std::size_t i = 0; i < r.replaces.size(); ++i) {
      if (i > 0) o.push_back(',');
      json::write_string(o, r.replaces[i]);
    }
    o.push_back(']');
  }
  w.close();
}

json::JResult<RetryFile> RetryFile::read_json(json::In in) {
  RetryFile r;
  ORV_TRY(json::read_struct(in, "RetryFile",
                            {json::req("reason", r.reason), json::req("failures", r.failures),
                             json::opt("task", r.task)}));
  return r;
}

bool operator==(const RetryFile& a, const RetryFile& b) {
  return a.reason == b.reason && a.failures == b.failures && a.task == b.task;
}

std::string CloudState::to_json() const {
  std::string out;
  Members w(out);
  w.number("version", version);
  w.text("device", device);
  w.text("cloud", cloud);
  if (account) w.text("account", *account);
  if (cursor) w.text("cursor", *cursor);
  if (listing) {
    // A nested writer on the same string. A listing with neither start nor page still writes {},
    // which keeps it apart from no listing at all.
    Members l(w.key("listing"));
    if (listing->start) l.text("start", *listing->start);
    if (listing->page) l.text("page", *listing->page);
    l.close();
  }
  // The remote map is written even when empty, unlike the maps further down.
  write_map(w.key("remote"), remote, write_known);
  if (!duplicates.empty()) {
    std::string& o = w.key("duplicates");
    o.push_back('[');
    for (std::size_t i = 0; i < duplicates.size(); ++i) {
      if (i > 0) o.push_back(',');
      write_entry(o, duplicates[i]);
    }
    o.push_back(']');
  }
  if (!retry.empty()) write_map(w.key("retry"), retry, write_retry);
  if (!regroups.empty()) write_map(w.key("regroups"), regroups, write_regroup_info);
  if (!covered.empty()) write_range_map(w.key("covered"), covered);
  if (!read_short.empty()) write_map(w.key("read_short"), read_short, write_short_read);
  // Tests for presence, so an empty but present set is written and comes back as present.
  if (vouched) vouched->write_to(w.key("vouched"));
  if (tip) {
    Members t(w.key("tip"));
    t.number("seq", tip->seq);
    t.text("hash", tip->hash);
    t.close();
  }
  if (!sweep_stuck.empty()) write_map(w.key("sweep_stuck"), sweep_stuck, write_short_read);
  if (!compare_archives.empty()) write_set(w.key("compare_archives"), compare_archives);
  if (!bad_packs.empty()) write_set(w.key("bad_packs"), bad_packs);
  w.close();
  return out;
}

json::JResult<CloudState> CloudState::read_json(json::In in) {
  if (!in.is_object()) return json::invalid_type(in, "struct CloudState");
  CloudState s;
  // Zeroed so that the check below judges the number read from the text and not a default.
  s.version = 0;
  using json::def;
  using json::opt;
  using json::Presence;
  ORV_TRY(json::read_struct(
      in, "CloudState",
      {json::req("version", s.version), json::req("device", s.device), json::req("cloud", s.cloud),
       opt("account", s.account), opt("cursor", s.cursor),
       json::field_with("listing", Presence::Optional, s.listing, json::read_optional_object<FullListing>),
       names("remote", s.remote),
       json::field_with("duplicates", Presence::Defaulted, s.duplicates, read_entries), names("retry", s.retry), names("regroups", s.regroups),
       names("covered", s.covered), names("read_short", s.read_short),
       json::field_with("vouched", Presence::Defaulted, s.vouched, read_present_set), json::field_with("tip", Presence::Optional, s.tip, json::read_optional_object<OwnTip>),
       names("sweep_stuck", s.sweep_stuck),
       json::field_with("compare_archives", Presence::Defaulted, s.compare_archives, read_set),
       json::field_with("bad_packs", Presence::Defaulted, s.bad_packs, read_set)}));
  // Runs after all members are read, so a text of another version whose members do not fit fails
  // with that error first. With readable members, version 1 gives "cloud state version 1 (this
  // program reads 2)".
  if (s.version != kVersion)
    return json::JsonError{"cloud state version " + std::to_string(s.version) + " (this program reads 2)"};
  return s;
}

json::JResult<CloudState> CloudState::read_text(std::string_view text) { return json::read_text<CloudState>(text); }

// Drops the reason of a failure; a caller that has to report it uses read_text.
std::optional<CloudState> CloudState::from_json(std::string_view text) {
  auto r = read_text(text);
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

bool operator==(const CloudState& a, const CloudState& b) {
  return a.version == b.version && a.device == b.device && a.cloud == b.cloud && a.account == b.account &&
         a.cursor == b.cursor && a.listing == b.listing && a.remote == b.remote && a.duplicates == b.duplicates &&
         a.retry == b.retry && a.regroups == b.regroups && a.covered == b.covered && a.read_short == b.read_short &&
         a.vouched == b.vouched && a.tip == b.tip && a.sweep_stuck == b.sweep_stuck &&
         a.compare_archives == b.compare_archives && a.bad_packs == b.bad_packs;
}

}  // namespace orvane::cloud
