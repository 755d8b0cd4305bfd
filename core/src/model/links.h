// Item addresses of the web application, and item codes read back out of
// pasted addresses (the short id, or the token after the type word), plus
// the issue keys of Linear addresses. Pure functions; case rules are ASCII.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/enums.h"

namespace orvane::links {

// The web application's address and the hosts that count as our own; a
// setting, so tests and other deployments can change them.
struct Hosts {
  std::string base_url = "https://app.orvane.app";  // scheme and host, no trailing slash
  std::string app_host = "app.orvane.app";          // lower case, the host of base_url
  std::string site_host = "orvane.app";
  std::string linear_host = "linear.app";
};
const Hosts& default_hosts();

// The title as a lower-case, hyphen-separated ASCII word chain of at most 60
// bytes, never cut inside a word; accented Latin letters are folded.
std::string slug(std::string_view title);
// "/" type word "/" id ["/" slug]; the type word is the text form
// ("release_step").
std::string item_path(ItemType type, std::string_view id, std::string_view title);
std::string item_url(ItemType type, std::string_view id, std::string_view title,
                     const Hosts& hosts = default_hosts());

// Prefix of 1 to 8 ASCII letters or digits, a hyphen, then at least 4.
bool looks_like_id(std::string_view text);

// The short id named by an address, upper-cased: after a type word in the
// path (any host), or in the "item" query parameter on our own hosts.
std::optional<std::string> item_code_from_url(std::string_view text, const Hosts& hosts = default_hosts());
// The path segment after the first type word, as it stands.
std::optional<std::string> item_token_from_url(std::string_view text);
// The issue key of a Linear issue address, upper-cased.
std::optional<std::string> linear_issue_id(std::string_view text, const Hosts& hosts = default_hosts());

}  // namespace orvane::links
