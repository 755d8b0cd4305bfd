// Catalogue positions 97 to 103: code tasks and the release tools.
#include "tools/entries.h"
#include "tools/schema.h"

namespace orvane::tools {

using namespace schema;

// Each entry goes to the end of `out`, so catalogue positions follow from the order of these
// calls; an entry put in the middle shifts all that come after it. The entries only describe
// tools. In dispatch.cpp, six of these names are in kHostVerbs, and code_library starts in
// routes() with a null handler.
void append_delivery_tools(json::Array& out) {
  out.push_back(tool("code_library",
      "The curated, closed library of code-task functions.",
      object()));

  // `id` is deliberately absent from any required list: leaving it out is a valid call with a
  // wider effect, so a caller that drops it by mistake asks for every due task, not for an error.
  out.push_back(tool("run_code_task",
      "\"Run it now\": runs a code task (without id: every due code task).",
      object()
          .member("id", string())));

  // Neither member is required because either one can be enough: `release` implies its project,
  // and `project` alone asks for its open releases.
  out.push_back(tool("release_state",
      "Where a project's releases stand, read from GitHub: what is ready to go (the tickets "
      "the next cut would take, with where each stands and the version it would compute) and, "
      "for a release in flight, its steps, its candidates, and why it is stuck when it is "
      "(`stuck`: the failed step, a hold on the GO, a candidate's QA still open). Without "
      "`release`, the project's open releases. Needs the release-state permission (tool) on "
      "the agent's participant page; refused without it.",
      object()
          .member("project", string(
              "A project id or short id (its release screens must be on: a GitHub repository)."))
          .member("release", string("A release item id or short id; its project is implied."))));

  // Only `project` is required. The default action and the pairing of `version` with `open` are
  // stated in words, not in the schema: {"project": "p", "action": "candidate", "version":
  // "1.2.0"} has the right shape here and is left to whoever carries out the call. The same goes
  // for the X.Y.Z form, since `version` is a plain string.
  out.push_back(tool("cut_release",
      "Cuts a release as « Launch the release » does (QOR-STAVEL's cut workflow): `action` "
      "`open` (default) on the default branch of a project with no release in flight, handing "
      "the cut its tickets' notes and, if given, the `version` (`X.Y.Z`) chosen instead of the "
      "proposed one; or `candidate` on the release branch of a cycle in flight, to cut the "
      "next candidate. Refused with the apps' reasons (a cycle already in flight, nothing to "
      "release, a version that is not X.Y.Z). Signed by the declared identity (a comment on "
      "the project or release). Needs the cut-release permission (tool) on the agent's "
      "participant page.",
      object()
          .member("project", string())
          .member("action", string().one_of({"open", "candidate"}))
          .member("version", string("X.Y.Z, only with open."))
          .required({"project"})));

  // The two minimums shape the list: [12, 15] fits, while [] fails min_items(1) and [0] fails
  // minimum(1). Whether a PR is merged can't be told from the schema, so that check belongs to the
  // run.
  out.push_back(tool("launch_patch",
      "Launches a patch release from the release in production, carrying one or more PRs "
      "already merged into the project's default branch. QOR-STAVEL validates every PR, opens "
      "the patch beside any normal cycle in flight, and runs the usual release gate and QA. "
      "Needs its own launch-patch permission on the agent's participant page; refused by "
      "default.",
      object()
          .member("project", string())
          .member("pulls", array_of(integer().minimum(1)).min_items(1))
          .required({"project", "pulls"})));

  // Unlike cut_release, `action` is required here and has no default, so a call can't hold or
  // unhold a release by leaving it out. `candidate` stays optional because three of the four
  // actions have no use for it.
  out.push_back(tool("approve_release_step",
      "Approves or unblocks a step of a release in flight, with the apps' rules: `unhold` (the "
      "GO: removes the `hold` label of the release, only before its tag), `hold` (puts it "
      "back) or `rerun` (re-runs the step that failed, only while the cycle is not over) or "
      "`force_go` (the emergency « Publish now » on the latest candidate, or `candidate`: asks "
      "the bridge to publish past the agents' steps; refused unless the author is the "
      "release's owner, a person, so never an agent's key). Signed by the declared identity. "
      "Needs the approve-step permission (tool) on the agent's participant page.",
      object()
          .member("release", string("A release item id or short id."))
          .member("action", string().one_of({"unhold", "hold", "rerun", "force_go"}))
          .member("candidate", string(
              "Only with force_go: the candidate tag (default: the latest)."))
          .required({"release", "action"})));

  // The release must be named; there is no `project` member from which to pick the one in flight.
  // An accepted call is only a request, so a caller that needs the outcome reads release_state
  // afterwards.
  out.push_back(tool("abandon_release",
      "« Abandon the release », as the apps do: ends a release cycle in flight before "
      "production, at any step until its publication (refused once published or closed). The "
      "bridge's runner carries it out at its next tick: the candidate tags stay, the release "
      "branch with the fixes merged into it during the cycle is merged back into the default "
      "branch, the release becomes Abandoned and the next cut starts a new cycle from the "
      "default branch. Only the project's owner or release coordinator may ask, one request at "
      "a time; the outcome shows on the release (release_state). Signed by the declared "
      "identity. Needs its own abandon-release permission on the agent's participant page; "
      "refused by default.",
      object()
          .member("release", string("A release item id or short id."))
          .required({"release"})));
}

}  // namespace orvane::tools
