// The host's instance overlay merged into the repository's configuration.
// The overlay carries instance keys only (who the people and bots are on
// this host, the tracker's team, the channels), adds what the file leaves
// out and never overrides it: a key both give is a problem, and the file's
// value stays.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "base/result.h"
#include "config/process_config.h"
#include "config/read_error.h"

namespace qor_stavel {

struct InstanceOverlay {
  std::string name;  // in messages only: "Orvane settings of {project}"
  std::string text;
};

struct OverlayOutcome {
  // Key paths written into the repository's table, in the order written.
  std::vector<std::string> merged_keys;
  ConfigProblems problems;  // problems that do not stop the loading
};

// Changes `repository` in place; a refused overlay (its problems) leaves it
// as it was. `source` names the repository's file in messages.
orvane::Result<OverlayOutcome, ConfigProblems> merge_overlay(toml::table& repository, std::string_view source,
                                                             const InstanceOverlay& overlay);

// A reading error's display without its trailing line break.
std::string trimmed_display(const RecordReadError& e);

// "owner", "notify", and "{section}.{key}" of the instance key table.
bool is_instance_key(std::string_view path);

}  // namespace qor_stavel
