// The records the Sentry bridge reads of the store (bridge_reads::sentry_linked_projects,
// bridge_reads::sentry_issue_items in store/delivery/bridge_reads.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/sentry_refs.h"
#include "model/item.h"
#include "store/store.h"

namespace orvane {

// A live project tied to a Sentry project, and when the tie was last set.
struct SentryLinkedProject {
  std::string project;
  sentry::SentryProject sentry;
  std::int64_t linked_at = 0;
};

// An item that stands for a Sentry issue, deleted ones included.
struct SentryIssueItem {
  std::string item;
  sentry::IssueLink issue;
  // The pull requests that fixed it: links merged or released.
  std::vector<WebLink> fixes;
  bool deleted = false;
  bool closed = false;
  // A triage candidate turned down.
  bool rejected = false;
  bool closed_non_triage = false;
};

}  // namespace orvane

namespace orvane {
struct SentryIssueItem;
struct SentryLinkedProject;
}  // namespace orvane

namespace orvane::bridge_reads {

// "done", "running" or "waiting": where a ticket stands in its release.
std::string_view ticket_release_phase(const Store& store, std::string_view item);

// Moves an open release to the status, never closing one; whether it moved.
Result<bool> follow_release_status(Store& store, std::string_view item, std::string_view status);

// The open releases of the project that carry a version (release marker
// or title), oldest first: (release id, version).
std::vector<std::pair<std::string, std::string>> open_releases_of(const Store& store, std::string_view project);

// The live projects whose `sentry_project` reads as a Sentry project, by
// creation (records in store/delivery/bridge_reads.h).
std::vector<SentryLinkedProject> sentry_linked_projects(const Store& store);

// Every item, deleted too, whose source url or first readable web link is
// a Sentry issue of the organization (or of none named), by creation.
std::vector<SentryIssueItem> sentry_issue_items(const Store& store, std::optional<std::string_view> organization);

}  // namespace orvane::bridge_reads
