// A repository on GitHub and the failure value of every GitHub operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"

namespace qor_stavel {

struct RepoRef {
  std::string owner;
  std::string name;

  std::string display() const { return owner + "/" + name; }
  // Byte for byte, no case folding: this keys the token cache.
  friend bool operator==(const RepoRef&, const RepoRef&) = default;
  friend auto operator<=>(const RepoRef&, const RepoRef&) = default;
};

// Whether a text can be an owner or repository name on GitHub: ASCII
// letters, digits, "-", "." and "_", and neither "." nor "..". Paths are
// built from the parts unencoded, so nothing else may reach them.
inline bool is_github_name(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  for (unsigned char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

// The key by which two logins name one account: trimmed, ASCII letters in
// lower case, and an App's "app/<slug>" as its bot user "<slug>[bot]".
inline std::string normalize_github_login(std::string_view login) {
  std::string l = orvane::ascii_lower(orvane::trim_white_space(login));
  if (!l.starts_with("app/") || l.size() == 4) return l;
  std::string rest = l.substr(4);
  if (rest.size() > 4 && rest.ends_with("[bot]")) return rest;
  return rest + "[bot]";
}

struct GitHubError {
  enum class Kind : std::uint8_t { NotFound, Failure };
  Kind kind = Kind::Failure;
  std::string context;
  std::string detail;                  // Failure only
  std::optional<std::uint16_t> status;  // Failure with a refused answer only

  static GitHubError not_found(std::string context) { return {Kind::NotFound, std::move(context), {}, {}}; }
  static GitHubError failure(std::string context, std::string detail,
                             std::optional<std::uint16_t> status = std::nullopt) {
    return {Kind::Failure, std::move(context), std::move(detail), status};
  }
  bool is_not_found() const { return kind == Kind::NotFound; }

  // The text callers log, store and show; the status is not part of it.
  std::string display() const {
    return kind == Kind::NotFound ? context + ": not found" : context + " could not be read: " + detail;
  }
};

inline std::string display_file_read_error(const GitHubError& e) { return e.display(); }

}  // namespace qor_stavel
