// The access point of this process: the role it runs in, its host and its
// device slot, kept on "access_point:" + the device id.
#include "store/people/access_points.h"

#include "base/text.h"
#include "store/reads.h"
#include "store/store.h"
#include "store/system.h"

namespace orvane {

namespace {
constexpr std::size_t kLabelChars = 8;

// Byte offsets of the ends of the first scalars of `s`, one per scalar.
std::vector<std::size_t> scalar_ends(std::string_view s) {
  std::vector<std::size_t> ends;
  std::size_t i = 0;
  while (i < s.size()) {
    next_scalar(s, i);
    ends.push_back(i);
  }
  return ends;
}

// The shortest prefix of `id`, from 8 characters on, that no other id
// starts with; the whole id when none is.
std::string label_of(std::string_view id, const std::vector<access_points::AccessPoint>& rows) {
  const std::vector<std::size_t> ends = scalar_ends(id);
  // The n-th character ends at ends[n - 1], so growing n by one lengthens the prefix by one whole
  // character; the loop ends at the latest when n reaches the last one.
  std::size_t n = std::min(kLabelChars, ends.size());
  for (;;) {
    std::string_view prefix = id.substr(0, n == 0 ? 0 : ends[n - 1]);
    bool shared = false;
    // The row with this same id is skipped, else an id would clash with itself and its label would
    // grow to the full length.
    for (const auto& r : rows)
      if (r.id != id && std::string_view(r.id).starts_with(prefix)) shared = true;
    if (!shared || n >= ends.size()) return std::string(prefix);
    ++n;
  }
}

std::string access_point_entity(std::string_view device) { return "access_point:" + std::string(device); }
}  // namespace

Result<void> access_points::declare_access_point(Store& store, std::string_view role,
                                                 std::optional<std::string_view> host,
                                                 std::optional<std::uint32_t> slot) {
  const std::string e = "access_point:" + store.device_id();
  Rows candidates;
  candidates.emplace_back("role", json::Value(std::string(role)));
  // A missing host or slot is offered as null and not left out, so that a start without one can
  // replace the value an earlier start recorded.
  candidates.emplace_back("host", host ? json::Value(std::string(*host)) : json::Value());
  candidates.emplace_back("slot", slot ? json::Value(*slot) : json::Value());
  Rows rows;
  // Only what changed is written, so a process that opens the store again
  // and again with the same identity adds nothing.
  for (Row& r : candidates)
    if (changes_winner(store.log(), e, r.first, r.second)) rows.push_back(std::move(r));
  if (rows.empty()) return {};
  // Comes after the empty check, so kind is not written by itself. It goes to the front, so the
  // first row of the new entity says what it is.
  if (store.log().facts_of(e).empty()) rows.insert(rows.begin(), Row{"kind", json::Value("access_point")});
  return store.write(e, std::move(rows));
}

Result<void> access_points::declare_main_capable(Store& store) {
  const std::string e = access_point_entity(store.device_id());
  const json::Value* v = reads::value_of(store, e, "main_capable");
  // Writing true again would give the fact a later time, and main_device() prefers the earliest:
  // repeated starts must not change which device serves.
  if (v && v->is_boolean() && v->get<bool>()) return {};
  Rows rows;
  rows.emplace_back("main_capable", json::Value(true));
  if (store.log().facts_of(e).empty()) rows.emplace_back("kind", json::Value("access_point"));
  return store.write(e, std::move(rows));
}

std::optional<access_points::AccessPoint> access_points::main_device(Store& store) {
  std::vector<AccessPoint> candidates;
  for (AccessPoint& ap : access_points::list_access_points(store)) {
    // Archived devices are dropped before the setting is read, so naming one has no effect while
    // it is archived.
    if (!ap.archived && ap.main_capable) candidates.push_back(std::move(ap));
  }
  if (auto chosen = reads::str_view(store, store::system::kSettings, "main_device"))
    for (AccessPoint& ap : candidates)
      if (ap.id == *chosen) return std::move(ap);
  const AccessPoint* first = nullptr;
  std::int64_t first_ts = 0;
  for (const AccessPoint& ap : candidates) {
    // A candidate has main_capable true, read from this same attribute, which is why winner() is
    // taken to find a fact.
    const std::int64_t ts = store.log().winner(access_point_entity(ap.id), "main_capable")->ts;
    if (!first || ts < first_ts || (ts == first_ts && ap.id < first->id)) {
      first = &ap;
      first_ts = ts;
    }
  }
  if (!first) return std::nullopt;
  return *first;
}

bool access_points::is_main_device(Store& store) {
  auto main = main_device(store);
  // False as well when there is no main device, so even a lone device must have declared itself
  // capable before this answers true.
  return main && main->id == store.device_id();
}

Result<void> access_points::set_main_device(Store& store, std::optional<std::string_view> device) {
  json::Value v(nullptr);
  // None, an empty text and one of white space all clear the choice by storing null; main_device()
  // then falls back on the earliest declaration. The id is not compared with the known devices.
  if (device && !is_blank(*device)) v = std::string(trim_white_space(*device));
  return store.w1(store::system::kSettings, "main_device", std::move(v));
}

std::vector<access_points::AccessPoint> access_points::list_access_points(Store& store) {
  std::vector<AccessPoint> rows;
  // Listing can build the archive catalog, so it goes through log_mut() and the store cannot be
  // const.
  for (const DeviceSeen& d : store.log_mut().devices_seen()) {
    if (d.rows == 0) continue;
    AccessPoint ap;
    ap.id = d.dev;
    ap.facts = d.rows;
    if (d.latest != std::numeric_limits<std::int64_t>::min()) ap.last_seen = d.latest;
    const std::string e = "access_point:" + d.dev;
    if (auto name = reads::str_view(store, e, "name"); name && !is_blank(*name)) ap.name = std::string(*name);
    if (auto role = reads::str_view(store, e, "role")) ap.role = std::string(*role);
    if (auto host = reads::str_view(store, e, "host")) ap.host = std::string(*host);
    if (const json::Value* slot = reads::value_of(store, e, "slot");
        slot && json::kind_of(*slot) == json::Kind::Unsigned) {
      const std::uint64_t n = slot->get<std::uint64_t>();
      if (n <= std::numeric_limits<std::uint32_t>::max()) ap.slot = static_cast<std::uint32_t>(n);
    }
    const json::Value* archived = reads::value_of(store, e, "archived");
    ap.archived = archived && archived->is_boolean() && archived->get<bool>();
    const json::Value* capable = reads::value_of(store, e, "main_capable");
    ap.main_capable = capable && capable->is_boolean() && capable->get<bool>();
    ap.this_one = d.dev == store.device_id();
    rows.push_back(std::move(ap));
  }
  std::sort(rows.begin(), rows.end(), [](const AccessPoint& a, const AccessPoint& b) {
    // Devices with a known time come first, the latest on top. This test must stay ahead of the
    // next one, which skips the times when a's is missing and reads b's without asking.
    if (a.last_seen.has_value() != b.last_seen.has_value()) return a.last_seen.has_value();
    if (a.last_seen && *a.last_seen != *b.last_seen) return *a.last_seen > *b.last_seen;
    return a.id < b.id;
  });
  for (AccessPoint& ap : rows) ap.label = ap.name ? *ap.name : label_of(ap.id, rows);
  return rows;
}

}  // namespace orvane
