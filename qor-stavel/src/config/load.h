// A repository's delivery-process configuration: its file read from the
// default branch, the host's overlay merged in, and the whole validated.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "config/overlay_merge.h"
#include "config/process_config.h"
#include "github/repo_ref.h"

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

// The load once the default branch is known: `text` is the client's answer
// for the file at that branch.
orvane::Result<LoadedConfig, ConfigLoadError> load_config_at(const RepoRef& repository, std::string branch,
                                                             orvane::Result<std::string, GitHubError> text,
                                                             const InstanceOverlay& overlay);

// Two requests at most, through the GitHub client (`GitHubApi`, or any
// object with its `default_branch` and `read_file`): the default branch,
// then the file at it.
template <class Api>
orvane::Result<LoadedConfig, ConfigLoadError> load_config_from_default_branch(Api& api, const RepoRef& repository,
                                                                              const InstanceOverlay& overlay) {
  auto branch = api.default_branch(repository);
  if (!branch.ok())
    return orvane::fail(
        ConfigLoadError{DefaultBranchUnreadable{repository.display(), display_file_read_error(branch.error())}});
  auto text = api.read_file(repository, std::string(kConfigPath), branch.value());
  return load_config_at(repository, std::move(branch).value(), std::move(text), overlay);
}

std::string display_config_load_error(const ConfigLoadError& error);

}  // namespace qor_stavel
