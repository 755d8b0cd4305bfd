// The data folder: one per user and machine, shared by every program of
// Orvane, so the runner and the desktop always open the same one.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvane::runner {

// Looks an environment variable up: its value when it is set and valid
// UTF-8, none otherwise.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// "ORVANE_DATA_DIR" itself (an empty value means the current folder), else
// "XDG_DATA_HOME"/orvane, else "LOCALAPPDATA"/Orvane, else
// "HOME"/.local/share/orvane ("." without HOME). XDG_DATA_HOME counts only
// when not empty, as the XDG base-directory rules say. Never fails.
std::filesystem::path data_dir();
std::filesystem::path data_dir(const EnvLookup& env);

// The user's cache folder for Orvane: "XDG_CACHE_HOME"/orvane when not
// empty, else "HOME"/.cache/orvane; none without either.
std::optional<std::filesystem::path> cache_dir();
std::optional<std::filesystem::path> cache_dir(const EnvLookup& env);

}  // namespace orvane::runner
