// The files the pinned qor-stavel program works on, per project, in the
// program folder "qor-stavel" of the data folder: a copy of the repository's
// configuration and the project's settings with the tracker written in.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/failure.h"

namespace orvane::runner::delivery {

std::filesystem::path program_folder(const std::filesystem::path& data);
// "orvane.sock" in the program folder: the tracker the program reaches.
std::filesystem::path store_socket_path(const std::filesystem::path& data);

// A folder name is one path component of A-Z a-z 0-9 _ -; anything else
// is refused before a file is made, written or removed.
TextResult<> check_folder_name(std::string_view name);
TextResult<std::filesystem::path> project_instance_folder(const std::filesystem::path& data, std::string_view name);
TextResult<std::filesystem::path> doctor_folder(const std::filesystem::path& data, std::string_view name);
TextResult<std::filesystem::path> project_config_path(const std::filesystem::path& data, std::string_view name);

// The settings (TOML) with tracker.socket and tracker.project set, written
// back whole: keys sorted within each table, comments not kept.
TextResult<std::string> with_tracker_instance(std::string_view settings, const std::filesystem::path& socket,
                                              std::string_view project);

// The bytes to the path's "tmp" sibling (its last extension replaced), then
// renamed over it; the folder made first.
TextResult<> write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

// config.instance.toml first, then config.toml (the configuration as given).
TextResult<> write_project_instance(const std::filesystem::path& data, std::string_view name, std::string_view project,
                                    std::string_view configuration, std::string_view settings);

// The project's instance folder with all it holds; failures are ignored,
// and a link on the way is never followed.
void remove_project_instance(const std::filesystem::path& data, std::string_view name);

}  // namespace orvane::runner::delivery
