// The records of the product's release notes: a published version and one
// change of it told in English and French for the shells it concerns. Both
// refuse keys they do not know, so a typo in the notes file fails loudly.
#pragma once

#include <string>
#include <vector>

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
  // "breaking" is written only for a breaking release.
  json::Value to_json() const;
  bool operator==(const Release&) const = default;
};

}  // namespace orvane::changelog
