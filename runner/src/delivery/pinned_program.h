// The delivery process's own program, pinned to one version, installed into
// the data folder from its published archive and run as a child.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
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

inline constexpr std::string_view kPinnedVersion = "2.3.0";
inline constexpr std::string_view kDownloadUserAgent = "orvane-runner/0.37.0";
// Where the package publishes its archives; the variable names another
// origin (tests serve one on loopback).
inline constexpr std::string_view kDefaultReleaseOrigin = "https://github.com/orvane/qor-stavel";
inline constexpr const char* kReleaseOriginVariable = "ORVANE_QOR_STAVEL_RELEASE_URL";
// A bridge run is stopped, with its whole process group, after this.
inline constexpr std::chrono::seconds kVersionRunLimit{10};
inline constexpr std::chrono::seconds kBridgeRunLimit{600};

// Built in from the build's own pack of the program: the archives' digest
// lines ("config/qor-stavel-archives", sha256sum's format) and the digest of
// the program inside them.
extern const std::string_view kPinnedArchives;
extern const std::string_view kPinnedProgramDigest;

// data/qor-stavel/bin/qor-stavel.
std::filesystem::path pinned_program_path(const std::filesystem::path& data_dir);

// "<program> --version" answered "qor-stavel <version>" with status 0
// within 10 s; none otherwise.
std::optional<std::string> pinned_program_version(const std::filesystem::path& program);

// The path of the pinned program, installed first when the file there is
// missing or not byte for byte the one this build pins. One installation
// at a time in this process; a failed one leaves the old file as it was.
TextResult<std::filesystem::path> ensure_pinned_program(const std::filesystem::path& data_dir);

// A child's command line, working folder and the additions to the runner's
// environment (a later pair overrides an earlier one of the same name).
struct ProgramCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::filesystem::path working_dir;
  EnvPairs env;
};

// The program in its folder, its state folder made and handed over, the
// App key path and queue token passed on.
TextResult<ProgramCommand> pinned_program_command(const std::filesystem::path& program,
                                                  const std::filesystem::path& data_dir);

// Runs the command with an empty standard input and both outputs captured;
// past `limit` its process group is killed and the run is a failure
// "{program}: timed out after {} s".
TextResult<PinnedProgramRun> run_program(const ProgramCommand& command, std::optional<std::chrono::seconds> limit);

// Installs the program when it is missing or not the pinned one, then runs
// it with the arguments and the runner's environment plus `env`, within
// kBridgeRunLimit (kVersionRunLimit for "--version"). A non-zero exit is not
// a failure here: the caller reads it. The program reaches the tracker only
// with the store socket's token among the pairs (QOR_STAVEL_STORE_TOKEN).
TextResult<PinnedProgramRun> run_pinned_program(const std::filesystem::path& data_dir,
                                                const std::vector<std::string>& args, const EnvPairs& env);

// What the bridge's jobs run the program through; tests hand their own.
using ProgramRunner = std::function<TextResult<PinnedProgramRun>(const std::vector<std::string>& args, const EnvPairs& env)>;

// The command inheriting the runner's standard streams, waited for without
// a time limit: its exit code, 1 when a signal ended it.
TextResult<int> run_inheriting(const ProgramCommand& command);

// `orvane-runner qor-stavel ARGS…`: the program in the current folder with
// the arguments as given; its exit code, or 2 after one line on `err`.
int pinned_program_pass_through(const std::vector<std::string>& args, std::ostream& err);

}  // namespace orvane::runner::delivery
