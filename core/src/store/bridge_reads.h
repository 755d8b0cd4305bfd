// The records the Sentry bridge reads of the store (Store::sentry_linked_projects,
// Store::sentry_issue_items in store/bridge_reads.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/item.h"
#include "base/sentry_refs.h"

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
