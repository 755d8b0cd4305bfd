/*
 * Reads a release notes document, checks all of it and returns the releases a given program
 * version may show. releases_up_to drives the work: it parses the text into NotesFile, then runs
 * parse_version, calendar_date and check_entry over the releases in file order and stops at the
 * first fault. Releases above the running version are checked before they are dropped, so a
 * mistake in a future release shows at once.
 */
#include "model/changelog.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"
#include "model/json_extra.h"
#include "model/names.h"

namespace orvane::changelog {

using json::req;

json::JResult<Entry> Entry::read_json(json::In in) {
  Entry e;
  ORV_TRY(json::read_struct(in, "Entry", {req("shells", e.shells), req("en", e.en), req("fr", e.fr)},
                            {.refuse_unknown = true}));
  return e;
}

json::Value Entry::to_json() const { return json::ObjectWriter().put("shells", shells).put("en", en).put("fr", fr).done(); }

json::JResult<Release> Release::read_json(json::In in) {
  Release r;
  ORV_TRY(json::read_struct(in, "Release",
                            {json::def("breaking", r.breaking), req("version", r.version), req("date", r.date),
                             req("entries", r.entries)},
                            {.refuse_unknown = true}));
  return r;
}

json::Value Release::to_json() const {
  return json::ObjectWriter()
      .put("breaking", breaking)
      .put("version", version)
      .put("date", date)
      .put("entries", entries)
      .done();
}

// Leading zeros are accepted, so "01.2.3" gives the same Version as "1.2.3".
std::optional<Version> parse_version(std::string_view text) {
  std::uint64_t parts[3] = {0, 0, 0};
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    const char* begin = text.data() + at;
    const char* end = text.data() + text.size();
    // A part must open with a digit, which refuses "1..2", "1.-2.3" and a text that ends after a
    // dot.
    if (begin == end || *begin < '0' || *begin > '9') return std::nullopt;
    auto [ptr, ec] = std::from_chars(begin, end, parts[i]);
    // A number too large for 64 bits is refused here, not cut down.
    if (ec != std::errc()) return std::nullopt;
    at = static_cast<std::size_t>(ptr - text.data());
  }
  if (at != text.size()) return std::nullopt;
  return Version{parts[0], parts[1], parts[2]};
}

namespace {

struct NotesFile {
  std::vector<Release> releases;
  std::vector<Entry> unreleased;

  static json::JResult<NotesFile> read_json(json::In in) {
    NotesFile f;
    ORV_TRY(json::read_struct(in, "File", {req("releases", f.releases), json::def("unreleased", f.unreleased)},
                              {.refuse_unknown = true}));
    return f;
  }
};

std::string curly(std::string_view s) { return "\u201c" + std::string(s) + "\u201d"; }

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool calendar_date(std::string_view d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-' || !digits(d.substr(0, 4)) || !digits(d.substr(5, 2)) ||
      !digits(d.substr(8, 2)))
    return false;
  // The length and digit tests above leave std::stoi only two or four digits, so it cannot throw.
  const int year = std::stoi(std::string(d.substr(0, 4)));
  const int month = std::stoi(std::string(d.substr(5, 2)));
  const int day = std::stoi(std::string(d.substr(8, 2)));
  // The month must be known to be in range before it indexes kDays.
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024 and 2000 are leap years, so 28 + 1 allows 29 February; 1900 divides by 100 but not by
  // 400, so that day is refused.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

Error field_error(std::string_view key, std::string_view message) {
  return Error::invalid_value("changelog." + std::string(key), std::string(message));
}

Result<void> check_entry(const Entry& entry, std::string_view release) {
  const std::string of(release);
  if (entry.shells.empty()) return field_error("shells", "an entry of " + of + " has no shell");
  if (is_blank(entry.en) || is_blank(entry.fr))
    return field_error("text", "an entry of " + of + " misses its English or French text");
  const auto& known = release_shells();
  // Shell names must match an entry of release_shells() exactly; a shell listed twice passes.
  for (const std::string& shell : entry.shells)
    if (std::find(known.begin(), known.end(), shell) == known.end())
      return field_error("shells", "unknown shell " + curly(shell) + " (" + of + ")");
  return {};
}

Result<std::vector<Release>> releases_up_to(std::string_view document, std::string_view current) {
  const auto running = parse_version(current);
  if (!running) return field_error("version", curly(current) + " is not X.Y.Z");
  auto file = json::read_text<NotesFile>(document);
  // The reader's message is kept, but the error now names the field "changelog.file".
  if (!file.ok()) return field_error("file", file.error().message);
  std::vector<std::pair<Version, Release>> kept;
  std::vector<Version> seen;
  for (Release& r : file->releases) {
    const auto v = parse_version(r.version);
    if (!v) return field_error("version", curly(r.version) + " is not X.Y.Z");
    // Versions are compared as numbers, so "1.2.0" and "01.2.0" count as the same one.
    if (std::find(seen.begin(), seen.end(), *v) != seen.end()) return field_error("version", r.version + " appears twice");
    seen.push_back(*v);
    if (!calendar_date(r.date))
      return field_error("date", curly(r.date) + " is not a YYYY-MM-DD date (release " + r.version + ")");
    for (const Entry& e : r.entries) ORV_TRY(check_entry(e, r.version));
    // The move empties r, so it must come after the last use of r.version and r.entries.
    if (*v <= *running) kept.emplace_back(*v, std::move(r));
  }
  for (const Entry& e : file->unreleased) ORV_TRY(check_entry(e, "unreleased"));
  // Numeric order puts 1.10.0 ahead of 1.9.0, which a text sort would not. The versions are
  // distinct by now, so there are no ties.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Release> out;
  out.reserve(kept.size());
  for (auto& [v, r] : kept) out.push_back(std::move(r));
  return out;
}

}  // namespace orvane::changelog
