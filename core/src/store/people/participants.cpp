// Participants and access points: who writes facts (people, agents,
// services) and through which device (one access point per device id).
#include "store/people/participants.h"

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "base/json_read.h"
#include "store/people/access_points.h"
#include "store/items/create.h"
#include "store/reads.h"
#include "store/store.h"
#include "store/entities.h"
#include "store/system.h"

namespace orvane {

namespace {

constexpr std::string_view kBridgeName = "qor-stavel";

template <class E>
std::optional<E> word_of(std::string_view text) {
  // A word's index is cast straight to the enumerator, so the words must stand in the enum's
  // order, counting from 0. The comparison is exact, and an unknown word gives none.
  const auto& words = json::EnumWords<E>::words;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace

ParticipantType participants::participant_type(const Store& store, std::string_view participant) {
  // A missing or unknown type falls through to the default instead of failing. The id is not
  // checked to be a participant here, so callers that depend on that test is_participant first.
  if (auto t = reads::str_view(store, participant, "type"))
    if (auto p = word_of<ParticipantType>(*t)) return *p;
  return participant == store::system::kParticipant ? ParticipantType::Agent : ParticipantType::Human;
}

std::optional<ParticipantType> participants::stored_participant_type(const Store& store, std::string_view participant) {
  if (!entities::is_participant(store, participant)) return std::nullopt;
  // Answered before the stored type is read, whereas participant_type lets a stored type win for
  // the system participant as well.
  if (participant == store::system::kParticipant) return ParticipantType::Agent;
  // An unknown word gives none here, where participant_type would say Human; callers that must
  // tell "human" from "not stated" need this one.
  if (auto t = reads::str_view(store, participant, "type")) return word_of<ParticipantType>(*t);
  return std::nullopt;
}

bool participants::is_person(const Store& store, std::string_view participant) {
  return entities::is_participant(store, participant) &&
         participants::participant_type(store, participant) == ParticipantType::Human;
}

Result<Participant> participants::require_participant(const Store& store, std::string_view id) {
  if (auto p = participants::get_participant(store, id)) return std::move(*p);
  return store::invalid("participant", std::string(id) + " is not a participant");
}

std::vector<Participant> participants::list_participants(const Store& store) {
  std::vector<Participant> out;
  const auto snapshot = store.index();
  for (const Sym& e : snapshot->of_kind("participant")) {
    if (e == store::system::kParticipant || entities::is_deleted(store, e)) continue;
    if (auto p = participants::get_participant(store, e)) out.push_back(std::move(*p));
  }
  // The id breaks ties between equal names, so the order does not hang on the index. Names compare
  // by byte, which puts "Zoe" before "adam".
  std::sort(out.begin(), out.end(), [](const Participant& a, const Participant& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.id < b.id;
  });
  return out;
}

bool participants::is_human(const Store& store, std::string_view participant) {
  if (!entities::is_participant(store, participant)) return false;
  const json::Value* archived = reads::value_of(store, participant, "archived");
  // Only a stored boolean true archives; a missing value or one of another type leaves the
  // participant active.
  if (archived && archived->is_boolean() && archived->get<bool>()) return false;
  return participants::participant_type(store, participant) == ParticipantType::Human;
}

bool participants::is_stavel_bridge(const Store& store, std::string_view participant) {
  if (!entities::is_participant(store, participant)) return false;
  auto name = reads::str_view(store, participant, "name");
  return name && *name == kBridgeName && participants::participant_type(store, participant) != ParticipantType::Human;
}

// Narrower than is_stavel_bridge: an agent carrying the bridge's name passes there and fails here.
bool participants::is_bridge_service(const Store& store, std::string_view participant) {
  if (!entities::is_participant(store, participant)) return false;
  auto name = reads::str_view(store, participant, "name");
  return name && *name == kBridgeName && participants::participant_type(store, participant) == ParticipantType::Service;
}

// ------------------------------------------------------------- participants

std::optional<Participant> participants::get_participant(const Store& store, std::string_view id) {
  if (!entities::is_participant(store, id)) return std::nullopt;
  Participant p;
  p.id = std::string(id);
  p.type = participants::participant_type(store, id);
  // Without a stored name the system participant gets a built-in one and the others an empty
  // string, so callers cannot rely on a non-empty name.
  p.name = reads::str_attr(store, id, "name").value_or(id == store::system::kParticipant ? "Orvane" : "");
  p.capabilities = entities::members(store, id, "capability/");
  auto idx = store.index();
  // A null result means no contexts, and the list stays empty. Only the values are kept, not the
  // contexts they are filed under.
  if (const auto* ctx = idx->participant_contexts(id))
    for (const auto& [c, v] : *ctx) p.current_contexts.push_back(v);
  // A view that was deleted after it was set, or an id that is no view, is left out: the record
  // reads as if none were set, while the stored value stays as it is.
  if (auto v = reads::str_view(store, id, "heartbeat_view");
      v && entities::is_kind(store, *v, "view") && !entities::is_deleted(store, *v))
    p.heartbeat_view = std::string(*v);
  // An empty colour or avatar text counts as none, so a present optional is never empty.
  if (auto c = reads::str_view(store, id, "color"); c && !c->empty()) p.color = std::string(*c);
  if (auto a = reads::str_view(store, id, "avatar"); a && !a->empty()) p.avatar = std::string(*a);
  const json::Value* ar = reads::value_of(store, id, "archived");
  p.archived = ar && ar->is_boolean() && ar->get<bool>();
  return p;
}

bool participants::is_service(const Store& store, std::string_view participant) {
  return entities::is_participant(store, participant) && participants::participant_type(store, participant) == ParticipantType::Service;
}

}  // namespace orvane

namespace orvane {

namespace {

constexpr std::string_view kReservedSuffix = " is reserved to QOR-STAVEL's bridge";

Result<void> refuse_service_name(std::string_view trimmed, ParticipantType type) {
  // Expects the name already trimmed: is_service_name compares exactly, and surrounding spaces
  // would keep a reserved name from being recognised.
  if (type == ParticipantType::Service || !participants::is_service_name(trimmed)) return {};
  if (trimmed == kBridgeName) return store::invalid("name", std::string(kBridgeName) + std::string(kReservedSuffix));
  return store::invalid("name", std::string(trimmed) + " is reserved to a runner service");
}

}  // namespace

bool participants::is_service_name(std::string_view name) {
  return name == kBridgeName || name == "PostHog" || name == "Sentry";
}

Result<std::string> participants::create_participant(Store& store, ParticipantType type, std::string_view name,
                                                     const std::vector<std::string>& capabilities) {
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return store::invalid("name", "empty name");
  ORV_TRY(refuse_service_name(trimmed, type));
  // Only agents are reused; creating a person or a service twice with one name gives two
  // participants. On reuse nothing is written, so the capabilities passed in are not added to the
  // agent found.
  if (type == ParticipantType::Agent) {
    std::optional<std::string> found;
    for (const Participant& p : participants::list_participants(store))
      if (p.type == ParticipantType::Agent && !p.archived && p.name == trimmed && (!found || p.id < *found))
        found = p.id;
    if (found) return *found;
  }
  // The rows are completed before an id is made or anything is written, so a capability that
  // normalize_tag refuses ends the call with the store unchanged.
  Rows rows;
  rows.emplace_back("kind", json::Value("participant"));
  rows.emplace_back("type", json::Value(std::string(json::word(type))));
  rows.emplace_back("name", json::Value(std::string(trimmed)));
  for (const std::string& c : capabilities) {
    ORV_ASSIGN(std::string cap, store::normalize_tag(c));
    rows.emplace_back("capability/" + cap, json::Value(true));
  }
  // One time serves both the new id and its rows, so the two agree.
  const std::int64_t ts = store.write_time();
  std::string id = store.new_id_at(ts);
  ORV_TRY(store.write_at(id, std::move(rows), ts));
  return id;
}

Result<void> participants::rename_participant(Store& store, std::string_view id, std::string_view name) {
  // The participant is needed for its type as well as its existence: a service may take a reserved
  // name, a person or an agent may not.
  ORV_ASSIGN(Participant p, participants::require_participant(store, id));
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return store::invalid("name", "empty name");
  ORV_TRY(refuse_service_name(trimmed, p.type));
  return store.w1(id, "name", json::Value(std::string(trimmed)));
}

Result<void> participants::recolor_participant(Store& store, std::string_view id, std::string_view color) {
  ORV_TRY(participants::require_participant(store, id));
  auto c = store::normalize_color(color);
  if (!c) return store::invalid("color", "#rrggbb expected");
  return store.w1(id, "color", json::Value(std::move(*c)));
}

std::optional<std::string> participants::participant_named(const Store& store, std::string_view name,
                                                           ParticipantType type) {
  std::optional<std::string> found;
  // The name is compared as given, with case and spaces. Comparing ids keeps the smallest one
  // without leaning on the list's order.
  for (const Participant& p : participants::list_participants(store))
    if (p.name == name && p.type == type && (!found || p.id < *found)) found = p.id;
  return found;
}

Result<std::string> participants::ensure_service_participant(Store& store, ParticipantType type,
                                                             std::string_view name) {
  // An archived participant of this name and type is returned too, and stays archived. Pass the
  // name trimmed: the lookup compares it as given while create_participant stores it trimmed, so a
  // padded service name would not be found on the next call.
  if (auto id = participants::participant_named(store, name, type)) return *id;
  if (type == ParticipantType::Service) {
    if (auto agent = participants::participant_named(store, name, ParticipantType::Agent)) {
      // The author of the winning "kind" fact tells who made the agent. Changing its type in place
      // keeps its id, so what it wrote stays under the same participant, and the next call finds
      // it as a service in the first lookup.
      const Fact* made = store.log().winner(*agent, "kind");
      if (made && std::string_view(made->by).starts_with("access_point:")) {
        ORV_TRY(store.w1(*agent, "type", json::Value("service")));
        return *agent;
      }
    }
  }
  // Also reached when an agent has the name but no access point made it: that agent is left alone
  // and the service gets an id of its own.
  return participants::create_participant(store, type, name, {});
}

}  // namespace orvane
