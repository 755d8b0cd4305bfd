// Putting a downloaded program where it runs from, and starting it: shared
// by the runner's self-update and the desktop's. A reader, or a crash,
// sees the old file or the new one whole, never a mix.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"

namespace orvane::runner {

// Writes `bytes` beside `target` to a temporary file of a unique name with
// `mode`, flushes it and renames it over `target`. On a failure
// ("{path}: {why}") the temporary file is gone and `target` is untouched.
TextResult<> put_in_place(const std::filesystem::path& target, std::string_view bytes, mode_t mode);

// put_in_place keeping the mode of the existing file at `target`.
TextResult<> replace_file(const std::filesystem::path& target, std::string_view bytes);

// Runs `program` in place of this process with `args` (the first is the
// name it is told it runs under). Returns only when that fails.
TextResult<> exec_program(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace orvane::runner
