// Who a connection's key says it embodies: resolving a declared name
// against the roster, the declaration a session keeps, and its renewal by
// writes (store/people/declarations.cpp).
//
// The declaration belongs to the agent session, which the host owns beside
// its Caller; the store holds none, so sessions sharing a store never see
// each other's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "model/enums.h"
#include "store/store.h"

namespace orvane {

struct Declaration {
  std::string participant;  // the id writes are signed as
  std::string key;          // the credential it belongs to
  std::int64_t since = 0;   // declared or last renewed, store clock ms

  static json::JResult<Declaration> read_json(json::In in);
  bool operator==(const Declaration&) const = default;
};

}  // namespace orvane

namespace orvane::declarations {

// A declaration is usable for 3 hours after it was made or last renewed.
inline constexpr std::int64_t kLapseMs = 10'800'000;

// The participant the text names for a key of `kind` owned by `owner`:
// "self" (any case, trimmed) is the owner; else the one live, unarchived
// roster participant (not the system one) whose id is the text or whose
// trimmed name equals it ignoring case. A shared key may name an agent, an
// agent's or a person's own key only itself. Refusals are InvalidValue on
// "agent"; an owner that is no participant gives its lookup error.
Result<std::string> roster_member(const Store& store, std::optional<KeyKind> kind, std::string_view owner,
                                  std::string_view text);

// roster_member, then the new declaration of that participant for `key`
// at the store's time; the caller keeps it in place of any earlier one.
Result<Declaration> declare_as(const Store& store, std::optional<KeyKind> kind, std::string_view owner,
                               std::string_view key, std::string_view text);

// Whether the declaration is past its 3 hours at `now`.
bool lapsed(const Declaration& d, std::int64_t now);

// After a successful write: a declaration of exactly `key` that has not
// lapsed is renewed to now; anything else is left as it is.
void touch_declaration(const Store& store, std::optional<Declaration>& declared, std::string_view key);

// The earlier answer when there is one; none without an id or for an id
// that is no participant; else whether its stored type is human (no type
// counts as human).
std::optional<bool> participant_is_human(const Store& store, std::optional<bool> earlier,
                                         std::optional<std::string_view> participant);

}  // namespace orvane::declarations
