// The data folder's small JSON and text files and the secrets behind keys,
// client credentials, codes and tokens: only digests of those reach a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "common/failure.h"
#include "log/fs.h"

namespace orvane::runner {

// The sibling a write goes through: the extension replaced by "tmp", or
// ".tmp" added to a name without one.
std::filesystem::path atomic_sibling(const std::filesystem::path& path);

// Writes `bytes` to the sibling, then renames it over `path`. The first
// failure is returned as the system's text; the sibling is left behind.
TextResult<> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Creates `folder` with its parents, writes `bytes` flushed to "{name}.tmp"
// there and renames that over `name`; the first failure's system text.
TextResult<> write_file_through_tmp(const std::filesystem::path& folder, std::string_view name,
                                    std::string_view bytes);

// Writes `bytes` to `tmp`, made anew (exclusively) with `mode`, flushes it
// and renames it over `path`; on a failure the temporary file is removed
// and the system's text returned.
TextResult<> write_file_via(const std::filesystem::path& tmp, const std::filesystem::path& path,
                            std::string_view bytes, unsigned mode);

// The same for a file only its owner may read (mode 0600): the sibling
// "{path}.tmp" is made anew with that mode (a leftover may carry a wider
// one), flushed, then renamed over `path`; on a failure it is removed.
TextResult<> write_private_file(const std::filesystem::path& path, std::string_view bytes);

// A record read from a JSON file; none when it is missing, unreadable or
// not that record.
template <class T>
std::optional<T> read_json_file(const std::filesystem::path& p) {
  auto text = fs::read_file(p.string());
  if (!text.ok()) return std::nullopt;
  auto r = json::read_text<T>(text.value());
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

// 64 lower-case hexadecimal digits of the SHA-256 of the bytes as given.
std::string sha256_hex(std::string_view text);

// A random version-4 UUID in simple form (32 lower-case hex digits).
std::string random_uuid_simple();
// Two such UUIDs one after the other: 64 digits.
std::string random_hex64();

// A file's modification time, in a form that compares equal exactly when
// the file was not replaced; none when its metadata cannot be read.
using FileStamp = std::filesystem::file_time_type;
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// The first `n` characters of a UTF-8 text (characters, not bytes).
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace orvane::runner
