/*
 * Stores the enrollment window as a small text file and reads it back. The first line is the end
 * time in milliseconds, the second the participant, the third the kind. Opening replaces the file,
 * closing removes it, and reading parses it and then compares the time, so a lapsed file counts as
 * closed without being deleted.
 */
#include "auth/enrollment.h"

#include <charconv>

#include "base/json_read.h"
#include "base/text.h"
#include "common/secrets.h"
#include "log/fs.h"

namespace orvane::runner {

namespace fsys = std::filesystem;

namespace {
std::optional<std::int64_t> signed_number(std::string_view t) {
  // from_chars takes no plus sign, so one is stripped here: "+5" reads as 5, while "+-5" and "++5"
  // are refused.
  if (!t.empty() && t[0] == '+') {
    t.remove_prefix(1);
    if (!t.empty() && t[0] == '-') return std::nullopt;
  }
  if (t.empty() || t[0] == '+') return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Trailing characters or a number beyond 64 bits give none, not a partial value.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}
}  // namespace

std::optional<EnrollmentWindow> parse_enrollment_window(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Empty lines are kept because position gives a line its meaning. Even an empty text yields
    // one line, so lines[0] exists.
    lines.push_back(trim_white_space(line));
    start = nl + 1;
  }
  auto until = signed_number(lines[0]);
  if (!until) return std::nullopt;
  EnrollmentWindow w;
  w.until_ms = *until;
  if (lines.size() > 1 && !lines[1].empty()) w.participant = std::string(lines[1]);
  if (lines.size() > 2 && !lines[2].empty()) w.kind = json::from_word<KeyKind>(lines[2]);
  return w;
}

TextResult<std::int64_t> open_enrollment_window(const fsys::path& folder, std::int64_t minutes,
                                                const std::optional<std::string>& participant,
                                                std::optional<KeyKind> kind, std::int64_t now_ms) {
  if (minutes < 1 || minutes > 60) return failure("the window lasts 1 to 60 minutes");
  // The range check above keeps this product small. Five minutes from 1000000 gives 1300000.
  const std::int64_t until = now_ms + minutes * 60000;
  std::string content = std::to_string(until);
  std::string_view who = participant ? trim_white_space(*participant) : std::string_view();
  if (!who.empty()) {
    content += "\n" + std::string(who) + "\n";
    // The kind is written only below a participant; without one it is dropped and the file holds
    // just the time.
    if (kind) content += std::string(json::word(*kind)) + "\n";
  }
  auto w = write_file_atomic(folder / kEnrollmentFile, content);
  if (!w.ok()) return std::move(w).failure();
  return until;
}

void close_enrollment_window(const fsys::path& folder) {
  // With an error code, remove does not throw, and a missing file is no error.
  std::error_code ec;
  fsys::remove(folder / kEnrollmentFile, ec);
}

std::optional<EnrollmentWindow> read_enrollment_window(const fsys::path& folder, std::int64_t now_ms) {
  auto text = fs::read_file((folder / kEnrollmentFile).string());
  if (!text.ok()) return std::nullopt;
  auto w = parse_enrollment_window(text.value());
  // The end is exclusive: a window until 1300000 is open at 1299999 and closed at 1300000.
  if (!w || now_ms >= w->until_ms) return std::nullopt;
  return w;
}

}  // namespace orvane::runner
