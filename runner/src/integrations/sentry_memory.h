// What the Sentry job told Sentry of each issue, and when: one file per
// linked project, "sentry/<project id>.json" in the data folder, private to
// this runner. A missing or broken file is an empty memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/json_read.h"

namespace orvane::runner::sentry {

struct IssueMemory {
  std::set<std::string> resolved_for;  // web link ids reported or known
  std::optional<std::int64_t> resolved_at;
  std::optional<std::int64_t> ignored_at;
  std::optional<std::int64_t> came_back_at;

  static json::JResult<IssueMemory> read_json(json::In in);
};

using SentryMemory = std::map<std::string, IssueMemory>;

// None when the project id does not have an item id's form: the id names a
// file, so it never reaches a path otherwise.
std::optional<std::filesystem::path> memory_path(const std::filesystem::path& data_dir, const std::string& project);
SentryMemory read_memory(const std::filesystem::path& path);
// Two-space indentation, no final line break.
std::string memory_text(const SentryMemory& memory);
// Through a ".json.tmp" sibling and a rename; the note of a failure.
std::optional<std::string> write_memory(const std::filesystem::path& path, const SentryMemory& memory);

}  // namespace orvane::runner::sentry
