/*
 * Computes the three versions that can follow the production tag and proposes one of them from the
 * commits. version_options reads the tag with base_number, raises each part in turn and chooses by
 * what bump_of found. bump_of passes over bookkeeping commits, some of which are known only by the
 * branch their merge title names. A Bump points into the commit vector it was given, so that
 * vector must outlive it.
 */
#include "store/releases/next_version.h"

#include <limits>

#include "base/text.h"
#include "model/line_scan.h"
#include "model/json_extra.h"

namespace orvane {

json::Value VersionOptions::to_json() const {
  return json::ObjectWriter()
      .put("patch", patch)
      .put("minor", minor)
      .put("major", major)
      .put("proposed", proposed)
      .put("why", why)
      .put("ticket", ticket)
      .done();
}

namespace store::releases {

namespace {

constexpr std::array<std::string_view, 11> kTypes = {"feat", "fix",      "perf", "revert", "docs", "style",
                                                     "chore", "refactor", "test", "build",  "ci"};

}  // namespace

std::optional<std::string> merged_branch(std::string_view title) {
  if (!title.starts_with("Merge pull request #")) return std::nullopt;
  const std::size_t from = title.find(" from ");
  if (from == std::string_view::npos) return std::nullopt;
  // Skips the six characters of " from ". Only the part before the first slash is dropped:
  // "acme/release/1.4" gives "release/1.4".
  const std::string_view branch = trim_white_space(title.substr(from + 6));
  const std::size_t slash = branch.find('/');
  return std::string(slash == std::string_view::npos ? branch : branch.substr(slash + 1));
}

bool is_bookkeeping(std::string_view title) {
  const std::string_view t = line_scan::trim_start(title);
  if (t.starts_with("chore(release)") || t.starts_with("Merge branch 'release/") ||
      t.starts_with("Merge remote-tracking branch 'origin/release/"))
    return true;
  const auto branch = merged_branch(title);
  return branch && (branch->starts_with("release/") || branch->starts_with("qa/"));
}

bool is_dependabot(const ReleaseCommit& commit) {
  if (commit.author && commit.author->starts_with("dependabot")) return true;
  // A merge commit can have another author than the branch's commits, so the merged branch is
  // checked too.
  const auto branch = merged_branch(commit.title);
  return branch && branch->starts_with("dependabot/");
}

Bump bump_of(const std::vector<ReleaseCommit>& commits) {
  Bump b;
  for (const ReleaseCommit& c : commits) {
    if (is_bookkeeping(c.title)) continue;
    const std::size_t colon = c.title.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view header = std::string_view(c.title).substr(0, colon);
    // "feat(api)!: x" has the header "feat(api)!" and the type "feat". In "feat!: x" there is no
    // scope to cut at, so the mark is stripped by the loop below.
    std::string_view type = header.substr(0, header.find('('));
    while (type.ends_with('!')) type.remove_suffix(1);
    // The mark is read from the header, the words from anywhere in the message. A breaking commit
    // counts even if its type is not listed, but its title still needs a colon.
    const bool breaking = header.ends_with('!') || c.message.find("BREAKING CHANGE") != std::string::npos;
    if (!breaking && std::find(kTypes.begin(), kTypes.end(), type) == kTypes.end()) continue;
    b.counts = true;
    if (breaking && b.breaking == nullptr) b.breaking = &c;
    if (type == "feat" && b.feature == nullptr) b.feature = &c;
  }
  return b;
}

std::optional<std::array<std::uint64_t, 3>> base_number(const std::optional<std::string>& tag) {
  if (!tag) return std::array<std::uint64_t, 3>{0, 0, 0};
  const std::size_t v = tag->rfind('v');
  if (v == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*tag).substr(v + 1);
  std::array<std::uint64_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    // The first two numbers must be followed by a dot, so "v1.2" does not read; the third may end
    // the tag.
    if (dot == std::string_view::npos && i < 2) return std::nullopt;
    const auto n = line_scan::decimal(rest.substr(0, dot));
    if (!n) return std::nullopt;
    out[i] = *n;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return out;
}

std::optional<VersionOptions> version_options(const std::optional<std::string>& production_tag,
                                              const std::vector<ReleaseCommit>& commits) {
  const auto base = base_number(production_tag);
  if (!base) return std::nullopt;
  const auto [a, b, c] = *base;
  VersionOptions o;
  // From 1.4.2 the three are 1.4.3, 1.5.0 and 2.0.0; without a tag they are 0.0.1, 0.1.0 and
  // 1.0.0.
  o.patch = std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c + 1);
  o.minor = std::to_string(a) + "." + std::to_string(b + 1) + ".0";
  o.major = std::to_string(a + 1) + ".0.0";
  const Bump bump = bump_of(commits);
  // The three versions stay filled in, but none is proposed.
  if (!bump.counts) {
    o.why = "nothing";
  } else if (bump.breaking != nullptr) {
    o.why = "breaking";
    // While the major number is 0, a breaking change raises the minor: 0.4.2 proposes 0.5.0.
    o.proposed = a == 0 ? "minor" : "major";
  } else if (bump.feature != nullptr) {
    o.why = "feat";
    o.proposed = "minor";
  } else {
    o.why = "fixes";
    o.proposed = "patch";
  }
  return o;
}

}  // namespace store::releases
}  // namespace orvane
