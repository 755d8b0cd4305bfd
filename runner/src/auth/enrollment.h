// The enrollment window: the minutes in which a new OAuth client may
// register and be authorized. A small file, "mcp-oauth-enrollment", so any
// process of the data folder can open or close it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/failure.h"
#include "model/enums.h"

namespace orvane::runner {

inline constexpr std::string_view kEnrollmentFile = "mcp-oauth-enrollment";

struct EnrollmentWindow {
  std::int64_t until_ms = 0;  // open while now < until_ms
  std::optional<std::string> participant;
  std::optional<KeyKind> kind;
  bool operator==(const EnrollmentWindow&) const = default;
};

// The file's content read as a window; none when its first line is not a
// whole number (whether it is still open is not looked at).
std::optional<EnrollmentWindow> parse_enrollment_window(std::string_view text);

// 1 to 60 minutes, else "the window lasts 1 to 60 minutes". Gives until_ms.
TextResult<std::int64_t> open_enrollment_window(const std::filesystem::path& folder, std::int64_t minutes,
                                                const std::optional<std::string>& participant,
                                                std::optional<KeyKind> kind, std::int64_t now_ms);
// Removes the file; never fails.
void close_enrollment_window(const std::filesystem::path& folder);
// The open window; a missing, bad or lapsed file gives none.
std::optional<EnrollmentWindow> read_enrollment_window(const std::filesystem::path& folder, std::int64_t now_ms);

}  // namespace orvane::runner
