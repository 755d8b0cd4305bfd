// A repository's delivery-process configuration: its file read from the
// default branch, the host's overlay merged in, and the whole validated.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "config/overlay_merge.h"
#include "config/process_config.h"
#include "github/api.h"

namespace qor_stavel {

struct ConfigSource {
  std::string path;  // how the file is named in messages
  std::string text;
};

// The file alone, then the file with the overlay merged in, then the
// validation. Every problem carries the file it belongs to.
orvane::Result<ProcessConfig, ConfigProblems> parse_config_with_overlay(const ConfigSource& source,
                                                                        const InstanceOverlay& overlay);

struct LoadedConfig {
  ProcessConfig config;
  RepoRef repository;
  std::string branch;
  std::string source;  // "{owner}/{name}:.qor-stavel/config.toml@{branch}"
  InstanceOverlay overlay;
};

struct DefaultBranchUnreadable {
  std::string repository, error;
};
struct NoSuchFile {
  std::string source;
};
struct Unreadable {
  std::string source, error;
};
struct Invalid {
  std::string source;
  std::vector<std::string> problems;
};
using ConfigLoadError = std::variant<DefaultBranchUnreadable, NoSuchFile, Unreadable, Invalid>;

inline constexpr std::string_view kConfigPath = ".qor-stavel/config.toml";

// Two requests at most: the default branch, then the file at it.
orvane::Result<LoadedConfig, ConfigLoadError> load_config_from_default_branch(GitHubApi& api, const RepoRef& repository,
                                                                              const InstanceOverlay& overlay);

std::string display_config_load_error(const ConfigLoadError& error);

}  // namespace qor_stavel
