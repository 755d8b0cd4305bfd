/*
 * Answers the release tools that agents call: reading a release's state, cutting, patching,
 * approving a step and abandoning. call_release_tool picks the function by name and hands it a
 * Context with the store access, the caller and the arguments. References are resolved in short
 * store accesses and GitHub is read between them, through a reader that drive feeds answer by
 * answer. Cuts, patches and reruns go to GitHub through request_and_comment, while holds, forced
 * GOs and abandons are recorded in the store. Each refusal is a text that ends up in the tool's
 * answer.
 */
#include "delivery/release_tools.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

#include "base/text.h"
#include "common/http.h"
#include "github_app/client.h"
#include "integrations/github_app_tokens.h"
#include "model/release_cut.h"
#include "model/release_fetch.h"
#include "store/caller_binding.h"
#include "store/delivery/bridge_reads.h"
#include "store/items/comments.h"
#include "store/releases/next_release.h"
#include "store/releases/next_release_fetch.h"
#include "store/releases/release_requests.h"
#include "store/releases/release_view_build.h"
#include "tools/dispatch.h"

namespace orvane::runner {
namespace {

// A reading that still asks after this many requests did not finish.
constexpr std::size_t kMaxRequests = 40;

// The names have to match those compared in call_release_tool; the second text completes the
// sentence built by release_permission_refusal.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kPermissions = {{
    {"release_state", "see a release's state"},
    {"cut_release", "cut a release"},
    {"launch_patch", "launch a patch"},
    {"approve_release_step", "approve or unblock a release step"},
    {"abandon_release", "abandon a release"},
}};

constexpr std::string_view kCutNote =
    "GitHub accepted the cut; the release appears when its branch exists (release_state).";
constexpr std::string_view kAbandonNote =
    "The bridge's runner abandons the cycle at its next tick: the candidate tags stay, the release branch is merged "
    "back into the default branch, the release becomes Abandoned. Its outcome shows on the release (release_state).";
constexpr std::string_view kForcedGoNote =
    "The bridge computes the forced GO at its next tick and publishes; the gate, the signature and the release note "
    "still have to hold.";

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TextResult<std::string> api_base() {
  return qor_stavel::github_origin(github_app_env_lookup, "ORVANE_GITHUB_API_URL", "https://api.github.com");
}

TextResult<std::string> token_of(const std::string& repo) {
  ORV_ASSIGN(cloud::Tokens tokens, github_installation_token(repo));
  return std::move(tokens.access);
}

// One GitHub exchange; a 401 drops the repository's token so that the next
// call asks for a new one.
TextResult<HttpResponse> send(const std::string& repo, const HttpRequest& request) {
  ORV_ASSIGN(HttpResponse answer, http_send(request));
  // The 401 itself is returned as an ordinary answer, so the reader or parse_cut still turns it
  // into the error the user sees. The request is not repeated here.
  if (answer.status == 401) cached_token_remove(repo);
  return answer;
}

// Drives a reader through at most kMaxRequests requests; whether it still
// had one to ask.
template <class Reader>
TextResult<bool> drive(Reader& reader, const std::string& repo, const std::string& token) {
  for (std::size_t i = 0; i < kMaxRequests; ++i) {
    auto request = reader.next_request(token);
    // No further request means that the reader has what it needs; false tells the caller that the
    // reading is complete.
    if (!request) return false;
    ORV_ASSIGN(const HttpResponse answer, send(repo, *request));
    auto fed = reader.feed(answer);
    if (!fed.ok()) return failure(fed.error().message());
  }
  // After the fortieth answer the reader is asked once more, but nothing is sent: a request here
  // means that the limit cut the reading short.
  return reader.next_request(token).has_value();
}

TextResult<ReleaseState> read_release_state(const std::string& repo, const std::string& version) {
  ORV_ASSIGN(const std::string token, token_of(repo));
  ORV_ASSIGN(const std::string base, api_base());
  ReleaseStateFetch reader(repo, version, now_ms(), base);
  ORV_ASSIGN(const bool more, drive(reader, repo, token));
  auto state = reader.result();
  // A result can exist while requests remain. It is refused then, because the tools would
  // otherwise decide on a partly read release.
  if (more || !state) return failure(repo + " " + version + ": the reading did not finish");
  return std::move(*state);
}

TextResult<ReleaseSource> read_next_release(const std::string& repo) {
  ORV_ASSIGN(const std::string token, token_of(repo));
  ORV_ASSIGN(const std::string base, api_base());
  release::NextReleaseFetch reader(repo, now_ms(), base);
  ORV_ASSIGN(const bool more, drive(reader, repo, token));
  auto source = reader.result();
  // The same rule as for a single release: no version or ticket list is computed from a reading
  // that was cut short.
  if (more || !source) return failure(repo + ": the reading did not finish");
  return std::move(*source);
}

// The store step of a tool: runs it inside the host's store access.
template <class F>
auto in_store(const WithStore& with, F&& f) {
  // The callback hands nothing back, so the result leaves through `out`; the optional also spares
  // the result type a default constructor. `with` has to have run the callback by the time it
  // returns, as the value is taken right after.
  std::optional<decltype(f(std::declval<Store&>()))> out;
  with([&](Store& s) { out.emplace(f(s)); });
  return std::move(*out);
}

struct ProjectTarget {
  std::string id;
  std::string repo;
};

// A release in flight, ready to be read on GitHub: the repository comes from its project and the
// version from the project's list of open releases.
struct ReleaseTarget {
  std::string id;
  std::string project;
  std::string repo;
  std::string version;
};

TextResult<ProjectTarget> resolve_project(const Store& store, const std::string& ref) {
  auto id = tools::resolve_id(store, ref);
  if (!id.ok()) return failure(id.error().message);
  // Deleted items are fetched too, so that a reference to one is answered with "is not a project"
  // instead of "no project".
  auto item = store.get_item_even_deleted(*id);
  if (!item.ok()) return failure("no project " + ref);
  if (item->deleted || item->type != ItemType::Project) return failure(ref + " is not a project");
  if (!item->github_repo || is_blank(*item->github_repo))
    return failure("the project " + ref + " has no GitHub repository: its release screens are off");
  return ProjectTarget{item->id, *item->github_repo};
}

TextResult<ReleaseTarget> resolve_release(const Store& store, const std::string& ref) {
  auto id = tools::resolve_id(store, ref);
  if (!id.ok()) return failure(id.error().message);
  auto item = store.get_item_even_deleted(*id);
  if (!item.ok()) return failure("no release " + ref);
  if (item->deleted || item->type != ItemType::Release) return failure(ref + " is not a release");
  // Takes the first of the item's projects that has a repository and lists the release as open. A
  // project that does not resolve is skipped, since another may still fit; a closed release is in
  // no such list and falls through to the refusal.
  for (const std::string& p : item->projects) {
    auto project = resolve_project(store, p);
    if (!project.ok()) continue;
    for (auto& [release, version] : bridge_reads::open_releases_of(store, project->id))
      if (release == item->id) return ReleaseTarget{item->id, project->id, project->repo, version};
  }
  return failure(ref + " is closed, or no project of it has a GitHub repository: only a release in flight is acted on");
}

// The tickets of the next release with their readiness. A ticket counts as ready when no point is
// open: `open` of 2 gives false, 0 gives true.
json::Value readiness_json(const Store& store, const NextRelease& next) {
  json::Value out = json::Value::array();
  for (const ReleaseTicket& t : next.tickets) {
    // Dependabot tickets are left out of the list; next_json reports the dependabot commits as a
    // number.
    if (t.dependabot) continue;
    // A ticket whose item cannot be read stays in the list with an empty title.
    auto item = store.get_item(t.id);
    out.push_back({{"ticket", t.id},
                   {"title", item.ok() ? item->title : std::string()},
                   {"ready", t.readiness.open == 0},
                   {"readiness", t.readiness.to_json()},
                   {"prs", t.prs}});
  }
  return out;
}

json::Value next_json(const Store& store, const NextRelease& next) {
  // A version or branch that is not known is written as null, so the keys are present in each
  // answer.
  auto text_or_null = [](const std::optional<std::string>& t) { return t ? json::Value(*t) : json::Value(nullptr); };
  return json::Value{{"version", text_or_null(next.version)},
                     {"release_branch", text_or_null(next.release_branch)},
                     {"tickets", readiness_json(store, next)},
                     {"unlinked_commits", next.unlinked.size()},
                     {"dependabot_commits", next.dependabot.size()},
                     {"note_warnings", next.to_json()["note_warnings"]},
                     {"truncated", next.truncated}};
}

// Why a release waits on someone.
json::Value stuck_json(const ReleaseView& view) {
  // Gathers the reasons as sentences that name the tool action to use where there is one. Several
  // can apply at once, and an empty array means that nothing was found to wait on. A closed or
  // abandoned release has none.
  json::Value out = json::Value::array();
  if (view.phase == "closed" || view.phase == "abandoned") return out;
  if (view.failed) {
    // With failed jobs and a run address the line reads "the step « build » failed (lint, test):
    // approve_release_step with rerun, log …"; either part is left out when it is not known.
    std::string line = "the step « " + view.failed->key + " » failed";
    if (!view.failed->failed_jobs.empty()) {
      std::string jobs;
      for (const std::string& j : view.failed->failed_jobs) jobs += (jobs.empty() ? "" : ", ") + j;
      line += " (" + jobs + ")";
    }
    line += ": approve_release_step with rerun";
    if (view.failed->run_url) line += ", log " + *view.failed->run_url;
    out.push_back(std::move(line));
  }
  // Once the tag exists a hold has no effect any more, and approve_release_step refuses to change
  // it, so it is not reported.
  if (view.held && !view.release_tag)
    out.push_back("the GO is held (the hold label is on the release): approve_release_step with unhold");
  for (const CandidateView& c : view.candidates) {
    // Two of five checks done gives "QA 2/5 done". A candidate without checks has 0 of 0 and adds
    // no line.
    if (c.qa_done < c.qa_total)
      out.push_back("candidate " + c.tag + ": QA " + std::to_string(c.qa_done) + "/" + std::to_string(c.qa_total) +
                    " done");
    // Compared as optionals, so a candidate whose gate has no result yet matches neither text.
    if (c.gate == std::optional<std::string>("failure") || c.gate == std::optional<std::string>("cancelled"))
      out.push_back("candidate " + c.tag + ": its gate failed");
  }
  return out;
}

// The state and view of one release in flight.
TextResult<ReleaseView> release_view_of(const WithStore& with, const std::string& release, const std::string& repo,
                                  const std::string& version) {
  // GitHub is read first, outside the store; the store is entered only to compute the view from
  // the finished state.
  ORV_ASSIGN(const ReleaseState state, read_release_state(repo, version));
  return in_store(with, [&](Store& s) -> TextResult<ReleaseView> {
    auto view = release_views::release_view(s, release, state);
    if (!view.ok()) return failure(view.error().message());
    return std::move(view).value();
  });
}

// What one tool call works with. Three members are references, so a Context must not outlive the
// call_release_tool call that made it.
struct Context {
  const WithStore& with;
  const Caller& host;
  const json::Value& args;
  std::string participant;

  std::optional<std::string> text(std::string_view key) const { return release_tool_text_arg(args, key); }
  // Runs f as the acting participant.
  template <class F>
  auto as_participant(Store& s, F&& f) const {
    // Binds the host's caller to the participant for the length of `f`, so that what `f` writes
    // carries that participant as its author.
    return s.as(host.as_author(participant), std::forward<F>(f));
  }
};

// Reports either one release or all open releases of a project. When both arguments are given the
// release decides, and the project is taken from it.
TextResult<json::Value> release_state(const Context& c) {
  const auto release = c.text("release");
  const auto project = c.text("project");
  if (!release && !project) return failure(std::string("give a project or a release"));
  struct Target {
    std::string project, repo;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  ORV_ASSIGN(const Target target, in_store(c.with, [&](Store& s) -> TextResult<Target> {
    Target t;
    // Stays empty for a project; for a release it narrows the project's open releases to that one.
    std::optional<std::string> only;
    if (release) {
      ORV_ASSIGN(const ReleaseTarget r, resolve_release(s, *release));
      t.project = r.project;
      t.repo = r.repo;
      only = r.id;
    } else {
      ORV_ASSIGN(const ProjectTarget p, resolve_project(s, *project));
      t.project = p.id;
      t.repo = p.repo;
    }
    for (auto& e : bridge_reads::open_releases_of(s, t.project))
      if (!only || e.first == *only) t.entries.push_back(std::move(e));
    return t;
  }));
  json::Value releases = json::Value::array();
  for (const auto& [id, version] : target.entries) {
    // One release that cannot be read fails the whole answer, so the caller does not mistake a
    // shorter list for a complete one.
    ORV_ASSIGN(const ReleaseView view, release_view_of(c.with, id, target.repo, version));
    releases.push_back({{"release", id},
                        {"version", version},
                        {"phase", view.phase},
                        {"status", view.status},
                        {"held", view.held},
                        {"stuck", stuck_json(view)},
                        {"view", view.to_json()}});
  }
  json::Value out{{"project", target.project}, {"repo", target.repo}, {"releases", std::move(releases)}};
  // What the next release would hold is a second reading of GitHub, made only when the question
  // was about the project.
  if (!release) {
    ORV_ASSIGN(const ReleaseSource source, read_next_release(target.repo));
    out["next"] = in_store(c.with, [&](Store& s) { return next_json(s, next_release::next_release(s, source)); });
  }
  return out;
}

// The dispatch or re-run, then its comment; a comment that fails after
// GitHub took the request is a warning on the answer, not an error.
TextResult<std::optional<std::string>> request_and_comment(const Context& c, const std::string& repo,
                                                     const std::function<HttpRequest(const std::string&,
                                                                                     const std::string&)>& build,
                                                     const std::string& item, const std::string& comment) {
  ORV_ASSIGN(const std::string token, token_of(repo));
  ORV_ASSIGN(const std::string base, api_base());
  ORV_ASSIGN(const HttpResponse answer, send(repo, build(token, base)));
  // parse_cut judges the answer to a rerun as well as to a cut. If it reports an error, the
  // function ends here and no comment is written.
  auto taken = release::parse_cut(answer);
  if (!taken.ok()) return failure(taken.error().message());
  auto wrote = in_store(c.with, [&](Store& s) {
    return c.as_participant(s, [&] { return comments::comment(s, item, c.participant, comment); });
  });
  // There are three outcomes: a failure when the request did not get through, a text when only the
  // comment failed, and an empty value when both worked. Reporting a failed comment as a failure
  // would invite a second request for work already under way.
  if (!wrote.ok()) return std::optional<std::string>(wrote.error().message());
  return std::optional<std::string>();
}

// Accepts three groups of digits separated by dots. "1.10.0" passes; "1.2" has two parts, "v1.2.3"
// has a letter, and "1.2." ends in an empty third part. The length of a group and leading zeros
// are not checked.
bool version_rule(std::string_view v) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = v.find('.', start);
    const std::string_view part = v.substr(start, dot == std::string_view::npos ? v.npos : dot - start);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

// Starts a release or its next candidate. The arguments and the tracker's own list are checked
// first, GitHub is read only after that, and the dispatch is the last step, so a refusal leaves
// nothing behind on GitHub.
TextResult<json::Value> cut_release(const Context& c) {
  const auto project_ref = c.text("project");
  if (!project_ref) return failure(std::string("give the project to cut a release of"));
  const std::string action = c.text("action").value_or("open");
  const auto version = c.text("version");
  struct Target {
    ProjectTarget project;
    std::vector<std::pair<std::string, std::string>> in_flight;
  };
  ORV_ASSIGN(const Target target, in_store(c.with, [&](Store& s) -> TextResult<Target> {
    ORV_ASSIGN(ProjectTarget p, resolve_project(s, *project_ref));
    return Target{p, bridge_reads::open_releases_of(s, p.id)};
  }));
  if (action == "open") {
    if (version && !version_rule(*version)) return failure(std::string("“version” is X.Y.Z (numbers only)"));
  } else if (action == "candidate") {
    if (version) return failure(std::string("“version” is for open only: a candidate keeps its cycle's number"));
  } else {
    return failure(std::string("“action” is open or candidate"));
  }
  // The tracker's list can refuse an open cut before any GitHub request is made.
  if (action == "open" && !target.in_flight.empty()) {
    std::string versions;
    for (const auto& e : target.in_flight) versions += (versions.empty() ? "" : ", ") + e.second;
    return failure("a release is already in flight (" + versions +
                "): finish it, or cut its next candidate (action candidate)");
  }
  const std::string& repo = target.project.repo;
  ORV_ASSIGN(const ReleaseSource source, read_next_release(repo));
  const NextRelease next = in_store(c.with, [&](Store& s) { return next_release::next_release(s, source); });
  std::string ref;
  std::optional<std::string> notes;
  if (action == "open") {
    // Second check, against GitHub itself: the branch can exist before the bridge has opened the
    // release item, and the tracker's list is still empty then.
    if (next.release_branch)
      return failure(std::string(
          "a cycle is already in flight on GitHub (a release branch exists): cut its next candidate instead (action "
          "candidate)"));
    if (next.tickets.empty() && next.unlinked.empty())
      return failure(std::string("nothing to release: no commit since the last release"));
    ref = next.default_branch;
    notes = next.cut_notes;
  } else {
    if (!next.release_branch) return failure(std::string("no release in flight: there is no candidate to cut (action open)"));
    // A candidate is cut from the release branch and carries no notes; an open cut starts from the
    // default branch with the notes computed for it.
    ref = *next.release_branch;
  }
  // The item that gets the comment. An open cut has no release item yet, so the project takes it;
  // a candidate's comment goes to the first release in flight, or to the project when the tracker
  // lists none.
  std::string item = target.project.id;
  std::string comment;
  if (action == "open") {
    // The caller's version comes first, then the computed one, then plain words when neither is
    // known.
    const std::string shown = version ? *version : next.version ? *next.version : "the computed version";
    comment = "Release cut requested through the MCP: " + shown + ", from " + ref +
              ". The bridge opens the release item when the branch exists.";
  } else {
    if (!target.in_flight.empty()) item = target.in_flight.front().first;
    comment = "Next release candidate requested through the MCP, on " + ref + ".";
  }
  ORV_ASSIGN(const std::optional<std::string> warning,
             request_and_comment(
                 c, repo,
                 [&](const std::string& token, const std::string& base) {
                   // Only a version the caller gave is sent. A computed one appears in the comment
                   // and the answer but not in the request.
                   return release::cut_request(token, repo, ref, action, notes,
                                               action == "open" ? version : std::nullopt, std::nullopt, base);
                 },
                 item, comment));
  // For a candidate `version` is empty, as it was refused above, so the answer shows the number
  // read from the cycle.
  const std::optional<std::string> answered = version ? version : next.version;
  json::Value out{{"requested", action},
                  {"project", target.project.id},
                  {"ref", ref},
                  {"version", answered ? json::Value(*answered) : json::Value(nullptr)},
                  {"note", kCutNote}};
  if (warning) out["warning"] = *warning;
  return out;
}

// The pull numbers as given, first occurrences kept; an error text when
// they break the rule.
TextResult<std::vector<std::uint64_t>> read_pulls(const json::Value& args) {
  auto it = args.is_object() ? args.find("pulls") : args.end();
  if (!args.is_object() || it == args.end() || !it->is_array() || it->empty())
    return failure(std::string("“pulls” is a non-empty array of merged PR numbers"));
  std::vector<std::uint64_t> pulls;
  for (const json::Value& e : *it) {
    std::optional<std::uint64_t> n;
    if (e.is_number_unsigned() || e.is_number_integer()) {
      // A signed number has to be positive before it is converted, as -1 would become a huge
      // unsigned value. An unsigned 0 gets through here and is refused by the check after the
      // branches.
      if (e.is_number_unsigned() || e.get<std::int64_t>() > 0) n = e.get<std::uint64_t>();
    } else if (e.is_number_float()) {
      const double d = e.get<double>();
      // Some clients write whole numbers as floats: 12.0 is taken as 12, 12.5 is refused. Up to
      // this bound a double holds each whole number exactly, so the conversion changes nothing.
      if (d >= 1 && d <= 9007199254740992.0 && std::floor(d) == d) n = static_cast<std::uint64_t>(d);
    }
    if (!n || *n == 0) return failure(std::string("every pull is a positive PR number"));
    // Keeps the order as given: [12, 7, 12.0] becomes [12, 7].
    if (std::find(pulls.begin(), pulls.end(), *n) == pulls.end()) pulls.push_back(*n);
  }
  return pulls;
}

TextResult<json::Value> launch_patch(const Context& c) {
  const auto project_ref = c.text("project");
  if (!project_ref) return failure(std::string("give the project to launch a patch of"));
  ORV_ASSIGN(const ProjectTarget project,
             in_store(c.with, [&](Store& s) { return resolve_project(s, *project_ref); }));
  // Checked before the GitHub reading, so a malformed list costs no request.
  ORV_ASSIGN(const std::vector<std::uint64_t> pulls, read_pulls(c.args));
  ORV_ASSIGN(const ReleaseSource source, read_next_release(project.repo));
  struct Plan {
    NextRelease next;
    std::optional<std::string> notes;
  };
  // The offer and the notes are computed in one store access from the same GitHub reading, so they
  // describe the same moment.
  const Plan plan = in_store(c.with, [&](Store& s) {
    return Plan{next_release::next_release(s, source), next_release::patch_notes(s, source, pulls)};
  });
  // The offer is absent when there is no production release to start from; the reference to it
  // below relies on this check.
  if (!plan.next.patch)
    return failure(project.repo + " has no published release with an X.Y.Z tag: a patch starts from the release in production");
  const PatchOffer& offer = *plan.next.patch;
  std::string pulls_text;
  // Pulls 12 and 7 become "12,7", the form used both in the request and in the comment.
  for (const std::uint64_t n : pulls) pulls_text += (pulls_text.empty() ? "" : ",") + std::to_string(n);
  const std::string& ref = plan.next.default_branch;
  ORV_ASSIGN(const std::optional<std::string> warning,
             request_and_comment(
                 c, project.repo,
                 [&](const std::string& token, const std::string& base) {
                   // Here the computed version is sent along, unlike in an open cut, so the
                   // request, the comment and the answer name the same number.
                   return release::cut_request(token, project.repo, ref, "patch", plan.notes, offer.version,
                                               pulls_text, base);
                 },
                 project.id,
                 "Patch " + offer.version + " of " + offer.production + " requested through the MCP, carrying the merged PRs " +
                     pulls_text + ". The bridge opens its release item when the branch exists."));
  json::Value out{{"requested", "patch"},   {"project", project.id},        {"ref", ref},
                  {"version", offer.version}, {"production", offer.production}, {"pulls", pulls}};
  if (warning) out["warning"] = *warning;
  return out;
}

// Four actions on one release in flight: hold and unhold, a forced GO, and a rerun of the failed
// step. The first three write to the store for the bridge to act on; the rerun goes straight to
// GitHub.
TextResult<json::Value> approve_release_step(const Context& c) {
  const auto release_ref = c.text("release");
  if (!release_ref) return failure(std::string("give the release to act on"));
  ORV_ASSIGN(const ReleaseTarget target,
             in_store(c.with, [&](Store& s) { return resolve_release(s, *release_ref); }));
  // A missing action becomes an empty text, which fails the next check and so gets the list of
  // allowed words.
  const std::string action = c.text("action").value_or("");
  if (action != "unhold" && action != "hold" && action != "rerun" && action != "force_go")
    return failure(std::string("“action” is unhold, hold, rerun or force_go"));
  // Read from GitHub at each call, so the checks below judge the release as it stands now and not
  // as the tracker last saw it.
  ORV_ASSIGN(const ReleaseView view, release_view_of(c.with, target.id, target.repo, target.version));
  if (view.phase == "closed" || view.phase == "abandoned")
    return failure("the release " + target.version + " is " + view.phase + ": its cycle is over, nothing to approve");

  if (action == "hold" || action == "unhold") {
    if (view.release_tag) return failure(std::string("the GO is computed before the tag: past it, nothing holds it any more"));
    const bool want = action == "hold";
    // Already as wanted: the store is left alone and `changed` tells the caller so, which makes a
    // repeated call harmless.
    if (view.held == want) return json::Value{{"release", target.id}, {"held", want}, {"changed", false}};
    auto done = in_store(c.with, [&](Store& s) {
      return c.as_participant(s, [&] { return release_requests::hold_release(s, target.id, want); });
    });
    if (!done.ok()) return failure(done.error().message());
    return json::Value{{"release", target.id}, {"held", want}, {"changed", true}};
  }
  if (action == "force_go") {
    if (view.release_tag) return failure(std::string("the release is already tagged: there is no GO left to force"));
    std::optional<std::string> candidate = c.text("candidate");
    // Without a candidate in the arguments the last one in the view is taken. One that is given is
    // passed on as it is, and request_forced_go decides about it.
    if (!candidate && !view.candidates.empty()) candidate = view.candidates.back().tag;
    if (!candidate) return failure(std::string("the release has no candidate yet"));
    auto request = in_store(c.with, [&](Store& s) {
      return c.as_participant(s, [&] { return release_requests::request_forced_go(s, target.id, *candidate); });
    });
    if (!request.ok()) return failure(request.error().message());
    return json::Value{{"release", target.id}, {"candidate", *candidate}, {"request", *request}, {"note", kForcedGoNote}};
  }
  // Only a rerun gets this far, as the other three actions have returned above.
  if (!view.failed) return failure(std::string("no step failed: there is nothing to rerun"));
  const ReleaseStep& step = *view.failed;
  // A step can have failed without a known workflow run, and GitHub reruns jobs by their run id.
  if (!step.run_id) return failure("the step « " + step.key + " » has no run to rerun");
  const std::uint64_t run = *step.run_id;
  ORV_ASSIGN(const std::optional<std::string> warning,
             request_and_comment(
                 c, target.repo,
                 [&](const std::string& token, const std::string& base) {
                   return release::rerun_request(token, target.repo, run, base);
                 },
                 target.id,
                 "Rerun of the failed jobs of the step « " + step.key + " » requested through the MCP (run " +
                     std::to_string(run) + ")."));
  json::Value out{{"release", target.id}, {"rerun", step.key}, {"run_id", run}};
  if (warning) out["warning"] = *warning;
  return out;
}

// Records the wish to abandon a release; no GitHub request is made here. Unlike the other tools it
// does not go through resolve_release: the reference becomes an id, and request_release_abandon
// judges the item.
TextResult<json::Value> abandon_release(const Context& c) {
  const auto release_ref = c.text("release");
  if (!release_ref) return failure(std::string("give the release to abandon"));
  return in_store(c.with, [&](Store& s) -> TextResult<json::Value> {
    auto id = tools::resolve_id(s, *release_ref);
    if (!id.ok()) return failure(id.error().message);
    auto request = c.as_participant(s, [&] { return release_requests::request_release_abandon(s, *id); });
    if (!request.ok()) return failure(request.error().message());
    return json::Value{{"release", *id}, {"request", *request}, {"status", "sent"}, {"note", kAbandonNote}};
  });
}

}  // namespace

std::optional<std::string> release_permission_refusal(std::string_view tool) {
  // A tool that is not in the table gets no text.
  for (const auto& [name, permission] : kPermissions)
    if (name == tool)
      return "this agent has not been granted the permission to " + std::string(permission) + " (tool " +
             std::string(tool) + "): the user grants it, one permission at a time, on the agent's participant page "
                                 "(MCP tokens)";
  return std::nullopt;
}

// The one place where the tools read a text argument. A missing key, a value that is not a string
// and a blank string all count as not given; "  open " gives "open".
std::optional<std::string> release_tool_text_arg(const json::Value& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_white_space(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

ReleaseToolAnswer call_release_tool(const WithStore& with, const Caller& host, std::string_view tool,
                                    const json::Value& args, std::string_view participant) {
  const Context c{with, host, args, std::string(participant)};
  // Starts as the refusal for an unknown name and is replaced by the tool that matches. The names
  // differ, so at most one tool runs.
  TextResult<json::Value> answer = failure("unknown release tool " + std::string(tool));
  if (tool == "release_state") answer = release_state(c);
  if (tool == "cut_release") answer = cut_release(c);
  if (tool == "launch_patch") answer = launch_patch(c);
  if (tool == "approve_release_step") answer = approve_release_step(c);
  if (tool == "abandon_release") answer = abandon_release(c);
  // A failure of a tool becomes an answer that carries its text.
  if (!answer.ok()) return fail(std::move(answer).error().text);
  return std::move(answer).value();
}

}  // namespace orvane::runner
