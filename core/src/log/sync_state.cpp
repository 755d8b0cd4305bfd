/*
 * Turns the small sync records into JSON and back, and compares them. Each reader starts from a
 * default-built record and hands json::read_struct a list that ties every key to a field and says
 * whether the key may be absent; a failure there is passed on in place of the record. The writers
 * list the same keys in the same order, and an empty optional is written as null, not dropped. A
 * new field therefore has to go into the reader, the writer and operator== alike.
 */
#include "log/sync_state.h"

namespace orvane {

namespace {

// Wraps the read in a function of one argument, the shape field_with takes, so maybe() can pass it
// by name.
template <class T>
json::JResult<std::optional<T>> read_optional(json::In in) {
  return json::read<std::optional<T>>(in);
}

// An optional value that may also be left off the end of an array.
template <class T>
json::Field maybe(std::string_view key, std::optional<T>& target) {
  // Defaulted leaves the target untouched when the key is absent; the records are freshly built,
  // so that means empty.
  return json::field_with(key, json::Presence::Defaulted, target, read_optional<T>);
}

// Keeps the key in the output even without a value: an empty `since` becomes "since": null.
template <class T>
json::Value opt_value(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value();
}

}  // namespace

json::JResult<Known> Known::read_json(json::In in) {
  Known k;
  // No key is required here: {"id":"a"} reads as id "a", empty rev and created, and unlisted
  // false.
  ORV_TRY(json::read_struct(in, "Known", {json::def("id", k.id), json::def("rev", k.rev),
                                          json::def("created", k.created), json::def("unlisted", k.unlisted)}));
  return k;
}

json::Value Known::to_json() const {
  return json::Value{{"id", id}, {"rev", rev}, {"created", created}, {"unlisted", unlisted}};
}

json::JResult<ShortRead> ShortRead::read_json(json::In in) {
  ShortRead s;
  ORV_TRY(json::read_struct(in, "ShortRead",
                            {json::req("answer", s.answer), json::def("wait", s.wait), json::def("waited", s.waited)}));
  return s;
}

json::Value ShortRead::to_json() const { return json::Value{{"answer", answer}, {"wait", wait}, {"waited", waited}}; }

json::JResult<RegroupInfo> RegroupInfo::read_json(json::In in) {
  RegroupInfo r;
  // covers and rows must both be present, while an absent replaces gives an empty list.
  ORV_TRY(json::read_struct(in, "RegroupInfo",
                            {json::req("covers", r.covers), json::req("rows", r.rows), json::def("replaces", r.replaces)}));
  return r;
}

json::Value RegroupInfo::to_json() const {
  return json::Value{{"covers", range_map_to_json(covers)}, {"rows", range_map_to_json(rows)}, {"replaces", replaces}};
}

json::JResult<SelfProbe> SelfProbe::read_json(json::In in) {
  SelfProbe p;
  // An unfamiliar status word reads as Unknown instead of failing the record, but a missing
  // status, or one that is a number, fails it.
  ORV_TRY(json::read_struct(in, "SelfProbe",
                            {json::field_with("status", json::Presence::Required, p.status,
                                              json::read_word_or_unknown<ProbeStatus>),
                             json::req("at", p.at), maybe("reason", p.reason), maybe("since", p.since)}));
  return p;
}

json::Value SelfProbe::to_json() const {
  // An unfamiliar word read as Unknown is written as "unknown", so the word first read does not
  // survive a round trip.
  return json::Value{{"status", std::string(json::word(status))},
                     {"at", at},
                     {"reason", opt_value(reason)},
                     {"since", opt_value(since)}};
}

json::JResult<SyncCheck> SyncCheck::read_json(json::In in) {
  SyncCheck c;
  // Absent and unfamiliar differ for state: {"expected_since":5} gives Running, whereas an
  // unfamiliar word gives Unknown.
  ORV_TRY(json::read_struct(
      in, "SyncCheck",
      {json::field_with("state", json::Presence::Defaulted, c.state, json::read_word_or_unknown<HostState>),
       maybe("last_success_at", c.last_success_at), json::req("expected_since", c.expected_since),
       maybe("failure", c.failure)}));
  return c;
}

json::Value SyncCheck::to_json() const {
  return json::Value{{"state", std::string(json::word(state))},
                     {"last_success_at", opt_value(last_success_at)},
                     {"expected_since", expected_since},
                     {"failure", opt_value(failure)}};
}

json::JResult<OwnTip> OwnTip::read_json(json::In in) {
  OwnTip t;
  // Both halves are required, so a seq without its hash is refused.
  ORV_TRY(json::read_struct(in, "OwnTip", {json::req("seq", t.seq), json::req("hash", t.hash)}));
  return t;
}

json::Value OwnTip::to_json() const { return json::Value{{"seq", seq}, {"hash", hash}}; }

json::JResult<FullListing> FullListing::read_json(json::In in) {
  FullListing l;
  // Both may be missing, so {} reads as a listing with neither start nor page.
  ORV_TRY(json::read_struct(in, "FullListing", {maybe("start", l.start), maybe("page", l.page)}));
  return l;
}

json::Value FullListing::to_json() const { return json::Value{{"start", opt_value(start)}, {"page", opt_value(page)}}; }

bool operator==(const Known& a, const Known& b) {
  return a.id == b.id && a.rev == b.rev && a.created == b.created && a.unlisted == b.unlisted;
}
bool operator==(const ShortRead& a, const ShortRead& b) {
  return a.answer == b.answer && a.wait == b.wait && a.waited == b.waited;
}
// The maps compare by runs, so 1..3 joined with 4..5 equals 1..5; replaces compares in order, so
// the same names in another order differ.
bool operator==(const RegroupInfo& a, const RegroupInfo& b) {
  return a.covers == b.covers && a.rows == b.rows && a.replaces == b.replaces;
}
// An empty optional equals only another empty one: a reason of "" differs from no reason.
bool operator==(const SelfProbe& a, const SelfProbe& b) {
  return a.status == b.status && a.at == b.at && a.reason == b.reason && a.since == b.since;
}
bool operator==(const SyncCheck& a, const SyncCheck& b) {
  return a.state == b.state && a.last_success_at == b.last_success_at && a.expected_since == b.expected_since &&
         a.failure == b.failure;
}
bool operator==(const OwnTip& a, const OwnTip& b) { return a.seq == b.seq && a.hash == b.hash; }
bool operator==(const FullListing& a, const FullListing& b) { return a.start == b.start && a.page == b.page; }

namespace cloud {

json::JResult<Entry> Entry::read_json(json::In in) {
  Entry e;
  // Only path is required; the other texts stay empty when absent.
  ORV_TRY(json::read_struct(in, "Entry", {json::req("path", e.path), json::def("id", e.id), json::def("rev", e.rev),
                                          json::def("created", e.created)}));
  return e;
}

json::Value Entry::to_json() const { return json::Value{{"path", path}, {"id", id}, {"rev", rev}, {"created", created}}; }

bool operator==(const Entry& a, const Entry& b) {
  return a.path == b.path && a.id == b.id && a.rev == b.rev && a.created == b.created;
}

}  // namespace cloud

}  // namespace orvane
