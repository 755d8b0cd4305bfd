/*
 * Places a version against the minimum and latest that a JSON document lists for one shell. All
 * parsing comes before the comparisons, so an unreadable "latest" gives "unknown" even for a
 * version below a good minimum.
 */
#include "model/update_state.h"

#include <optional>
#include <string>

#include "base/json.h"
#include "model/changelog.h"

namespace orvane::changelog {

namespace {

// Absent is fine; present but not a version spoils the record.
bool version_member(const json::Value& record, const char* key, std::optional<Version>& out) {
  auto it = record.find(key);
  // A null counts as absent and leaves `out` empty, which later skips that comparison.
  if (it == record.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = parse_version(it->get<std::string>());
  return out.has_value();
}

}  // namespace

std::string_view update_state(std::string_view version, std::string_view document, std::string_view shell) {
  const auto mine = parse_version(version);
  auto doc = json::parse(document);
  if (!mine || !doc.ok() || !doc.value().is_object()) return "unknown";
  auto shells = doc.value().find("shells");
  if (shells == doc.value().end() || !shells->is_object()) return "unknown";
  auto record = shells->find(std::string(shell));
  if (record == shells->end() || !record->is_object()) return "unknown";
  std::optional<Version> minimum, latest;
  if (!version_member(*record, "minimum", minimum) || !version_member(*record, "latest", latest)) return "unknown";
  // The minimum goes first, since a version below both must answer "required". With minimum 0.30.0
  // and latest 0.38.0, 0.29.0 gives "required", 0.35.0 "update" and 0.38.0 "current".
  if (minimum && *mine < *minimum) return "required";
  if (latest && *mine < *latest) return "update";
  return "current";
}

bool update_required(std::string_view version, std::string_view document, std::string_view shell) {
  // An "unknown" state counts as not required.
  return update_state(version, document, shell) == "required";
}

}  // namespace orvane::changelog
