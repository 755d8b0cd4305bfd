// What the web interface learns of its host (the data folder, the system,
// the runner beside the program), opening https addresses in the browser,
// and the XDG autostart entry that starts the program at login.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "common/failure.h"

namespace orvane::desktop {

using runner::TextResult;

// {"data_dir", "os", "runner"}: "runner" the orvane-runner beside this
// program's executable when it is a regular file, else null.
std::string desktop_info(const std::filesystem::path& data);

// "https://" and no control or white-space character.
bool is_external_address(std::string_view url);
// Runs `opener` (xdg-open) with the address as its one argument and waits.
TextResult<> open_external(const std::string& url, const std::string& opener = "xdg-open");

// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart)/orvane-desktop.desktop
std::filesystem::path autostart_file();
// The entry's text: the program by its absolute path, with "--autostart".
std::string autostart_entry(const std::filesystem::path& program);
bool autostart_enabled();
TextResult<> set_autostart(bool on, const std::filesystem::path& program);

// This program's executable.
std::filesystem::path own_executable();

}  // namespace orvane::desktop
