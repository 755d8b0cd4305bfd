// The next release's version from the Conventional Commit titles of the
// commits since the production release (store/releases/next_version.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "model/release_cut.h"

namespace orvane {

struct VersionOptions {
  std::string patch;
  std::string minor;
  std::string major;
  std::optional<std::string> proposed;  // "patch", "minor" or "major"; none when nothing is to release
  std::string why;                      // "nothing", "breaking", "feat" or "fixes"
  std::optional<std::string> ticket;

  json::Value to_json() const;
  bool operator==(const VersionOptions&) const = default;
};

namespace store::releases {

// The branch a GitHub merge commit merged, without its owner.
std::optional<std::string> merged_branch(std::string_view title);
// The commit only records the release process itself.
bool is_bookkeeping(std::string_view title);
bool is_dependabot(const ReleaseCommit& commit);

struct Bump {
  const ReleaseCommit* breaking = nullptr;  // the first
  const ReleaseCommit* feature = nullptr;   // the first
  bool counts = false;                      // some commit calls for a release
};
Bump bump_of(const std::vector<ReleaseCommit>& commits);

// (major, minor, patch) after the tag's last "v"; (0, 0, 0) without a tag.
std::optional<std::array<std::uint64_t, 3>> base_number(const std::optional<std::string>& tag);
// None when the production tag does not read.
std::optional<VersionOptions> version_options(const std::optional<std::string>& production_tag,
                                              const std::vector<ReleaseCommit>& commits);

}  // namespace store::releases
}  // namespace orvane
