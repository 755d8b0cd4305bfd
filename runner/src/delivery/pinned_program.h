// The delivery process's own program, pinned to one version, installed into
// the data folder from its published archive and run as a child.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/failure.h"

namespace orvane::runner::delivery {

// One finished run: no exit code when a signal ended it; both outputs
// decoded as UTF-8 with invalid sequences replaced.
struct PinnedProgramRun {
  std::optional<std::int32_t> exit_code;
  std::string stdout_text;
  std::string stderr_text;
};

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// Installs the program when it is missing or not the pinned one, then runs
// it with the arguments and the runner's environment plus `env`. A non-zero
// exit is not a failure here: the caller reads it.
TextResult<PinnedProgramRun> run_pinned_program(const std::filesystem::path& data_dir,
                                                const std::vector<std::string>& args, const EnvPairs& env);

// What the bridge's jobs run the program through; tests hand their own.
using ProgramRunner = std::function<TextResult<PinnedProgramRun>(const std::vector<std::string>& args, const EnvPairs& env)>;

}  // namespace orvane::runner::delivery
