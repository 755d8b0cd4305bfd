// Participants: people, agents and services, and the checks on who they
// are (store/participants.cpp).
#pragma once

#include "store/store.h"

namespace orvane::participants {

// The participant record; none for an id that is no participant.
std::optional<Participant> get_participant(const Store& store, std::string_view id);

// get_participant, or InvalidValue on "participant": "{} is not a participant".
Result<Participant> require_participant(const Store& store, std::string_view id);

// Live participants but the system one, by name then id.
std::vector<Participant> list_participants(const Store& store);

// A participant that is not archived and whose type is human.
bool is_human(const Store& store, std::string_view participant);

// A participant named exactly "qor-stavel" whose type is not human.
bool is_stavel_bridge(const Store& store, std::string_view participant);

// A participant of type service named exactly "qor-stavel".
bool is_bridge_service(const Store& store, std::string_view participant);

// A participant of type service.
bool is_service(const Store& store, std::string_view participant);

// The smallest id of the listed participants with exactly this name and
// type (archived ones included); none when there is none.
std::optional<std::string> participant_named(const Store& store, std::string_view name, ParticipantType type);

// The participant a runner service (or an import) writes as: the one of
// this name and type; for a service, else an agent of that name, which
// becomes a service; else a new participant of that name and type.
Result<std::string> ensure_service_participant(Store& store, ParticipantType type, std::string_view name);

}  // namespace orvane::participants
