// The process page of this package version, written unchanged into every
// repository as .qor-stavel/process.md.
#include "setup/setup_plan.h"

namespace qor_stavel {

std::string_view process_page() {
  // The view's length is computed at compile time and covers the literal from the "#" of the title
  // to the line break after the last bullet. Each byte in between is part of the delivered file,
  // so rewrapping a paragraph or trimming a space changes the page as much as a new sentence does.
  // The raw string lets the Markdown keep its quotes, backquotes and parentheses unescaped; only a
  // closing parenthesis followed by PAGE and a quote ends it.
  static constexpr std::string_view page = R"PAGE(# How to work in a project that runs QOR-STAVEL

This page is the procedure that every agent follows in this project: how a ticket is refined and implemented, how a pull request is titled, reviewed and merged, how the ticket moves, who closes it and when, and what you never do by hand.

It is delivered into the repository at `.qor-stavel/process.md`, at the version that the project's workflows pin. Read it there and never edit it: a method check refuses every PR whose copy differs from the pinned version's. The project's own instructions are in `AGENTS.md`, around this page. When they contradict this page, this page wins.

## One procedure: read the configuration first

There is one procedure. `.qor-stavel/config.toml` only says which of its optional steps this project has:

| Step | Present when | Absent when |
|---|---|---|
| PR review | `[review]` has `[[review.angles]]` tables | `angles = []` under `[review]`: a PR merges on its CI |
| Release QA | `[release]` has `[[release.angles]]` tables | `angles = []` under `[release]`: a release's GO rests on its CI |
| The release cycle | always | never |

Some keys change a detail and never the procedure: `tracker.no_deploy_label` (a ticket with nothing to deploy is Done at its merge), `review.require_up_to_date` (a PR must be up to date with its base before it merges), `release.auto_candidate` (the bridge cuts the next candidate). Who is assigned what may live on the bridge's host, not in the file; the tracker tells you what is yours.

## The ticket's statuses, and who moves them

The bridge is a deterministic program that reads GitHub and moves the tickets. You move a ticket once: to In Progress, as you start.

| Status | Who | When |
|---|---|---|
| Backlog | A person | a new ticket worth keeping; refinement marks it refined and leaves it there |
| Ready | A person | when agents may take it; implementers take work from Ready only |
| In Progress | the implementer | as it starts; the bridge moves it back when changes are requested on its PR, or when a merged PR leaves boxes open |
| In Review | The bridge | when its PR is opened (not a draft) |
| To Deploy | The bridge | at the merge, once every box is ticked and no other PR of the ticket is open, or at the next tick when the last box is ticked after the merge |
| Done | The bridge | at the closure of the release that ships it; a ticket with the no-deploy label is Done at its merge |
| Post Deploy | The bridge | at the closure, when only the boxes under `## Post deploy` remain; the ticket itself is the validation, with no sub-task |

The bridge closes every ticket. You never close a ticket, never move it to In Review, To Deploy or Done, and never move a ticket to Ready.

## Refine a ticket

Input: a ticket in Backlog. Output: the same ticket, still in Backlog, with a complete contract and marked refined, or the owner's questions asked on it.

1. Identify the one outcome the ticket asks for.
2. Write the **Goal**: one paragraph, not a task list.
3. Write the **Non-goals** (recommended).
4. Write the **Acceptance criteria** as checkboxes, each verifiable before the merge. Add a box under `## Post deploy` only for what cannot be checked before the merge: not for a look check, a small fix or a repeat per surface.
5. Write the **Business rules** section (`## Business rules`): each new global invariant is a bullet that becomes a file of `.qor-stavel/business-rules/` with a test; write "None." when there is no new rule.
6. Write the **Release note** snippet (`## Release note`, recommended).
7. Run `qor-stavel ticket check <item>` (a goal, at least one acceptance box, a business-rules section) and fix what it reports.
8. When a decision belongs to the owner, ask it (see "Ask the owner") and stop. Otherwise mark the ticket refined: in Linear with the `Refined` label; in Orvane there is nothing to write, since its `refined` field is computed from the description: a goal, at least one acceptance box, a `## Business rules` section with text ("None." when there is no new rule) and a release note.

## Ask the owner

A question only the owner can answer goes through the tracker's decision feature.

- In Orvane: one decision request per question (`request_decision`, with the item and the question, its options and your recommendation). While a request is open the item waits in the owner's Decisions queue and is in no one's `whats_next`; the ticket stays assigned to its implementer; no escalation label.
- In Linear, which has no decision requests: a comment that lists the questions, the ticket assigned to the owner (`owner.tracker_user`) with the escalation label (`release.escalation_label`, default `blocked-by-human`).

An action you cannot take yourself (a console, a secret, an account) is not a decision: write a comment and assign the ticket to the person who can act.

## Implement a ticket

Input: a Ready ticket with a contract. Output: a pull request linked to the ticket, its boxes ticked as they are met.

1. Read the contract. The contracts of items marked as duplicates of the ticket, closed ones included, are part of it.
2. Move the ticket to In Progress yourself; a branch or a draft PR leaves it where it is.
3. Branch from the base that the ticket targets (the default branch, or the release branch for a fix during a release cycle), named `<type>/<ticket-id>-<description>`, all in lower case, `<type>` being the Conventional Commit type of the PR's title (example `fix/abc-123-login-timeout`). The PR guards warn on another name. Never stack a branch on another PR's branch.
4. Make small commits with Conventional Commit messages. Keep a branch without a PR, or a draft PR, until the work is finished. Merge the base into the branch only to resolve a conflict, when the bridge hands the PR back for it, or after the design step. No changelog and no progress file (`PROGRESS.md` or the like) in a PR.
5. A business rule gets a file in `.qor-stavel/business-rules/` and a test in the same branch. The file's name is a random four-character id of capital letters and the digits 2 to 9, with at least one of each, followed by a short lower-case slug (example `K7QF-green-prs-first.md`). References use the id alone; ids are never sequential and no index is committed. The bridge does not merge a PR whose ticket states a new rule without a rule file.
6. A ticket labelled `angle/design` stops at the first draft and follows "The design step".
7. Never add a key to `.qor-stavel/config.toml` that the installed bridge does not know: it refuses the whole file and stops serving the repository.
8. Tick each box as soon as it is met, by changing `[ ]` to `[x]` and nothing else; tick a moot box with a comment; move a box under `## Post deploy` that can be checked before the merge out of that section. Never remove or rewrite the bridge's marker lines (`<!-- qor-stavel:… -->`, or `qor-stavel:…` as inline code).
9. Every box outside `## Post deploy` ticked is the signal that the PR is ready; otherwise the bridge lists the missing lines, returns the PR to draft and the ticket to In Progress. Before opening, run `qor-stavel ticket check <item>`: the bridge holds a PR whose ticket's contract is incomplete.
10. Open the PR. Its title is a Conventional Commit with the ticket id at the end, such as `fix(scope): summary (ABC-123)`; the PR-title check refuses any other form. The ticket id in the branch or at the end of the title links the PR to its ticket, compared without regard to case; the tracker's own link works too: in Orvane, the item's address `orvane://item/<id>` in the body (`tracker.link_fallback = "body-url"`). Opening the PR puts the ticket In Review.

Then the PR runs its course:

- CI: the bridge merges all green PRs first, then refreshes a red PR from its base only when that base is missing from the failing head; a still-red head goes back to draft with the failing checks; a conflict goes back to draft with the conflicting files.
- With PR review, the review starts once CI is green: angle reviewers post findings, a coordinator answers them, applies the retained fixes and approves; changes requested send the ticket back.
- The bridge merges the PR (squash unless the configuration says otherwise) once CI is green, the review approved when there is one, and the branch up to date when the project requires it.
- One ticket ships in one PR. A split uses sibling tickets linked through `blocked by`, each PR deployable on its own.

## The design step

Input: an In Progress ticket labelled `angle/design`.

1. Build the back end and a first draft of the interface on a branch with no PR.
2. Create a design task, child of the ticket, assigned to the owner, titled `Design: <ticket title>`.
3. Mark the ticket blocked by it (in Orvane `add_relation` with `blocked_by`). The ticket stays In Progress.
4. When the person closes the task, resume: merge the base and open the PR, where the `design` angle is reviewed like any angle.

## Validate a ticket in Post Deploy

Verify each `## Post deploy` box in production and check it with the proof in a comment.

Then assign the same ticket to the owner with the remaining boxes. The bridge moves the ticket to Done at the tick that finds every such box checked.

## Review, consolidate, release QA

These jobs come as items that the bridge creates (an angle sub-item of a PR or of a candidate, a consolidation item), each carrying its whole protocol under its `## Protocol` section: follow it.

An item with its own PR (a release angle's report, a candidate's verdict) is a ticket, moved to In Review once its PR is open. An item without one (a PR review from an angle, a PR's consolidation) is a task that its reviewer closes once the review is submitted.

## The release cycle

1. **Cut**: a person dispatches the cut workflow on the default branch: release branch, version, CHANGELOG, first candidate tag. The bridge opens the release issue, assigned to the owner.
2. **Release CI**: the candidate's tag runs the release suites. When they are red, the bridge opens an urgent gate-fix ticket in Ready, based on the release branch.
3. **QA**, when present: angles review the candidate, each on its own angle branch with a report that the bridge merges with no approval. The coordinator judges each finding in a committed verdict, `go` or `hold`; an accepted blocking finding becomes an urgent fix ticket on the release branch.
4. **GO**: computed by the bridge from the facts, never declared: the latest candidate's CI green, every QA angle report merged, the coordinator's verdict `go`, no blocking finding open. The bridge then commits the approved release note on the release branch in one commit, tags that commit and publishes the release.
5. **Publication**: the project's publish workflow deploys and merges the release branch back.
6. **Closure**: every box ticked: Done; only `## Post deploy` boxes left: Post Deploy; anything else open: back to In Progress.

Each fix merged to the release branch makes the next candidate, cut by the coordinator, a person, or the bridge with `release.auto_candidate = true`.

## Drafts are out of the flow

The bridge ignores a draft PR entirely, and no CI runs on it.

When a ready PR's head has nothing running on it for a while, the bridge returns it to draft and marks it ready once for that head, with a comment; if nothing runs after that, it says so on the PR.

## What you never do by hand

In any project, never:

- edit `.qor-stavel/process.md`;
- stack a branch on another PR's branch, or open a PR before the work is ready;
- remove or rewrite a marker line;
- write a review's findings in the tracker instead of on the PR, unless the item's protocol says so.

And never, without the owner's explicit go for that one step:

- merge a PR, or push to the default branch or a release branch;
- move a ticket to Ready, In Review, To Deploy, Post Deploy or Done, or close it;
- move the status of an item that the bridge created, but for the one move its protocol asks;
- cut a release or a candidate (but for the one a consolidation protocol asks), tag or publish a release, or declare the GO.
)PAGE";
  // The view is returned by value and points at a string literal, so it stays valid for the whole
  // run and the caller has nothing to free. setup_plan copies it into a string of its own for the
  // plan. It does so in the same run that pins the workflow callers with ref(), so the page and
  // the pins come from one build: a set-up by version 1.2.0 would deliver that build's page beside
  // callers pinned at v1.2.0.
  return page;
}

}  // namespace qor_stavel
