/*
 * Builds GitHub API requests, interprets the answers, and turns links and repository names into a
 * uniform form. Links go through web_path, which strips scheme, host and query, and then
 * parse_link, which splits the path; normalize_repo accepts looser spellings and does its own
 * prefix handling. Text that does not fit gives nullopt, while failed API answers become sync
 * errors.
 */
#include "model/github.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "base/text.h"
#include "model/json_extra.h"

namespace orvane {

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Works on bytes, so a multi-byte UTF-8 character becomes several escapes: "é" is C3 A9 and
    // gives "%C3%A9". The ranges are spelled out to keep the result independent of the locale.
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

namespace github {

std::string encode_ref(std::string_view text) {
  const std::string encoded = url_encode(text);
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // Puts back the slashes of a ref, so "feature/a b" gives "feature/a%20b". A literal "%2F" in
    // the text is not mistaken for a slash, because its percent sign has already become "%25".
    // Skipping 2 here plus the loop's own step passes the three characters.
    if (encoded.compare(i, 3, "%2F") == 0) {
      out.push_back('/');
      i += 2;
    } else {
      out.push_back(encoded[i]);
    }
  }
  return out;
}

HttpRequest api_get(std::string_view token, std::string_view path, std::string_view endpoint) {
  HttpRequest r;
  r.method = "GET";
  // The two are joined as they stand, so path has to bring its leading slash and any encoding it
  // needs.
  r.url = std::string(endpoint) + std::string(path);
  r.headers = {{"Accept", "application/vnd.github+json"},
               {"X-GitHub-Api-Version", "2022-11-28"},
               {"Authorization", "Bearer " + std::string(token)}};
  return r;
}

Result<json::Value> api_json(const HttpResponse& answer) {
  if (answer.status >= 200 && answer.status <= 299) {
    auto v = json::parse(answer.body);
    if (!v.ok()) return Error::sync("github: unreadable response (" + v.error().message + ")");
    return std::move(v).value();
  }
  // Tested before the body is looked at, so a refused token gives this fixed word whatever message
  // came with it.
  if (answer.status == 401) return Error::sync("github_unauthorized");
  std::string message;
  // The message is a best effort: if the body is not a JSON object or has no string "message", it
  // stays empty and a 502 reads "github 502: ".
  if (auto v = json::parse(answer.body); v.ok() && v.value().is_object()) {
    const auto it = v.value().find("message");
    if (it != v.value().end() && it->is_string()) message = it->get<std::string>();
  }
  return Error::sync("github " + std::to_string(answer.status) + ": " + message);
}

namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool name_char(char c) { return ascii_alnum(c) || c == '-' || c == '_' || c == '.'; }
bool all_name_chars(std::string_view s) { return std::all_of(s.begin(), s.end(), name_char); }

// The text up to the next "/", moving past it.
std::string_view next_part(std::string_view& rest) {
  const std::size_t slash = rest.find('/');
  const std::string_view part = rest.substr(0, slash);
  // After the last part rest becomes empty, so further calls return empty parts. An empty part
  // therefore means either a doubled slash or the end of the path.
  rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  return part;
}

}  // namespace

json::Value GithubRef::to_json() const {
  return json::ObjectWriter()
      .put("owner", owner)
      .put("repo", repo)
      .put("kind", std::string(kind == GithubKind::Pull ? "pull" : "issue"))
      .put("number", number)
      .done();
}

std::optional<std::string_view> web_path(std::string_view url, std::string_view host) {
  std::string_view t = trim_white_space(url);
  // The slash after the host is required, so a longer host name that merely begins with host does
  // not match. The comparison is case-sensitive. The returned path lacks its leading slash and is
  // a view into url, which must outlive it.
  for (std::string_view scheme : {"https://", "http://"})
    if (t.starts_with(scheme) && t.substr(scheme.size()).starts_with(host) &&
        t.substr(scheme.size() + host.size()).starts_with("/")) {
      t.remove_prefix(scheme.size() + host.size() + 1);
      return t.substr(0, t.find_first_of("?#"));
    }
  return std::nullopt;
}

std::optional<GithubRef> parse_link(std::string_view url, std::string_view host) {
  auto path = web_path(url, host);
  if (!path) return std::nullopt;
  std::string_view t = *path;
  // The parts are taken in a fixed order and anything after the number is ignored:
  // "octo/tools/pull/12/files" gives octo, tools, Pull and 12.
  const std::string_view owner = next_part(t);
  const std::string_view repo = next_part(t);
  const std::string_view kind = next_part(t);
  std::string_view number = next_part(t);
  if (owner.empty() || repo.empty() || !all_name_chars(owner) || !all_name_chars(repo)) return std::nullopt;
  if (kind != "pull" && kind != "issues") return std::nullopt;
  // std::from_chars does not accept a leading plus sign, so it is removed first.
  if (number.starts_with('+')) number.remove_prefix(1);
  GithubRef ref;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), ref.number);
  // The end check refuses trailing characters as in "12abc", and ec covers a number too large for
  // the field.
  if (number.empty() || ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  ref.owner = std::string(owner);
  ref.repo = std::string(repo);
  ref.kind = kind == "pull" ? GithubKind::Pull : GithubKind::Issue;
  return ref;
}

std::optional<std::string> normalize_repo(std::string_view text, std::string_view host) {
  std::string_view path;
  bool prefixed = true;
  const std::string ssh = "git@" + std::string(host) + ":";
  if (text.starts_with(ssh)) {
    path = text.substr(ssh.size());
  } else {
    const std::size_t scheme = text.find("://");
    std::string_view rest = scheme == std::string_view::npos ? text : text.substr(scheme + 3);
    if (rest.starts_with("www.")) rest.remove_prefix(4);
    if (rest.starts_with(host) && rest.substr(host.size()).starts_with("/")) {
      path = rest.substr(host.size() + 1);
    } else if (scheme == std::string_view::npos) {
      // Neither a scheme nor the host was found, so the whole text is taken as "owner/repo"; a
      // scheme with another host is refused below.
      path = text;
      prefixed = false;
    } else {
      return std::nullopt;
    }
  }
  std::vector<std::string_view> parts;
  while (!path.empty() || parts.empty()) {
    const std::string_view part = next_part(path);
    // Empty parts are dropped, which makes doubled and trailing slashes harmless.
    if (!part.empty()) parts.push_back(part);
    if (path.empty()) break;
  }
  // After a host, further parts are ignored, so a link to a page inside the repository still
  // works. Bare text must have exactly two: "octo/tools" passes, "octo/tools/issues" does not.
  if (parts.size() < 2 || (!prefixed && parts.size() > 2)) return std::nullopt;
  const std::string_view owner = parts[0];
  std::string_view repo = parts[1];
  // Done before the checks, so a repository named just ".git" becomes empty and is refused.
  if (repo.ends_with(".git")) repo.remove_suffix(4);
  if (owner.size() > 100 || repo.empty() || repo.size() > 100 || !all_name_chars(owner) || !all_name_chars(repo))
    return std::nullopt;
  return std::string(owner) + "/" + std::string(repo);
}

std::string pr_link_id(const GithubRef& ref) {
  // Lower-casing gives one id for links that differ only in case: Octo/Tools number 12 becomes
  // "gh-pr-octo.tools.12". The kind is not checked, so callers must pass a pull request.
  return "gh-pr-" + ascii_lower(ref.owner) + "." + ascii_lower(ref.repo) + "." + std::to_string(ref.number);
}

}  // namespace github

bool name_pair_matches(const std::optional<std::string>& entry_qualifier, std::string_view entry_name,
                       std::string_view qualifier, std::string_view first, std::string_view second) {
  // An entry without a qualifier fits any. A qualifier and first must match exactly, while second
  // matches regardless of ASCII case; the size test avoids lower-casing names that cannot be
  // equal.
  if (entry_qualifier && *entry_qualifier != qualifier) return false;
  return entry_name == first || (entry_name.size() == second.size() && ascii_lower(entry_name) == ascii_lower(second));
}

}  // namespace orvane
