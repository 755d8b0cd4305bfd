// What the next release of a project holds and is called, from a reading
// of its repository (ReleaseSource) and the items of the store: the
// tickets the commits name, their readiness, the notes a cut would publish
// and what a patch of the production release would hold
// (store/releases/next_release.cpp). Reads only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "model/item.h"
#include "model/names.h"
#include "model/release_cut.h"
#include "store/releases/next_version.h"
#include "store/store.h"

namespace orvane {

struct ReleaseSource {
  std::string repo;
  std::string default_branch;
  std::vector<GhRelease> releases;  // newest first
  std::optional<std::string> release_branch;
  std::optional<std::string> base;
  bool changelog_folder = false;
  std::vector<ReleaseCommit> commits;
  bool truncated = false;
  std::int64_t fetched_at = 0;

  static json::JResult<ReleaseSource> read_json(json::In in);
  json::Value to_json() const;
};

struct Readiness {
  std::uint32_t done = 0;
  std::uint32_t open = 0;
  std::uint32_t post_deploy_done = 0;
  std::uint32_t post_deploy_open = 0;
  json::Value to_json() const;
  bool operator==(const Readiness&) const = default;
};

struct ReleaseTicket {
  std::string id;
  std::vector<ReleaseCommit> commits;
  std::vector<std::uint64_t> prs;
  Readiness readiness;
  bool dependabot = true;
  json::Value to_json() const;
};

struct PatchPull {
  std::uint64_t number = 0;
  std::string title;
  std::vector<std::string> tickets;
  json::Value to_json() const;
};

struct PatchOffer {
  std::string production;
  std::string version;
  std::vector<PatchPull> pulls;
  json::Value to_json() const;
};

struct NextRelease {
  std::string repo;
  std::string default_branch;
  std::optional<std::string> base;
  std::optional<std::string> release_branch;
  std::optional<std::string> version;
  std::optional<VersionOptions> version_options;
  std::vector<ReleaseTicket> tickets;
  std::vector<ReleaseCommit> unlinked;
  std::vector<ReleaseCommit> dependabot;
  std::uint32_t bookkeeping = 0;
  bool truncated = false;
  std::int64_t fetched_at = 0;
  std::optional<std::string> cut_notes;
  std::map<std::string, NoteProblem> note_warnings;
  std::optional<PatchOffer> patch;
  json::Value to_json() const;
};

namespace next_release {

// The items a commit names: its pull request's item first, then short ids
// in its title, merged branch and reference lines; no project or release.
std::vector<std::string> commit_items(const Store& store, std::string_view repo, const ReleaseCommit& commit);
// How far a ticket's own work is done, its post-deploy checklist apart.
Readiness readiness(const Store& store, std::string_view ticket);
// The entries of the tickets' notes: entries, then the maintenance entry
// and the internal notes when there are any; compact JSON.
std::string cut_notes(const Store& store, const std::vector<std::string>& tickets);
// The notes of a patch of these pull requests; none without a notes folder.
std::optional<std::string> patch_notes(const Store& store, const ReleaseSource& source,
                                       const std::vector<std::uint64_t>& pulls);
NextRelease next_release(const Store& store, const ReleaseSource& source);

}  // namespace next_release
}  // namespace orvane
