/*
 * Reads and writes the record a device publishes about itself, and judges devices by such records.
 * JSON text becomes a Presence through from_json, which rejects a non-object before the members
 * are read; write_presence is the way back, shared by the pretty and compact forms. On the judging
 * side evaluate turns one record and the current time into a NodeHealth, node_list applies it to
 * the other devices and adds labels and notice times, and node_list_json renders the result. Time
 * is passed in, never read from a clock.
 */
#include "cloud/presence.h"

#include <algorithm>
#include <limits>

#include "base/json.h"
#include "base/text.h"

namespace orvane {

namespace {

// A record written member by member, compact or two spaces a level.
class Writer {
 public:
  Writer(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

  // firsts_ holds one flag per open object, true until its first member is written. It decides the
  // commas, and its size gives the indentation, so each open needs its close.
  void open() {
    out_.push_back('{');
    firsts_.push_back(true);
  }
  void close() {
    bool empty = firsts_.back();
    firsts_.pop_back();
    // The flag is popped before this newline, which puts the brace at the parent's indentation. An
    // empty object stays "{}" in both forms.
    if (pretty_ && !empty) newline();
    out_.push_back('}');
  }
  // Writes the comma, name and colon, then returns the output so that the caller appends exactly
  // one value; without it the JSON is broken.
  std::string& key(std::string_view k) {
    if (!firsts_.back()) out_.push_back(',');
    firsts_.back() = false;
    if (pretty_) newline();
    json::write_string(out_, k);
    out_.append(pretty_ ? ": " : ":");
    return out_;
  }
  void text(std::string_view k, std::string_view v) { json::write_string(key(k), v); }
  void opt_text(std::string_view k, const std::optional<std::string>& v) {
    if (v) {
      text(k, *v);
    } else {
      key(k).append("null");
    }
  }
  void number(std::string_view k, std::int64_t n) { key(k).append(std::to_string(n)); }
  void opt_number(std::string_view k, const std::optional<std::int64_t>& n) {
    if (n) {
      number(k, *n);
    } else {
      key(k).append("null");
    }
  }

 private:
  void newline() {
    out_.push_back('\n');
    out_.append(2 * firsts_.size(), ' ');
  }

  std::string& out_;
  bool pretty_;
  std::vector<bool> firsts_;
};

// Absent parts are not treated alike: self_probe and update appear as null, while sync, and since
// and failure within their objects, are left out altogether. Keep this in mind when adding a
// member.
void write_presence(std::string& out, const Presence& p, bool pretty) {
  Writer w(out, pretty);
  w.open();
  w.text("device", p.device);
  w.number("at", p.at);
  w.text("version", p.version);
  w.text("role", p.role);
  w.opt_text("host", p.host);
  w.key("checks");
  w.open();
  if (const auto& sp = p.checks.self_probe) {
    w.key("self_probe");
    w.open();
    w.text("status", json::word(sp->status));
    w.number("at", sp->at);
    w.opt_text("reason", sp->reason);
    if (sp->since) w.number("since", *sp->since);
    w.close();
  } else {
    w.key("self_probe").append("null");
  }
  if (const auto& u = p.checks.update) {
    w.key("update");
    w.open();
    w.text("status", json::word(u->status));
    w.opt_text("version", u->version);
    w.number("at", u->at);
    w.opt_text("reason", u->reason);
    w.close();
  } else {
    w.key("update").append("null");
  }
  if (const auto& s = p.checks.sync) {
    w.key("sync");
    w.open();
    w.text("state", json::word(s->state));
    w.opt_number("last_success_at", s->last_success_at);
    w.number("expected_since", s->expected_since);
    if (s->failure) w.text("failure", *s->failure);
    w.close();
  }
  w.close();
  w.close();
}

// Keeps the later of two starts; an empty start takes t. Starts of 100 and then 250 give 250, so a
// device with several failures reports the most recent start.
bool later_start(std::optional<std::int64_t>& start, std::int64_t t) {
  start = start ? std::max(*start, t) : t;
  return true;
}

bool byte_less(std::string_view a, std::string_view b) { return a < b; }

// The times of a record are whatever its writer put in its file, so the
// verdict's arithmetic must hold for every signed 64-bit value.

// a - b > limit (limit >= 0), without overflowing.
bool apart_more_than(std::int64_t a, std::int64_t b, std::int64_t limit) {
  if (a <= b) return false;
  // With a above b the unsigned difference is exact even where the signed one would overflow: the
  // largest time minus -1 gives 2^63.
  return static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b) > static_cast<std::uint64_t>(limit);
}

// t + d (d >= 0), the latest time for a sum past it.
std::int64_t later_by(std::int64_t t, std::int64_t d) {
  // The test subtracts d from the maximum, which cannot overflow for d >= 0, instead of trying the
  // sum first.
  return t > std::numeric_limits<std::int64_t>::max() - d ? std::numeric_limits<std::int64_t>::max() : t + d;
}

}  // namespace

json::JResult<UpdateResult> UpdateResult::read_json(json::In in) {
  UpdateResult u;
  ORV_TRY(json::read_struct(in, "UpdateResult",
                            {json::field_with("status", json::Presence::Required, u.status,
                                              json::read_word_or_unknown<UpdateStatus>),
                             json::opt("version", u.version), json::req("at", u.at), json::opt("reason", u.reason)}));
  return u;
}

json::JResult<UpdateResult> UpdateResult::from_json(std::string_view text) {
  auto doc = json::parse_doc(text);
  if (!doc.ok()) return std::move(doc).failure();
  json::In in(doc.value());
  if (!in.is_object()) return json::invalid_type(in, "struct UpdateResult");
  return read_json(in);
}

json::JResult<Checks> Checks::read_json(json::In in) {
  Checks c;
  ORV_TRY(json::read_struct(in, "Checks",
                            {json::field_with("self_probe", json::Presence::Optional, c.self_probe,
                                              json::read_optional_object<SelfProbe>),
                             json::field_with("update", json::Presence::Optional, c.update,
                                              json::read_optional_object<UpdateResult>),
                             json::field_with("sync", json::Presence::Optional, c.sync,
                                              json::read_optional_object<SyncCheck>)}));
  return c;
}

// Only device and at are required. A record without version, role or checks still reads, with the
// defaults of Presence in their place.
json::JResult<Presence> Presence::read_json(json::In in) {
  Presence p;
  ORV_TRY(json::read_struct(in, "Presence",
                            {json::req("device", p.device), json::req("at", p.at), json::def("version", p.version),
                             json::def("role", p.role), json::opt("host", p.host),
                             json::field_with("checks", json::Presence::Defaulted, p.checks, json::read_object<Checks>)}));
  return p;
}

json::JResult<Presence> Presence::from_json(std::string_view text) {
  auto doc = json::parse_doc(text);
  if (!doc.ok()) return std::move(doc).failure();
  json::In in(doc.value());
  if (!in.is_object()) return json::invalid_type(in, "struct Presence");
  return read_json(in);
}

std::string Presence::to_json() const {
  std::string out;
  write_presence(out, *this, true);
  return out;
}

std::string Presence::to_compact_json() const {
  std::string out;
  write_presence(out, *this, false);
  return out;
}

bool operator==(const UpdateResult& a, const UpdateResult& b) {
  return a.status == b.status && a.version == b.version && a.at == b.at && a.reason == b.reason;
}
bool operator==(const Checks& a, const Checks& b) {
  return a.self_probe == b.self_probe && a.update == b.update && a.sync == b.sync;
}
// Compares the same members that write_presence writes. A new member has to be added here as well,
// or records differing only in it count as equal.
bool operator==(const Presence& a, const Presence& b) {
  return a.device == b.device && a.at == b.at && a.version == b.version && a.role == b.role && a.host == b.host &&
         a.checks == b.checks;
}

std::string presence_path(std::string_view device) { return "presence/" + std::string(device) + ".json"; }

std::string NodeHealth::to_json() const {
  std::string out;
  Writer w(out, false);
  w.open();
  w.text("status", json::word(status));
  w.number("since_ms", since_ms);
  // r is the same string as out. The Writer knows only objects, so the array's brackets and commas
  // are placed by hand, and each reason gets a Writer of its own with fresh comma state.
  std::string& r = w.key("reasons");
  r.push_back('[');
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    if (i > 0) r.push_back(',');
    Writer one(r, false);
    one.open();
    one.text("code", reasons[i].code);
    one.opt_text("detail", reasons[i].detail);
    one.close();
  }
  r.push_back(']');
  w.opt_text("resting", resting);
  w.close();
  return out;
}

namespace presence {

// Reasons gather in a fixed order: probe, update, sync, no news. A value in failing is what marks
// the device as failing, so a new failing check has to set it besides adding its reason.
NodeHealth evaluate(const Presence& record, std::int64_t now) {
  NodeHealth h;
  std::optional<std::int64_t> failing;  // the failing start, once failing
  const Checks& c = record.checks;
  if (c.self_probe && c.self_probe->status == ProbeStatus::Down) {
    // A probe without a since time is taken as down from the moment it was made.
    failing = c.self_probe->since.value_or(c.self_probe->at);
    h.reasons.push_back({"self_probe_down", c.self_probe->reason});
  }
  if (c.update && (c.update->status == UpdateStatus::RolledBack || c.update->status == UpdateStatus::Failed)) {
    h.reasons.push_back(
        {c.update->status == UpdateStatus::RolledBack ? "update_rolled_back" : "update_failed", c.update->reason});
    later_start(failing, c.update->at);
  }
  bool resting = false;
  if (c.sync) {
    const SyncCheck& s = *c.sync;
    if (s.state == HostState::Asleep || s.state == HostState::Stopped) {
      resting = true;
      h.resting = std::string(json::word(s.state));
    } else {
      // The quiet time counts from the later of the two: with expected_since 500 and a last
      // success at 300 it runs from 500, so time before sync was expected is not held against the
      // device.
      std::int64_t reference = std::max(s.expected_since, s.last_success_at.value_or(s.expected_since));
      // Measured up to the record's own time, not now. The age of the record itself is judged
      // separately below.
      if (apart_more_than(record.at, reference, kQuietLimitMs)) {
        h.reasons.push_back({"sync_stopped", std::nullopt});
        // The start reported is the last success even if expected_since is later, 300 in the
        // example above; expected_since serves only when there was no success.
        later_start(failing, s.last_success_at.value_or(s.expected_since));
      }
    }
  }
  // A device asleep or stopped is expected to be silent, so it is never stale. Neither is a record
  // dated in the future, since apart_more_than is false for it.
  bool stale = !resting && apart_more_than(now, record.at, kQuietLimitMs);
  if (stale) h.reasons.push_back({"no_news", std::nullopt});
  // Failing outranks stale, but the "no_news" reason stays in the list beside the failure.
  h.status = failing ? HealthStatus::Failing : stale ? HealthStatus::Stale : HealthStatus::Ok;
  h.since_ms = failing ? *failing : record.at;
  return h;
}

std::vector<NodeStatus> node_list(const PresenceMap& map, const std::vector<KnownDevice>& devices,
                                  std::string_view own_device, std::int64_t now) {
  std::vector<NodeStatus> out;
  for (const auto& [dev, pair] : map) {
    const Presence& p = pair.second;
    if (p.device == own_device) continue;
    const KnownDevice* known = nullptr;
    // The first entry with this id wins. A device missing from the list is still shown, as only a
    // known and archived one is skipped.
    for (const KnownDevice& d : devices)
      if (d.id == p.device) {
        known = &d;
        break;
      }
    if (known && known->archived) continue;
    std::optional<std::string> host_label;
    if (p.host && !p.host->empty()) host_label = *p.host;
    std::optional<std::string> known_label;
    // The known label is passed over in one case: the device has no name, its role is "mac" and it
    // reports a host, which then labels it. Without either label, the first 8 characters of the id
    // serve: "0123456789ab" shows as "01234567".
    if (known && !(!known->name && p.role == "mac" && host_label)) known_label = known->label;
    NodeStatus n;
    n.device = p.device;
    n.label = known_label ? *known_label : host_label ? *host_label : first_chars(p.device, 8);
    n.health = evaluate(p, now);
    bool rests = p.checks.sync && (p.checks.sync->state == HostState::Asleep || p.checks.sync->state == HostState::Stopped);
    // A resting device gets no notice time, and node_list_json writes null for it.
    if (!rests) n.notify_at = later_by(p.at, kSilenceNoticeMs);
    n.presence = p;
    out.push_back(std::move(n));
  }
  // Equal labels fall back to the device id, so the order does not hang on the map's.
  std::stable_sort(out.begin(), out.end(), [](const NodeStatus& a, const NodeStatus& b) {
    if (a.label != b.label) return byte_less(a.label, b.label);
    return byte_less(a.device, b.device);
  });
  return out;
}

std::string node_list_json(const std::vector<NodeStatus>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.push_back(',');
    const NodeStatus& n = list[i];
    Writer w(out, false);
    w.open();
    w.text("device", n.device);
    w.text("label", n.label);
    w.key("health").append(n.health.to_json());
    w.opt_number("notify_at", n.notify_at);
    // The nested record gets its own Writer on the same string; the compact form keeps that
    // simple, as there is no indentation to carry over.
    write_presence(w.key("presence"), n.presence, false);
    w.close();
  }
  out.push_back(']');
  return out;
}

}  // namespace presence

}  // namespace orvane
