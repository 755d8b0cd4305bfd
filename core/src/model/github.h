// The GitHub requests the core prepares and the answers it reads. The core
// sends nothing: a host performs each HttpRequest and hands back its
// HttpResponse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/json.h"
#include "base/result.h"

namespace orvane {

// Every byte but ASCII letters, digits and "-._~" as "%XX" (upper-case
// hexadecimal), "/" and each byte of a multi-byte character included.
std::string url_encode(std::string_view text);

namespace github {

// The public REST API; a deployment may name another (a host's setting).
inline constexpr std::string_view kApiEndpoint = "https://api.github.com";
// The web site's host, likewise.
inline constexpr std::string_view kWebHost = "github.com";

enum class GithubKind : std::uint8_t { Pull, Issue };

// A pull request or issue named by a web link.
struct GithubRef {
  std::string owner;
  std::string repo;
  GithubKind kind = GithubKind::Pull;
  std::uint64_t number = 0;

  json::Value to_json() const;  // owner, repo, kind ("pull", "issue"), number
  bool operator==(const GithubRef&) const = default;
};

// The path after "http(s)://<host>/", its query and fragment cut; none
// for an address of another site.
std::optional<std::string_view> web_path(std::string_view url, std::string_view host = kWebHost);

// "http(s)://<host>/owner/repo/pull|issues/<number>", with anything after
// the number ignored; none for any other text.
std::optional<GithubRef> parse_link(std::string_view url, std::string_view host = kWebHost);

// "owner/name" from an SSH remote, a web link (any scheme, "www." allowed;
// further path parts ignored) or a bare "owner/name", in the case written.
std::optional<std::string> normalize_repo(std::string_view text, std::string_view host = kWebHost);

// "gh-pr-<owner>.<repo>.<number>", owner and repo lower-cased: the stable
// key of a linked pull request in the store.
std::string pr_link_id(const GithubRef& ref);

// url_encode with the slashes kept: a ref such as release/2.0 in a path.
std::string encode_ref(std::string_view text);

// A GET of `path` (starting with "/") with the Accept, API version and
// bearer headers, in that order, and nothing else.
HttpRequest api_get(std::string_view token, std::string_view path, std::string_view endpoint = kApiEndpoint);

// The JSON of a 2xx answer; else the sync error "github_unauthorized" (401)
// or "github {status}: {message}"; a body that does not read is
// "github: unreadable response (...)".
Result<json::Value> api_json(const HttpResponse& answer);

}  // namespace github

// The entry's qualifier, when it has one, equals `qualifier`, and its name
// equals `first` exactly or `second` without regard to ASCII case.
bool name_pair_matches(const std::optional<std::string>& entry_qualifier, std::string_view entry_name,
                       std::string_view qualifier, std::string_view first, std::string_view second);

}  // namespace orvane
