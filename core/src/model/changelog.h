// The records of the product's release notes: a published version and one
// change of it told in English and French for the shells it concerns. Both
// refuse keys they do not know, so a typo in the notes file fails loudly.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_read.h"

namespace orvane::changelog {

struct Entry {
  std::vector<std::string> shells;  // "web", "ios", "macos", "windows", "engine"
  std::string en;
  std::string fr;

  static json::JResult<Entry> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const Entry&) const = default;
};

struct Release {
  bool breaking = false;
  std::string version;
  std::string date;  // a plain text here; later checks judge it
  std::vector<Entry> entries;

  static json::JResult<Release> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const Release&) const = default;
};

// A version "X.Y.Z": three whole numbers, compared in that order.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// Exactly three dot-separated runs of digits; none for anything else.
std::optional<Version> parse_version(std::string_view text);

// The invalid-value error of the field "changelog.<key>".
Error field_error(std::string_view key, std::string_view message);

// An entry names a known shell and has both texts; `release` is the
// version as written, or "unreleased", for the message.
Result<void> check_entry(const Entry& entry, std::string_view release);

// The releases of a notes document ({"releases": [...], "unreleased": [...]})
// that a program of version `current` can show, newest first. Every release
// is checked (version, no version twice, a real YYYY-MM-DD date, its
// entries) and so is every unreleased entry, the first fault being the
// error; releases above `current` are left out without one.
Result<std::vector<Release>> releases_up_to(std::string_view document, std::string_view current);

}  // namespace orvane::changelog
