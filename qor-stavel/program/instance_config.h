// The configuration the runner hands the program: a project's
// "config.toml" and its sibling "config.instance.toml", the host's overlay.
#pragma once

#include <filesystem>
#include <string>

namespace qor_stavel {

// The whole file; false after one line on standard error.
bool read_whole(const std::filesystem::path& path, std::string& out);

inline std::filesystem::path instance_overlay_path(const std::filesystem::path& config) {
  return config.parent_path() / "config.instance.toml";
}

}  // namespace qor_stavel
