/*
 * Reads Sentry project settings, issue addresses and issue JSON into small value types, and gives
 * none for what does not fit. Addresses are cut into a host and path segments, and the readers
 * then look for marker segments such as "projects" or "issues" and take the one that follows. The
 * organization comes from the path when it names one, and otherwise from the host's subdomain. An
 * IssueLink read from an address is later compared with a SentryIssue read from JSON through
 * matches, which relies on the organization having been made lower case here.
 */
#include "model/sentry_refs.h"

#include <vector>

#include "base/text.h"
#include "model/names.h"

namespace orvane::sentry {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string_view without_port(std::string_view host) { return host.substr(0, host.find(':')); }

// The host and the path's non-empty segments of what follows a scheme's
// "//"; the path stops at the query or the fragment.
struct Address {
  std::string_view host;
  std::vector<std::string_view> segments;
};

// For the text "host/a/b?x=1" the host is "host" and the segments are a and b. The results are
// views, so the text must outlive the Address.
Address split_address(std::string_view rest) {
  Address a;
  const std::size_t slash = rest.find('/');
  a.host = rest.substr(0, slash);
  if (slash == std::string_view::npos) return a;
  const std::string_view path = rest.substr(slash + 1);
  a.segments = path_pieces(path.substr(0, path.find_first_of("?#")));
  return a;
}

std::optional<std::size_t> first_segment(const std::vector<std::string_view>& segs, std::string_view name) {
  for (std::size_t i = 0; i < segs.size(); ++i)
    if (segs[i] == name) return i;
  return std::nullopt;
}

// The segment after the first one named `name`, when both are there.
std::optional<std::string_view> after_segment(const std::vector<std::string_view>& segs, std::string_view name) {
  auto at = first_segment(segs, name);
  // A marker that ends the path has nothing after it and counts as absent.
  if (!at || *at + 1 >= segs.size()) return std::nullopt;
  return segs[*at + 1];
}

// The character before the domain must be a dot, so a longer name that merely ends in the same
// letters is not taken for a subdomain.
bool service_host(std::string_view host) {
  return host == kServiceDomain || (ends_with(host, kServiceDomain) && host.size() > kServiceDomain.size() &&
                                    host[host.size() - kServiceDomain.size() - 1] == '.');
}

}  // namespace

bool valid_slug(std::string_view text) {
  if (text.empty() || text.size() > 100) return false;
  for (char c : text)
    if (!ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  return true;
}

std::optional<std::string> subdomain_org(std::string_view host) {
  host = without_port(host);
  // The tail includes the dot, so the bare service domain gives no organization.
  const std::string tail = "." + std::string(kServiceDomain);
  if (!ends_with(host, tail)) return std::nullopt;
  const std::string_view sub = host.substr(0, host.size() - tail.size());
  // An empty label names no organization.
  if (sub.empty() || sub.find('.') != std::string_view::npos) return std::nullopt;
  if (sub == "us" || sub == "de" || sub == "www") return std::nullopt;
  return std::string(sub);
}

// An address needs a segment after "projects", while a plain text needs exactly two segments. The
// path settings/acme/projects/web gives acme/web. A path with "organizations" in it is read by
// that marker, and "settings" is then not looked at.
std::optional<SentryProject> parse_project(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  std::string org, project;
  if (const std::size_t scheme = t.find("://"); scheme != std::string_view::npos) {
    const Address a = split_address(t.substr(scheme + 3));
    auto p = after_segment(a.segments, "projects");
    if (!p) return std::nullopt;
    project = std::string(*p);
    std::optional<std::string_view> named;
    if (first_segment(a.segments, "organizations")) {
      named = after_segment(a.segments, "organizations");
    } else if (first_segment(a.segments, "settings")) {
      named = after_segment(a.segments, "settings");
    }
    // In settings/projects/web the segment after "settings" is the next marker, not an
    // organization, so the subdomain has to name it.
    if (named && *named != "projects") {
      org = std::string(*named);
    } else {
      auto sub = subdomain_org(a.host);
      if (!sub) return std::nullopt;
      org = std::move(*sub);
    }
  } else {
    const std::vector<std::string_view> segs = path_pieces(t);
    if (segs.size() != 2) return std::nullopt;
    org = std::string(segs[0]);
    project = std::string(segs[1]);
  }
  SentryProject out{ascii_lower(org), ascii_lower(project)};
  // Checked after lowering, and for both forms of input, so a result always holds two valid slugs.
  if (!valid_slug(out.organization) || !valid_slug(out.project)) return std::nullopt;
  return out;
}

std::optional<std::string> normalize_project(std::string_view text) {
  auto p = parse_project(text);
  if (!p) return std::nullopt;
  return p->organization + "/" + p->project;
}

std::optional<IssueLink> parse_issue_url(std::string_view text) {
  std::string_view t = trim_white_space(text);
  if (t.substr(0, 8) == "https://") {
    t.remove_prefix(8);
  } else if (t.substr(0, 7) == "http://") {
    t.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  if (t.find('/') == std::string_view::npos) return std::nullopt;
  const Address a = split_address(t);
  const std::string host = ascii_lower(a.host);

  // The reference is the segment after "issues": a numeric id or a short id such as WEB-1A. It may
  // hold only ASCII letters, digits and dashes, and the flag below refuses one made of dashes
  // alone.
  auto issues = first_segment(a.segments, "issues");
  if (!issues || *issues + 1 >= a.segments.size()) return std::nullopt;
  const std::string_view ref = a.segments[*issues + 1];
  bool some = false;
  for (char c : ref) {
    if (ascii_alnum(c)) {
      some = true;
    } else if (c != '-') {
      return std::nullopt;
    }
  }
  if (!some) return std::nullopt;

  IssueLink link{std::string(ref), std::nullopt};
  auto orgs = first_segment(a.segments, "organizations");
  if (orgs && *orgs < *issues) {
    // The index is in range because "issues" stands somewhere after "organizations".
    link.organization = ascii_lower(a.segments[*orgs + 1]);
  } else {
    link.organization = subdomain_org(host);
  }
  // subdomain_org answers only for the service's own subdomains, so on another host the
  // organization can only have come from the path. Without one the link is refused, as any site
  // may have an "issues" path.
  if (!service_host(without_port(host)) && !link.organization) return std::nullopt;
  return link;
}

namespace {

std::optional<std::string> text_of(const json::Value& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A non-negative whole number, or decimal digits with an optional "+".
std::uint64_t count_of(const json::Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) return v.get<std::int64_t>() < 0 ? 0 : static_cast<std::uint64_t>(v.get<std::int64_t>());
  if (!v.is_string()) return 0;
  std::string_view t = v.get_ref<const std::string&>();
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return 0;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the sum cannot wrap. With n at 1844674407370955161 a last digit
    // of 5 just fits 64 bits, while a 6 makes the whole count 0.
    if (n > (UINT64_MAX - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

// Folds only A to Z; any other byte must be equal as it stands.
bool ascii_equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::int64_t timestamp_ms(const json::Value& value) {
  if (!value.is_string()) return 0;
  return rfc3339_ms(value.get_ref<const std::string&>()).value_or(0);
}

std::optional<SentryIssue> SentryIssue::from_json(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  SentryIssue i;
  auto id = value.find("id");
  if (id == value.end()) return std::nullopt;
  // A numeric id is kept as its text, 42 as "42", so that matches can compare it with the
  // reference cut from an address.
  if (id->is_number_integer() || id->is_number_unsigned()) i.id = json::write(*id);
  else if (id->is_string()) i.id = id->get<std::string>();
  else return std::nullopt;
  auto permalink = text_of(value, "permalink");
  if (!permalink) return std::nullopt;
  i.permalink = std::move(*permalink);
  i.short_id = text_of(value, "shortId").value_or("");
  i.title = text_of(value, "title").value_or("");
  i.level = text_of(value, "level").value_or("error");
  i.status = text_of(value, "status").value_or("unresolved");
  // A blank culprit is left out, so a reader need not test for an empty one.
  if (auto c = text_of(value, "culprit"); c && !is_blank(*c)) i.culprit = std::move(c);
  i.substatus = text_of(value, "substatus");
  if (auto f = value.find("firstSeen"); f != value.end()) i.first_seen = timestamp_ms(*f);
  if (auto l = value.find("lastSeen"); l != value.end()) i.last_seen = timestamp_ms(*l);
  if (auto c = value.find("count"); c != value.end()) i.count = count_of(*c);
  return i;
}

// The organization is compared exactly and the link's one is lower case, so the argument must be
// lower case too. A link without an organization is matched by its reference alone. An issue with
// an empty short id can match only by id.
bool SentryIssue::matches(std::string_view organization, const IssueLink& link) const {
  if (link.organization && *link.organization != organization) return false;
  if (link.reference == id) return true;
  return !short_id.empty() && ascii_equal_folded(link.reference, short_id);
}

}  // namespace orvane::sentry
