// What the delivery-process and Sentry bridges read of the store: the phase
// of a ticket inside its release, a release item following the release's
// status, a project's open releases with their versions, the projects tied
// to Sentry and the items that stand for Sentry issues.
#include "store/delivery/bridge_reads.h"

#include <algorithm>
#include <string>

#include "model/release_marker.h"
#include "base/text.h"
#include "model/filter.h"
#include "store/delivery/markers.h"
#include "store/listing.h"
#include "store/items/status.h"
#include "store/reads.h"
#include "store/statuses.h"
#include "store/store.h"
#include "store/items/web_links.h"
#include "store/entities.h"

namespace orvane {

// The closed group is tested first, so a status not named below still reads as done when its group
// is closed. `to_deploy` and `post_deploy` count as done although such a ticket may still be open,
// and any other status falls through to "waiting".
std::string_view bridge_reads::ticket_release_phase(const Store& store, std::string_view item) {
  if (status::status_group(store, item) == StatusGroup::Closed) return "done";
  const std::string s = status::status_of(store, item);
  if (s == "to_deploy" || s == "post_deploy") return "done";
  if (s == "in_progress" || s == "in_review") return "running";
  return "waiting";
}

// False means there was nothing to move: the item is no release, is already closed, or already has
// the status. An item that cannot be found, or a status that does not resolve for the release
// type, comes back as an error instead.
Result<bool> bridge_reads::follow_release_status(Store& store, std::string_view item, std::string_view status) {
  ORV_ASSIGN(const ItemType type, entities::require_item(store, item));
  if (type != ItemType::Release || status::status_group(store, item) == StatusGroup::Closed) return false;
  ORV_ASSIGN(const Item built, store.get_item(item));
  if (built.status == status) return false;
  // Resolved before the write because the group of the target status decides whether the move is
  // allowed at all.
  ORV_ASSIGN(const statuses::StatusDef* def, statuses::resolve(type, status));
  // A release is closed by its own steps, never by following.
  if (def->group == StatusGroup::Closed) return false;
  ORV_TRY(status::set_status(store, item, status));
  return true;
}

std::vector<std::pair<std::string, std::string>> bridge_reads::open_releases_of(const Store& store,
                                                                                std::string_view project) {
  Filter filter;
  filter.type = ItemType::Release;
  filter.project = std::string(project);
  filter.include_unavailable = true;
  // Nothing in this filter depends on who reads.
  std::vector<Item> items = listing::list_items_filtered(store, Caller{}, filter, Sort::Order);
  items.erase(
      std::remove_if(items.begin(), items.end(),
                     [&](const Item& it) { return it.deleted || status::status_group(store, it.id) == StatusGroup::Closed; }),
      items.end());
  // Stable, so releases created at the same time keep the order the listing gave them.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.created_at < b.created_at; });
  std::vector<std::pair<std::string, std::string>> out;
  // A release that yields no version is left out, so the result can be shorter than the list of
  // open releases.
  for (const Item& it : items)
    // A marker counts in the bridge's own description only; else the title.
    if (auto version = release::release_marker(it.title, store::bridge_wrote_description(store, it.id) ? it.description : ""))
      out.emplace_back(it.id, std::move(*version));
  return out;
}

namespace {

// Oldest first by the `kind` fact, the id breaking ties.
template <class Row>
void by_creation(const Store& s, std::vector<Row>& rows, std::string Row::*id) {
  // Comparing ids on equal times gives the same order on every run. The rows need to hold only the
  // id, since the creation time is read from the store.
  std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    const std::int64_t ta = entities::created_at(s, a.*id), tb = entities::created_at(s, b.*id);
    return ta != tb ? ta < tb : a.*id < b.*id;
  });
}

}  // namespace

std::vector<SentryLinkedProject> bridge_reads::sentry_linked_projects(const Store& store) {
  std::vector<SentryLinkedProject> out;
  for (std::string_view e : store.log().entities_with_prefix("")) {
    if (!entities::is_live_item(store, e) || entities::type_of(store, e) != ItemType::Project) continue;
    auto text = reads::str_view(store, e, "sentry_project");
    if (!text) continue;
    // A value that does not read as a Sentry project drops that project from the result; it does
    // not fail the call.
    auto ref = sentry::project_ref(*text);
    if (!ref) continue;
    // The time is that of the winning fact, so setting the tie again moves `linked_at`, while the
    // sort below still goes by the project's creation.
    const Fact* set = store.log().winner(e, "sentry_project");
    out.push_back({std::string(e), std::move(*ref), set ? set->ts : 0});
  }
  by_creation(store, out, &SentryLinkedProject::project);
  return out;
}

std::vector<SentryIssueItem> bridge_reads::sentry_issue_items(const Store& store,
                                                              std::optional<std::string_view> organization) {
  // Lower-cased once before the loop; the comparison further down is exact.
  const std::optional<std::string> org =
      organization ? std::optional<std::string>(ascii_lower(*organization)) : std::nullopt;
  std::vector<SentryIssueItem> out;
  for (std::string_view e : store.log().entities_with_prefix("")) {
    if (!entities::is_item(store, e)) continue;
    std::optional<sentry::IssueLink> issue;
    // The source url has precedence. The web links are tried in their order only while no issue
    // has been found, and an item without one is skipped.
    if (auto source = reads::str_view(store, e, "source_url")) issue = sentry::issue_ref(*source);
    std::vector<WebLink> links = web_links::grouped_web_links(store, e);
    for (std::size_t i = 0; !issue && i < links.size(); ++i) issue = sentry::issue_ref(links[i].url);
    if (!issue) continue;
    // An issue link that names no organization passes whatever organization was asked for.
    if (org && issue->organization && *issue->organization != *org) continue;

    SentryIssueItem row;
    row.item = std::string(e);
    row.issue = std::move(*issue);
    // The links may be moved from here, as the search through their urls is over. The status is
    // matched by prefix for releases: "released" and any longer text starting with it both count,
    // while "open" does not.
    for (WebLink& l : links)
      if (l.pr_status && (*l.pr_status == "merged" || l.pr_status->compare(0, 8, "released") == 0))
        row.fixes.push_back(std::move(l));
    row.deleted = entities::is_deleted(store, e);
    row.closed = status::status_group(store, e) == StatusGroup::Closed;
    const bool triage = entities::type_of(store, e) == ItemType::Triage;
    // Only a triage item can be rejected, and a closed triage item never sets `closed_non_triage`,
    // so a reader can tell a candidate turned down from closed work.
    row.rejected = triage && status::status_of(store, e) == "rejected";
    row.closed_non_triage = row.closed && !triage;
    out.push_back(std::move(row));
  }
  by_creation(store, out, &SentryIssueItem::item);
  return out;
}

}  // namespace orvane
