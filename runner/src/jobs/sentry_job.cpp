/*
 * Compares Sentry's unresolved issues with the store's items and a per-project memory of what was
 * already told, and turns the differences into a plan of actions. The plan is built whole before
 * anything is written, then carried out one action at a time, with Sentry called outside the
 * store. The memory is saved after each action that changes it, so a pass that stops halfway does
 * not repeat what it finished. Failed actions leave the memory as it was, which makes a later pass
 * plan them again.
 */
#include "jobs/sentry_job.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "integrations/sentry_memory.h"
#include "integrations/sentry_texts.h"
#include "model/base_fields.h"
#include "store/caller_binding.h"
#include "store/clock.h"
#include "store/delivery/bridge_reads.h"
#include "store/items/comments.h"
#include "store/items/create.h"
#include "store/items/status.h"
#include "store/people/participants.h"
#include "store/entities.h"

namespace orvane::runner {

namespace {

using orvane::sentry::SentryIssue;

// Caps the items created in one pass. An issue beyond the cap leaves no trace, so the next pass
// finds it without an item and plans it again.
constexpr std::size_t kMaxNewPerRun = 20;

struct NewIssue {
  SentryIssue issue;
};
struct CameBack {
  std::string item;
  SentryIssue issue;
  bool closed_non_triage = false;
};
// Fix links not yet told for an item. With tell_sentry false they are just noted in the memory,
// without a call to Sentry.
struct Resolved {
  std::string item;
  std::string issue;
  std::vector<std::string> links;
  bool tell_sentry = true;
};
struct Ignored {
  std::string item;
  std::string issue;
};
using IssueAction = std::variant<NewIssue, CameBack, Resolved, Ignored>;

// Where a closed item goes back to: the first status of its type.
std::optional<std::string_view> reopen_status(ItemType type) {
  switch (type) {
    case ItemType::Task:
    case ItemType::ReleaseStep: return "ready";
    case ItemType::Bug:
    case ItemType::Ticket:
    case ItemType::Project:
    case ItemType::Feature: return "backlog";
    default: return std::nullopt;
  }
}

// The greater of two optional times, or whichever one is set: (5, 9) gives 9, (none, 9) gives 9,
// and two empty ones give none.
std::optional<std::int64_t> later(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) {
  if (a && b) return std::max(*a, *b);
  return a ? a : b;
}

}  // namespace

SentryJob::SentryJob(std::string name, std::string project, std::filesystem::path data_dir, sentry::SentryClient client)
    : name_(std::move(name)), project_(std::move(project)), data_dir_(std::move(data_dir)), client_(std::move(client)) {}

JobOutcome SentryJob::run(JobStore& js, std::chrono::milliseconds budget) {
  const auto start = std::chrono::steady_clock::now();
  const auto limit = budget * 8 / 10;

  std::optional<SentryLinkedProject> linked;
  std::vector<SentryIssueItem> items;
  js.with([&](Store& s) {
    for (SentryLinkedProject& p : bridge_reads::sentry_linked_projects(s))
      if (p.project == project_) linked = std::move(p);
    if (linked) items = bridge_reads::sentry_issue_items(s, linked->sentry.organization);
  });
  if (!linked) return {"not linked to Sentry any more", true};
  const std::string& org = linked->sentry.organization;

  auto listed = client_.list_unresolved_issues(org, linked->sentry.project);
  if (!listed.ok()) return {org + "/" + linked->sentry.project + ": " + listed.error(), false};
  const std::vector<SentryIssue>& issues = *listed;

  const auto path = sentry::memory_path(data_dir_, project_);
  // Without a path the pass starts from an empty memory, and remember below saves nothing.
  sentry::SentryMemory memory = path ? sentry::read_memory(*path) : sentry::SentryMemory{};
  // Looks up without inserting, so that planning does not leave empty entries in the memory.
  auto recall = [&](const std::string& id) {
    auto it = memory.find(id);
    return it == memory.end() ? sentry::IssueMemory{} : it->second;
  };

  // The plan, from what was read: nothing is written before it is whole.
  std::vector<IssueAction> plan;
  std::set<std::string> came_back;
  for (const SentryIssue& issue : issues) {
    if (issue.status != "unresolved") continue;
    const SentryIssueItem* first = nullptr;
    bool any = false;
    for (const SentryIssueItem& it : items) {
      if (!issue.matches(org, it.issue)) continue;
      any = true;
      // The first live match stands for the issue. Deleted matches still set any, so an issue
      // whose items were all deleted is neither made into a new candidate nor reported as back.
      if (!it.deleted) {
        first = &it;
        break;
      }
    }
    if (!any) {
      // Issues last seen before the project was linked are left out, so linking does not bring in
      // the old backlog.
      if (issue.last_seen >= linked->linked_at) plan.push_back(NewIssue{issue});
      continue;
    }
    if (!first) continue;
    const sentry::IssueMemory m = recall(issue.id);
    const auto t = later(m.resolved_at, m.ignored_at);
    // With a time told to Sentry, a return needs a later sighting and no report since that time.
    // Told at 1000 and seen at 1500 counts once; after a report at 1600 it is silent until
    // something is told again, say at 2000, and the issue is seen at 2100. Without such a time,
    // Sentry's own "regressed" mark on a closed item is used, and reported once.
    const bool back = t ? issue.last_seen > *t && (!m.came_back_at || *m.came_back_at < *t)
                        : issue.substatus == "regressed" && first->closed && !m.came_back_at;
    if (back) {
      plan.push_back(CameBack{first->item, issue, first->closed_non_triage});
      came_back.insert(issue.id);
    }
  }
  std::set<std::string> met;
  for (const SentryIssueItem& it : items) {
    // A listed issue lends its id as the memory key, so items that refer to it in different ways
    // share one entry. One that is not in the unresolved list keeps the item's own reference.
    std::string issue_id = it.issue.reference;
    for (const SentryIssue& issue : issues)
      if (issue.matches(org, it.issue)) {
        issue_id = issue.id;
        break;
      }
    // The first live item of an issue speaks for it. The deleted test comes first so that a
    // deleted item does not claim the issue.
    if (it.deleted || !met.insert(issue_id).second) continue;
    const sentry::IssueMemory m = recall(issue_id);
    std::vector<std::string> fresh;
    for (const WebLink& l : it.fixes)
      if (!m.resolved_for.count(l.id)) fresh.push_back(l.id);
    // A rejected candidate is told as ignored once, and its fix links are not looked at.
    if (it.rejected) {
      if (!m.ignored_at) plan.push_back(Ignored{it.item, issue_id});
      continue;
    }
    if (!fresh.empty()) {
      // An issue reported as back in this pass, with nothing ever told to Sentry, came back after
      // the very fix these links show. Resolving it now would hide the return, so the links are
      // recorded silently.
      const bool tell = !(came_back.count(issue_id) && !m.resolved_at && !m.ignored_at);
      plan.push_back(Resolved{it.item, issue_id, std::move(fresh), tell});
    }
  }
  if (plan.empty()) return {"nothing new", true};

  auto participant = js.with(
      [&](Store& s) { return participants::ensure_service_participant(s, ParticipantType::Service, "Sentry"); });
  if (!participant.ok()) return {participant.error().message(), false};
  const std::string author = *participant;
  auto as_sentry = [&](auto&& step) {
    return js.with([&](Store& s) { return s.as(js.caller().as_author(author), [&] { return step(s); }); });
  };

  std::vector<std::string> notes;
  std::size_t created = 0, back = 0, resolved = 0, ignored = 0;
  const std::unique_ptr<Clock> clock = system_clock();
  auto remember = [&] {
    if (!path) return;
    if (auto note = sentry::write_memory(*path, memory)) notes.push_back(std::move(*note));
  };

  for (IssueAction& action : plan) {
    if (std::chrono::steady_clock::now() - start > limit) {
      notes.emplace_back("budget reached: the rest at the next pass");
      break;
    }
    if (auto* n = std::get_if<NewIssue>(&action)) {
      // Skips rather than stops, since the plan still holds actions of other kinds after the new
      // issues.
      if (created >= kMaxNewPerRun) continue;
      const auto event = client_.get_oldest_event(org, n->issue.id);
      const sentry::CandidateFields fields = sentry::candidate_fields(n->issue, event);
      auto made = as_sentry([&](Store& s) -> Result<bool> {
        // Someone may have linked an item to the issue since the plan.
        for (const SentryIssueItem& it : bridge_reads::sentry_issue_items(s, org))
          if (n->issue.matches(org, it.issue)) return false;
        BaseFields f;
        f.title = fields.title;
        f.description = fields.description;
        f.projects = {project_};
        f.priority = fields.priority;
        f.source = fields.source;
        f.source_url = fields.source_url;
        ORV_TRY(create::create_item_with(s, ItemType::Triage, f));
        return true;
      });
      if (!made.ok()) notes.push_back(made.error().message());
      else if (*made) ++created;
    } else if (auto* c = std::get_if<CameBack>(&action)) {
      auto done = as_sentry([&](Store& s) -> Result<void> {
        ORV_ASSIGN(const ItemType type, entities::require_item(s, c->item));
        bool reopened = false;
        // Reopens an item that is closed at this moment, not just when the plan was made.
        // Otherwise the comment alone is written, and it says whether the item was reopened.
        if (type != ItemType::Triage && type != ItemType::Milestone && type != ItemType::Release &&
            c->closed_non_triage && status::status_group(s, c->item) == StatusGroup::Closed)
          if (auto to = reopen_status(type)) {
            ORV_TRY(status::set_status(s, c->item, *to));
            reopened = true;
          }
        ORV_TRY(comments::comment(s, c->item, author, sentry::came_back_comment(c->issue, reopened)));
        return {};
      });
      if (!done.ok()) {
        notes.push_back(done.error().message());
        continue;
      }
      ++back;
      // Set once the store step has succeeded, so a comment that failed to be written is tried
      // again at a later pass.
      memory[c->issue.id].came_back_at = clock->now_ms();
      remember();
    } else if (auto* r = std::get_if<Resolved>(&action)) {
      if (r->tell_sentry) {
        // The last argument is false to resolve and true to ignore, as in the branch below. The
        // memory is updated after Sentry accepts.
        if (auto told = client_.set_issue_status(org, r->issue, false); !told.ok()) {
          notes.push_back(told.error());
          continue;
        }
        ++resolved;
      }
      sentry::IssueMemory& m = memory[r->issue];
      m.resolved_for.insert(r->links.begin(), r->links.end());
      // resolved_at marks what Sentry was told, and later sightings are measured against it; links
      // recorded silently must not set it.
      if (r->tell_sentry) m.resolved_at = clock->now_ms();
      remember();
    } else if (auto* i = std::get_if<Ignored>(&action)) {
      if (auto told = client_.set_issue_status(org, i->issue, true); !told.ok()) {
        notes.push_back(told.error());
        continue;
      }
      ++ignored;
      memory[i->issue].ignored_at = clock->now_ms();
      remember();
    }
  }

  std::string text;
  auto part = [&](std::size_t n, const char* label) {
    if (n) text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + label;
  };
  part(created, "new candidate(s)");
  part(back, "came back");
  part(resolved, "resolved in the next release");
  part(ignored, "ignored");
  if (text.empty()) text = "nothing new";
  if (notes.empty()) return {text, true};
  std::string joined;
  for (const auto& n : notes) joined += (joined.empty() ? "" : "; ") + n;
  return {text + "; " + joined, false};
}

}  // namespace orvane::runner
