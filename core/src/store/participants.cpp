// Participants and access points: who writes facts (people, agents,
// services) and through which device (one access point per device id).
#include <algorithm>
#include <limits>

#include "store/store.h"
#include "base/text.h"

namespace orvane {

namespace {

constexpr std::string_view kBridgeName = "qor-stavel";
constexpr std::size_t kLabelChars = 8;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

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
std::string label_of(std::string_view id, const std::vector<Store::AccessPoint>& rows) {
  // Works in character ends, not bytes, so a cut does not split a multi-byte character. With
  // "abcdefgh12" and "abcdefgh34" the first 8 characters are shared, so the label of the first
  // grows to "abcdefgh1".
  const std::vector<std::size_t> ends = scalar_ends(id);
  std::size_t n = std::min(kLabelChars, ends.size());
  for (;;) {
    // An empty id has no ends to index, so n is 0 and the label is empty.
    std::string_view prefix = id.substr(0, n == 0 ? 0 : ends[n - 1]);
    bool shared = false;
    for (const auto& r : rows)
      if (r.id != id && starts_with(r.id, prefix)) shared = true;
    if (!shared || n >= ends.size()) return std::string(prefix);
    ++n;
  }
}

}  // namespace

Result<Participant> Store::require_participant(std::string_view id) const {
  if (auto p = get_participant(id)) return std::move(*p);
  return store::invalid("participant", std::string(id) + " is not a participant");
}

std::vector<Participant> Store::list_participants() const {
  std::vector<Participant> out;
  const auto snapshot = index();
  for (const std::string& e : snapshot->of_kind("participant")) {
    // Archived participants stay in the list; those left out are the system one and the deleted.
    if (e == store::system::kParticipant || is_deleted(e)) continue;
    if (auto p = get_participant(e)) out.push_back(std::move(*p));
  }
  // Two participants can have the same name, so the id settles the order between them.
  std::sort(out.begin(), out.end(), [](const Participant& a, const Participant& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.id < b.id;
  });
  return out;
}

bool Store::is_human(std::string_view participant) const {
  if (!is_participant(participant)) return false;
  const json::Value* archived = value_of(participant, "archived");
  // A stored boolean true is what archives a participant; an absent value or one of another type
  // counts as not archived.
  if (archived && archived->is_boolean() && archived->get<bool>()) return false;
  return participant_type(participant) == ParticipantType::Human;
}

bool Store::is_stavel_bridge(std::string_view participant) const {
  if (!is_participant(participant)) return false;
  auto name = str_view(participant, "name");
  // Any type but human passes, so a service with this name answers true here and in
  // is_bridge_service(), an agent only here.
  return name && *name == kBridgeName && participant_type(participant) != ParticipantType::Human;
}

bool Store::is_bridge_service(std::string_view participant) const {
  if (!is_participant(participant)) return false;
  auto name = str_view(participant, "name");
  return name && *name == kBridgeName && participant_type(participant) == ParticipantType::Service;
}

std::vector<Store::AccessPoint> Store::list_access_points() {
  std::vector<AccessPoint> rows;
  for (const DeviceSeen& d : log_.devices_seen()) {
    // A device that is known but has no rows is not listed.
    if (d.rows == 0) continue;
    AccessPoint ap;
    ap.id = d.dev;
    ap.facts = d.rows;
    // The minimum int64 stands for no time known; last_seen then stays unset, and the sort below
    // puts the device behind those that have one.
    if (d.latest != std::numeric_limits<std::int64_t>::min()) ap.last_seen = d.latest;
    const std::string e = "access_point:" + d.dev;
    if (auto name = str_view(e, "name"); name && !is_blank(*name)) ap.name = std::string(*name);
    if (auto role = str_view(e, "role")) ap.role = std::string(*role);
    if (auto host = str_view(e, "host")) ap.host = std::string(*host);
    if (const json::Value* slot = value_of(e, "slot"); slot && json::kind_of(*slot) == json::Kind::Unsigned) {
      const std::uint64_t n = slot->get<std::uint64_t>();
      // A larger number is left out, not cut to 32 bits: 4294967296 would otherwise become slot 0.
      if (n <= std::numeric_limits<std::uint32_t>::max()) ap.slot = static_cast<std::uint32_t>(n);
    }
    const json::Value* archived = value_of(e, "archived");
    ap.archived = archived && archived->is_boolean() && archived->get<bool>();
    ap.this_one = d.dev == device_;
    rows.push_back(std::move(ap));
  }
  std::sort(rows.begin(), rows.end(), [](const AccessPoint& a, const AccessPoint& b) {
    if (a.last_seen.has_value() != b.last_seen.has_value()) return a.last_seen.has_value();
    if (a.last_seen && *a.last_seen != *b.last_seen) return *a.last_seen > *b.last_seen;
    return a.id < b.id;
  });
  // Labels come after the loop because label_of() compares an id with those of all rows. A name is
  // taken as it is, even if another access point has the same.
  for (AccessPoint& ap : rows) ap.label = ap.name ? *ap.name : label_of(ap.id, rows);
  return rows;
}

}  // namespace orvane
