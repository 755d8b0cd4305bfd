// The runner's side of the session relay: `mirror install` writes the
// coding agent's hook plugin into the data folder, `mirror hook <Event>`
// keeps the session's files in D/mirror/<session id>/ and, while the
// desktop listens, waits for the user's reply or permission answer.
#pragma once

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"

namespace orvane::runner {

// How long a listening hook waits and how often it looks. The agent gives
// Stop 610 s and PermissionRequest 130 s, so the hook ends first.
struct MirrorWaits {
  std::chrono::milliseconds reply{600'000};
  std::chrono::milliseconds permission{120'000};
  std::chrono::milliseconds poll{200};
};

// The waits of this process: the defaults, or both waits set to
// "ORVANE_TEST_MIRROR_WAIT_MS" milliseconds when a test sets it.
MirrorWaits mirror_waits();

// The words after "mirror": "install" or "hook <Event>", with "--data <dir>"
// anywhere. `input` is what the hook reads (standard input).
TextResult<> run_mirror(const std::vector<std::string>& words, std::istream& input, std::ostream& out);

// The command line hooks.json gives the agent: the program and the data
// folder in double quotes, with the characters that would still act inside
// them (", \, $ and `) escaped.
std::string hook_command(const std::filesystem::path& program, std::string_view event,
                         const std::filesystem::path& data);

// Writes the plugin under data/claude-plugin and prints how to install it.
TextResult<> mirror_install(const std::filesystem::path& data, const std::filesystem::path& program,
                            std::ostream& out);

// One hook event. Never fails towards the agent: whatever goes wrong ends
// it quietly; what it prints is the agent's decision.
void mirror_hook(std::string_view event, const std::filesystem::path& data, std::string_view input,
                 std::ostream& out, const MirrorWaits& waits);

}  // namespace orvane::runner
