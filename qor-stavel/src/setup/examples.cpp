// The six workflow callers as the method publishes them under
// docs/setup/examples/: a person copies one by hand and edits it, the set-up
// makes each from its example with a fixed list of edits.
#include "setup/setup_plan.h"

namespace qor_stavel {

// The texts are more than documentation: caller_text in setup_plan.cpp edits them by searching for
// exact strings, spaces and line ends included, and a search that finds nothing fails the whole
// set-up. So a changed indent, job comment or placeholder here needs the matching change there.
// The layout counts too: the name line, a blank line, an optional comment block closed by a blank
// line, then the workflow. For pr.yml the code keeps "name: pr", drops the block that tells a
// person what to replace, and goes on from "on:".
const std::vector<WorkflowExample>& workflow_examples() {
  // Built once, on the first call, and then shared; C++ guarantees that a local static is
  // initialised once even when threads race to it. Each raw string starts right after its opening
  // parenthesis, so the name is the first line with no blank line before it, and ends with a line
  // break. That last break is needed: in release-gate-auto-rerun.yml the "uses" line is the last
  // one, and the edit that pins it looks for ".yml@v1" followed by a line break. Quotes,
  // backslashes and parentheses stand unescaped, since a text ends only at its EX delimiter.
  static const std::vector<WorkflowExample> examples = {
      {"pr.yml", R"EX(name: pr

# The checks of a pull request. Copy it to .github/workflows/pr.yml, put the
# method's repository in place of <owner>, your own lint and test commands in
# place of make lint and make test.

on:
  pull_request:
    types: [opened, synchronize, reopened, ready_for_review]
    branches: [main, 'release/**']

concurrency:
  group: pr-${{ github.ref }}-${{ github.event.pull_request.draft }}
  cancel-in-progress: true

permissions:
  contents: read

jobs:
  guards:
    name: title
    if: github.event.pull_request.draft == false
    permissions:
      contents: read
    uses: <owner>/qor-stavel/.github/workflows/stavel-pr-checks.yml@v1
    with:
      title: ${{ github.event.pull_request.title }}
      base-sha: ${{ github.event.pull_request.base.sha }}
      head-sha: ${{ github.event.pull_request.head.sha }}
      head-ref: ${{ github.event.pull_request.head.ref }}
      base-ref: ${{ github.event.pull_request.base.ref }}
      head-repo: ${{ github.event.pull_request.head.repo.full_name }}
      # It also refuses a PR whose .qor-stavel/process.md is not the page
      # of the version named after the @ above (docs/setup/repository.md,
      # "The process page").
      # The same list as the gate's (release-gate.yml): a guard that runs on
      # PRs also runs on the candidate, or carries a written exception (REQ-CI-033).
      guard-commands: '[{"name": "lint", "run": "make lint"}]'

  # The project's own suite: skipped on a prose-only PR (guards reports no
  # code), and on drafts as every job.
  test:
    needs: guards
    if: github.event.pull_request.draft == false && needs.guards.outputs.code == 'true'
    runs-on: ubuntu-latest
    timeout-minutes: 30
    permissions:
      contents: read
    steps:
      - uses: actions/checkout@3d3c42e5aac5ba805825da76410c181273ba90b1 # v7.0.1
        with:
          ref: ${{ github.event.pull_request.head.sha }}
          persist-credentials: false
      - name: Test
        run: make test

  # always(): it runs whatever its needs gave, but never on a draft.
  required-check:
    if: always() && github.event.pull_request.draft == false
    needs: [guards, test]
    runs-on: ubuntu-latest
    timeout-minutes: 5
    permissions: {}
    steps:
      - uses: <owner>/qor-stavel/actions/required-check@v1
        with:
          needs: ${{ toJSON(needs) }}
          may-skip: test
)EX"},
      {"pr-edit.yml", R"EX(name: pr-edit

# The title check on the events that keep a pull request's head. Copy it to
# .github/workflows/pr-edit.yml with the method's repository in place of
# <owner>.

on:
  pull_request:
    types: [edited, reopened, ready_for_review]
    branches: [main, 'release/**']

concurrency:
  group: pr-edit-${{ github.ref }}
  cancel-in-progress: true

permissions:
  contents: read

jobs:
  title:
    name: title
    if: github.event.pull_request.draft == false
    permissions:
      actions: read
      pull-requests: read
    uses: <owner>/qor-stavel/.github/workflows/stavel-pr-edit.yml@v1
    with:
      title: ${{ github.event.pull_request.title }}
      head-ref: ${{ github.event.pull_request.head.ref }}
      base-ref: ${{ github.event.pull_request.base.ref }}
      head-sha: ${{ github.event.pull_request.head.sha }}
)EX"},
      {"release-cut.yml", R"EX(name: release-cut

# The cut of a release, dispatched by the bridge. Copy it to
# .github/workflows/release-cut.yml; put your product's name in place of acme
# in the tags, and a pinned version in place of latest.

on:
  workflow_dispatch:
    inputs:
      action:
        description: '`open` a cycle from the default branch, or cut the next `candidate` on the release branch.'
        type: choice
        options: [open, candidate, patch]
        default: open
        required: true
      class:
        description: '`routine` or `sensible`; empty computes it from the paths of the review angles.'
        type: choice
        options: ['', routine, sensible]
        default: ''
      routine_because:
        description: Why `routine` holds on a delta that touches a reviewed path (recorded in the tag).
        type: string
        default: ''
      main_merge_because:
        description: Why a candidate is cut over commits the default branch handed the cycle (recorded in the tag).
        type: string
        default: ''
      version:
        description: '`open`: the version `X.Y.Z` to force; empty computes it from the commits since the last release. `patch`: the patch version.'
        type: string
        default: ''
      pulls:
        description: '`patch` only: the PRs merged into the default branch it carries, `n[,n...]`.'
        type: string
        default: ''
      carry:
        description: '`patch` only: the App''s own commits of the default branch it carries after the PRs (such as a release-notes file), full SHAs `sha[,sha...]`; empty carries none.'
        type: string
        default: ''
      dry_run:
        description: Print the plan; create, commit, tag and push nothing.
        type: boolean
        default: false

concurrency:
  group: release-cut
  cancel-in-progress: false

permissions:
  contents: read

jobs:
  release:
    permissions:
      contents: read
    uses: <owner>/qor-stavel/.github/workflows/stavel-release-cut.yml@v1
    with:
      action: ${{ inputs.action }}
      class: ${{ inputs.class }}
      routine-because: ${{ inputs.routine_because }}
      main-merge-because: ${{ inputs.main_merge_because }}
      version: ${{ inputs.version }}
      pulls: ${{ inputs.pulls }}
      carry: ${{ inputs.carry }}
      dry-run: ${{ inputs.dry_run == true }}
      candidate-tag: acme-v{version}-rc.{rc}
      release-tag: acme-v{version}
      qor-stavel-repository: <owner>/qor-stavel
      qor-stavel-version: latest
      # The summary names the gate `[release] gate_workflow` of this file
      # sets: no `gate-workflow` to repeat (`doctor` flags one that differs).
      config-file: .qor-stavel/config.toml
    secrets:
      QOR_STAVEL_APP_ID: ${{ secrets.QOR_STAVEL_APP_ID }}
      QOR_STAVEL_APP_PRIVATE_KEY: ${{ secrets.QOR_STAVEL_APP_PRIVATE_KEY }}
)EX"},
      {"release-gate.yml", R"EX(name: release-gate

# The gate of a release candidate, run on the push of its tag. Copy it to
# .github/workflows/release-gate.yml; put your product's name in place of
# acme, your build in the preflight job and your suites in `suites`.

on:
  push:
    tags: ['acme-v*-rc.*']
  workflow_dispatch:
    inputs:
      release_class:
        description: Diagnostics only; empty reads the class from the tag.
        type: choice
        options: ['', routine, sensible]
        default: ''

concurrency:
  group: release-gate
  cancel-in-progress: false

permissions:
  contents: read

jobs:
  # The project's own build on the exact commit; the gate runs no suite
  # unless it succeeded.
  preflight:
    runs-on: ubuntu-latest
    timeout-minutes: 30
    permissions:
      contents: read
    steps:
      - uses: actions/checkout@3d3c42e5aac5ba805825da76410c181273ba90b1 # v7.0.1
        with:
          ref: ${{ github.sha }}
          persist-credentials: false
      - name: Build
        run: make build

  gate:
    needs: preflight
    if: always()
    permissions:
      contents: read
      statuses: write
    uses: <owner>/qor-stavel/.github/workflows/stavel-release-gate.yml@v1
    with:
      candidate-tag: acme-v{version}-rc.{rc}
      release-tag: acme-v{version}
      upstream-result: ${{ needs.preflight.result }}
      dispatch-class: ${{ inputs.release_class }}
      suites: >-
        [{"id": "tests", "run": "make test 2>&1 | tee \"$EVIDENCE_DIR/tests.log\"",
          "expect-nonempty": "tests.log"}]
      # The same list as pr.yml's guards.
      guard-commands: '[{"name": "lint", "run": "make lint"}]'
)EX"},
      {"release-gate-auto-rerun.yml", R"EX(name: release-gate-auto-rerun

# Reruns a red gate once when its suites never reported or every failure is a
# known flake. Copy it to .github/workflows/release-gate-auto-rerun.yml with
# the method's repository in place of <owner>.

on:
  workflow_run:
    workflows: [release-gate]
    types: [completed]

permissions:
  contents: read

jobs:
  rerun:
    permissions:
      contents: read
      actions: write
    uses: <owner>/qor-stavel/.github/workflows/stavel-release-gate-auto-rerun.yml@v1
)EX"},
      {"release-publish.yml", R"EX(name: release-publish

# The publication of a release on its GO. Copy it to
# .github/workflows/release-publish.yml; put your product's name in place of
# acme, your QA angles, your App's slug and your own publish and deploy steps.

on:
  release:
    types: [published]
  workflow_dispatch:
    inputs:
      release-tag:
        description: The published release tag to resume; empty on a replay.
        type: string
        default: ''
      resume-from:
        description: The RC tag to redeploy (a resume); empty otherwise.
        type: string
        default: ''
      replay:
        description: Merge the release branch back only; dispatch on that branch.
        type: boolean
        default: false

concurrency:
  group: release-publish
  cancel-in-progress: false

permissions:
  contents: read

jobs:
  verify:
    if: ${{ !(github.event_name == 'workflow_dispatch' && inputs.replay) }}
    permissions:
      contents: read
      actions: read
    uses: <owner>/qor-stavel/.github/workflows/stavel-release-publish.yml@v1
    with:
      stage: verify
      release-tag: ${{ github.event.release.tag_name || inputs.release-tag }}
      resume-from: ${{ inputs.resume-from }}
      candidate-tag: acme-v{version}-rc.{rc}
      release-tag-pattern: acme-v{version}
      # As `[release] record` and the keys of `[[release.angles]]`: the latest
      # candidate's own QA reports may land after it. `[]` with no QA angle.
      qa-record: .qor-stavel/qa/{candidate}/
      qa-angles: '["security", "product"]'
      # The slug of the bridge's App. The release must have been published by
      # this App or by a person; any other bot is no GO.
      go-publisher-login: example-app
      # The gate is `[release] gate_workflow`, read from `config-file`
      # (default `.qor-stavel/config.toml`) at the release's commit: no
      # `gate-workflow` to repeat (`doctor` flags one that differs).

  # The project's own job: publish and deploy the verified commit.
  publish:
    needs: verify
    runs-on: ubuntu-latest
    timeout-minutes: 30
    environment: production
    permissions:
      contents: read
    steps:
      - uses: actions/checkout@3d3c42e5aac5ba805825da76410c181273ba90b1 # v7.0.1
        with:
          ref: ${{ needs.verify.outputs.deploy-sha }}
          persist-credentials: false
      - name: Publish
        run: make publish
      - name: Deploy
        run: make deploy

  # Always called: its `closing-guard` turns a close that did not run after a
  # publication into a red run. Its merge back shows as
  # `close / merge back into main branch`
  # (`close / merge-back` on the preceding version and `close / close` on a
  # tag up to 1.9.1; the bridge reads all three).
  close:
    needs: [verify, publish]
    if: ${{ always() }}
    permissions:
      contents: read
      actions: read
    uses: <owner>/qor-stavel/.github/workflows/stavel-release-publish.yml@v1
    with:
      stage: close
      release-tag: ${{ github.event.release.tag_name || inputs.release-tag }}
      resume-from: ${{ inputs.resume-from }}
      replay: ${{ inputs.replay || false }}
      publish-result: ${{ needs.publish.result }}
    secrets:
      QOR_STAVEL_APP_ID: ${{ secrets.QOR_STAVEL_APP_ID }}
      QOR_STAVEL_APP_PRIVATE_KEY: ${{ secrets.QOR_STAVEL_APP_PRIVATE_KEY }}
)EX"},
  };
  // A reference to the one list, valid until the program's statics are destroyed, and const, so
  // the edits are made on a string that caller_text builds for itself. The order of the entries is
  // the order in which setup_plan adds the workflow files to its plan. The file name of an entry
  // does two jobs there: it is the last part of the path under .github/workflows/ and it selects
  // the edits, so renaming an entry here without the branch in caller_text would leave it with the
  // two common edits alone.
  return examples;
}

}  // namespace qor_stavel
