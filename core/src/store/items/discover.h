// The "Discover" list a new person finds on their first start: a few short
// tasks, each teaching one feature by doing it.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane {
class Store;
}

namespace orvane::discover {

// The ids are the same on every device, so two devices that seed before
// they first sync merge into one list instead of two; the later seed's
// facts win each field, so that list reads in one language.
inline constexpr std::string_view kSeedAttr = "discover_seeded";

// The list's id and the id of its task number `n` (0 for the first).
std::string list_id();
std::string task_id(unsigned n);

// Writes the list, its tasks and the marker in one operation, in French
// for a language "fr" (or "fr-…"), else in English, and answers true; when
// the log already holds the marker or the list (from this device or any
// other), writes nothing and answers false.
Result<bool> seed_discover(Store& store, std::string_view language);

}  // namespace orvane::discover
