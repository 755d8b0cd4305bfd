// How the tracker's texts name Sentry: a project's `sentry_project` setting
// ("organization/project" or the project's web address) and the web address
// of an issue (an item's source url or one of its web links). Pure readers;
// a text that does not read gives none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace orvane::sentry {

// The public service's domain; its organizations live on subdomains of it.
inline constexpr std::string_view kServiceDomain = "sentry.io";

// Both slugs lower case and valid.
struct SentryProject {
  std::string organization;
  std::string project;
  bool operator==(const SentryProject&) const = default;
};

// An issue named by an address: its id or short id as written, and the
// organization (lower case) when the address names one.
struct IssueLink {
  std::string reference;
  std::optional<std::string> organization;
  bool operator==(const IssueLink&) const = default;
};

// One unresolved issue of a project's issue list.
struct SentryIssue {
  std::string id;
  std::string short_id;
  std::string title;
  std::string permalink;
  std::string level = "error";
  std::string status = "unresolved";
  std::optional<std::string> culprit;  // never blank
  std::optional<std::string> substatus;
  std::int64_t first_seen = 0;  // ms; 0 when missing or unreadable
  std::int64_t last_seen = 0;
  std::uint64_t count = 0;

  // None for what is not an object or lacks an id or a permalink; every
  // other member falls back to its default.
  static std::optional<SentryIssue> from_json(const json::Value& value);
  // The link names this issue: by id, or by short id in any ASCII case,
  // within the organization when the link names one.
  bool matches(std::string_view organization, const IssueLink& link) const;
};

// The milliseconds of an RFC 3339 date-time text; 0 otherwise.
std::int64_t timestamp_ms(const json::Value& value);

// 1 to 100 bytes of ASCII letters, digits, "-", "." and "_".
bool valid_slug(std::string_view text);
// The organization of a host "<org>.sentry.io" (port ignored); none for
// other hosts, deeper subdomains and the region and web hosts.
std::optional<std::string> subdomain_org(std::string_view host);
// "organization/project", or a project's address on any host.
std::optional<SentryProject> parse_project(std::string_view text);
// "{organization}/{project}" of parse_project.
std::optional<std::string> normalize_project(std::string_view text);
// An http(s) address of an issue: on a service host, or on any host whose
// path names the organization before "/issues/".
std::optional<IssueLink> parse_issue_url(std::string_view text);

// What the store reads a project's setting and an item's addresses with.
inline std::optional<SentryProject> project_ref(std::string_view text) { return parse_project(text); }
inline std::optional<IssueLink> issue_ref(std::string_view text) { return parse_issue_url(text); }

}  // namespace orvane::sentry
