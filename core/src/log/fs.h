// Whole-file reads and atomic writes of the programs' small files (JSON
// settings, state, ids). An atomic write goes to a sibling temporary file,
// is flushed to the disk and then renamed over the old file, so a reader or
// a crash sees the old content or the new, never a mix.
//
// Failures are the core's Journal errors carrying the system's message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace orvane::fs {

Result<std::string> read_file(const std::string& path);
// None when the file does not exist; an error for every other failure.
Result<std::optional<std::string>> read_file_if_exists(const std::string& path);

// Creates or truncates `path`, writes all of `data` and flushes it to the disk.
Result<void> write_synced(const std::string& path, std::string_view data);
// Renames `from` over `to` (replacing it) and flushes the folder entry.
Result<void> rename_over(const std::string& from, const std::string& to);
// write_synced to `path` + ".tmp", then rename_over `path`.
Result<void> write_atomic(const std::string& path, std::string_view data);

// The byte length of a file.
Result<std::uint64_t> file_size(const std::string& path);

}  // namespace orvane::fs
