// Participants: people, agents and services, and the checks on who they
// are (store/people/participants.cpp).
#pragma once

#include "model/participant.h"
#include "store/store.h"

namespace orvane::participants {

// The participant record; none for an id that is no participant.
std::optional<Participant> get_participant(const Store& store, std::string_view id);

// get_participant, or InvalidValue on "participant": "{} is not a participant".
Result<Participant> require_participant(const Store& store, std::string_view id);

// Live participants but the system one, by name then id.
std::vector<Participant> list_participants(const Store& store);

// The stored `type` when it names a participant type; otherwise agent for
// the store's own participant and human for any other id.
ParticipantType participant_type(const Store& store, std::string_view participant);
// The type a participant entity has stored (agent for the store's own);
// none for an id that is no participant or a type that does not read.
std::optional<ParticipantType> stored_participant_type(const Store& store, std::string_view participant);
// A participant whose type is human, archived or not.
bool is_person(const Store& store, std::string_view participant);
// A participant that is not archived and whose type is human.
bool is_human(const Store& store, std::string_view participant);

// A participant named exactly "qor-stavel" whose type is not human.
bool is_stavel_bridge(const Store& store, std::string_view participant);

// A participant of type service named exactly "qor-stavel".
bool is_bridge_service(const Store& store, std::string_view participant);

// A participant of type service.
bool is_service(const Store& store, std::string_view participant);

// The names the runner's own services write as ("qor-stavel", "PostHog",
// "Sentry"); only a service takes one.
bool is_service_name(std::string_view name);

// A new participant with the trimmed name and the capabilities; an agent
// of the same name that is not archived is reused (the smallest id).
Result<std::string> create_participant(Store& store, ParticipantType type, std::string_view name,
                                       const std::vector<std::string>& capabilities);
Result<void> rename_participant(Store& store, std::string_view id, std::string_view name);
// The colour trimmed and lower-cased, "#rrggbb".
Result<void> recolor_participant(Store& store, std::string_view id, std::string_view color);
// The smallest id of a participant with exactly this name and type,
// archived ones included.
std::optional<std::string> participant_named(const Store& store, std::string_view name, ParticipantType type);
// The participant a runner service writes as, made when missing. An agent
// of the service's name becomes the service only when an access point
// made it, never when an agent's connection did.
Result<std::string> ensure_service_participant(Store& store, ParticipantType type, std::string_view name);

}  // namespace orvane::participants
