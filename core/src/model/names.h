// Fixed vocabulary compiled into the core: the legacy list of agent tools,
// the shells a release-note entry may name, the reading of a release from
// the GitHub releases list and the trimming of release-note lines.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"

namespace orvane {

namespace tools::access {
// The 88 tool names of the legacy catalogue, in its order. It does not grow
// with the catalogue.
const std::array<std::string_view, 88>& legacy_tool_names();
// The names of the current catalogue (in its order) that the legacy list holds.
std::vector<std::string> legacy_catalog(const std::vector<std::string>& catalogue);
// The names of `list` that `other` holds / does not hold, in list order.
std::vector<std::string> keep_held(const std::vector<std::string>& list, const std::vector<std::string>& other);
std::vector<std::string> keep_not_held(const std::vector<std::string>& list, const std::vector<std::string>& other);
}  // namespace tools::access

// "ios", "macos", "web", "windows", "engine".
const std::array<std::string_view, 5>& release_shells();
// The first shell name that is not in the table, compared whole.
std::optional<std::string> first_unknown_shell(const std::vector<std::string>& shells);

// One release of a repository as the release tools keep it.
struct GhRelease {
  std::string tag;
  std::string name;              // empty when GitHub gives none
  std::string url;               // empty when GitHub gives none
  std::int64_t published_at = 0;  // 0 when unknown
  bool prerelease = false;

  // One element of the GitHub releases list; none for drafts and for
  // elements without a text "tag_name". Lenient on every other member.
  static std::optional<GhRelease> from_github(const json::Value& element);

  // The kept form, by the plain record rules.
  static json::JResult<GhRelease> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const GhRelease&) const = default;
};

// Milliseconds since the epoch of an RFC 3339 date and time
// ("2026-01-01T00:00:00Z", "2026-01-01T01:30:00.250+01:30"); none when the
// text is not one.
std::optional<std::int64_t> rfc3339_ms(std::string_view text);
// "YYYY-MM-DDTHH:MM:SSZ" of an instant (the epoch for one outside years 1970 to 9999).
std::string utc_text(std::int64_t ms);

// A release-note line without white space, "*", "-" and "_" at both ends.
std::string_view trim_release_note_line(std::string_view line);

}  // namespace orvane
