/*
 * Turns the name given with a key into a participant id and keeps the resulting declaration fresh.
 * declare_as has roster_member settle the text against the key's owner and the live roster, then
 * stamps the id with the store clock; touch_declaration later moves that stamp forward as long as
 * lapsed says it is not too old. Nothing here writes to the store, which is taken const
 * throughout: the declaration itself stays with the caller.
 */
#include "store/people/declarations.h"

#include <vector>

#include "base/text.h"
#include "store/people/participants.h"
#include "store/entities.h"
#include "store/system.h"

namespace orvane {

json::JResult<Declaration> Declaration::read_json(json::In in) {
  Declaration d;
  ORV_TRY(json::read_struct(in, "Declaration",
                            {json::req("participant", d.participant), json::req("key", d.key),
                             json::req("since", d.since)}));
  return d;
}

namespace declarations {
namespace {

constexpr std::string_view kAgentField = "agent";

Error refusal(std::string message) { return Error::invalid_value(std::string(kAgentField), std::move(message)); }

// "« text »", with the plain spaces the guillemets take.
std::string guillemets(std::string_view text) { return "« " + std::string(text) + " »"; }

// The live roster: neither archived nor the system participant, matched by
// exact id or by trimmed name ignoring case.
std::vector<Participant> roster_named(const Store& store, std::string_view text) {
  std::vector<Participant> found;
  const std::string lowered = ascii_lower(text);
  // The list comes sorted by name, then id, so the ids quoted for an ambiguous name keep a stable
  // order.
  for (Participant& p : participants::list_participants(store)) {
    if (p.archived || p.id == store::system::kParticipant) continue;
    // A text that is one participant's id and another's name finds both, and roster_member then
    // treats it as ambiguous.
    if (p.id == text || ascii_lower(trim_white_space(p.name)) == lowered) found.push_back(std::move(p));
  }
  return found;
}

}  // namespace

Result<std::string> roster_member(const Store& store, std::optional<KeyKind> kind, std::string_view owner,
                                  std::string_view text) {
  // The owner is looked up first, so a key whose owner is no participant fails here even for
  // "self".
  ORV_ASSIGN(Participant own, participants::require_participant(store, owner));
  const std::string_view wanted = trim_white_space(text);
  // Tested before the roster, so a participant actually named "Self" can be declared by another
  // key through its id alone.
  if (ascii_lower(wanted) == "self") return own.id;
  // Must come before the roster search: an empty text would match a participant whose name is
  // blank.
  if (wanted.empty())
    return refusal("name the agent you embody: its id or its exact name in list_participants, or \"self\"");
  std::vector<Participant> found = roster_named(store, wanted);
  if (found.empty())
    return refusal(guillemets(wanted) +
                   " is not in the roster: pick an agent from list_participants (its id or exact name), or "
                   "\"self\"; if you do not know who you embody, ask the user");
  if (found.size() > 1) {
    std::string ids;
    for (const Participant& p : found) ids += (ids.empty() ? "" : ", ") + p.id;
    return refusal("several participants are named " + guillemets(wanted) + ": declare one by its id (" + ids + ")");
  }
  const Participant& member = found.front();
  // Naming the owner by id or name equals "self" and holds for a key of any kind, none included.
  // An archived owner is not in the roster, so it is reached through "self".
  if (member.id == own.id) return own.id;
  // A key without a kind fails this test too, so it can name nobody but its owner; the refusal
  // below then words it as an agent key.
  if (kind == KeyKind::Shared) {
    if (member.type != ParticipantType::Agent)
      return refusal(guillemets(member.name) + " is not an agent: a shared key declares an agent of the roster, or \"self\" for " +
                     guillemets(own.name));
    return member.id;
  }
  const std::string_view kind_word = kind == KeyKind::Person ? "person" : "agent";
  return refusal("this " + std::string(kind_word) + " key signs only as " + guillemets(own.name) + ": declare \"self\"");
}

Result<Declaration> declare_as(const Store& store, std::optional<KeyKind> kind, std::string_view owner,
                               std::string_view key, std::string_view text) {
  ORV_ASSIGN(std::string participant, roster_member(store, kind, owner, text));
  return Declaration{std::move(participant), std::string(key), store.now()};
}

// The limit itself still counts as usable: an age of 10,800,000 ms has not lapsed, 10,800,001 has.
// A `since` ahead of `now` gives a negative age and has not lapsed either.
bool lapsed(const Declaration& d, std::int64_t now) { return now - d.since > kLapseMs; }

void touch_declaration(const Store& store, std::optional<Declaration>& declared, std::string_view key) {
  if (!declared || declared->key != key) return;
  // One clock reading serves both the test and the new stamp. A lapsed declaration is not revived
  // by a write; it takes a new declare_as.
  const std::int64_t now = store.now();
  if (!lapsed(*declared, now)) declared->since = now;
}

std::optional<bool> participant_is_human(const Store& store, std::optional<bool> earlier,
                                         std::optional<std::string_view> participant) {
  // An earlier false is an answer too and is returned without reading the store.
  if (earlier) return earlier;
  if (!participant || !entities::is_participant(store, *participant)) return std::nullopt;
  const std::optional<ParticipantType> type = participants::stored_participant_type(store, *participant);
  // No type here covers both a missing one and a stored word that names no type.
  return !type || *type == ParticipantType::Human;
}

}  // namespace declarations
}  // namespace orvane
