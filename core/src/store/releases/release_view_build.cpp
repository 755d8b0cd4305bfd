/*
 * Builds one ReleaseView by combining the release item, its related step items and comments with
 * the repository state that the caller passes in. release_view first gathers the items and the
 * comments, sorted oldest first, and settles whose words count, because the later loops rely on
 * that order and on those writers. It then makes one CandidateView per candidate, and from the
 * last of these it works out the release-level steps. The steps feed each other in turn: the gate
 * run gives the CI state, CI gates QA, QA gates the go, and publication gates the closure. Status
 * and phase are read off those step states at the end.
 */
#include "store/releases/release_view_build.h"

#include <algorithm>
#include <limits>
#include <set>

#include "base/text.h"
#include "model/markers.h"
#include "model/stavel_settings.h"
#include "store/items/lookups.h"
#include "store/delivery/markers.h"
#include "store/releases/release_panel.h"
#include "store/releases/release_readers.h"
#include "store/releases/release_requests.h"
#include "store/delivery/delivery_settings.h"
#include "store/entities.h"
#include "store/items/status.h"
#include "store/people/participants.h"

namespace orvane::release_views {

namespace {

constexpr std::string_view kVerdictMarker = "<!-- qor-stavel:verdict ";
constexpr std::string_view kForcedGoRequest = "<!-- qor-stavel:forced-go-request ";
constexpr std::string_view kForcedGoRefused = "<!-- qor-stavel:forced-go-refused ";
// The space at the end matters: without it this text would also be the start of the
// forced-go-request and forced-go-refused markers.
constexpr std::string_view kForcedGo = "<!-- qor-stavel:forced-go ";

// Who may have written what: markers count only from their writers.
struct Writers {
  // Stays empty when the assignee is not a person, and then no forced-GO request is looked at
  // either.
  std::optional<std::string> owner;        // the release's assignee, a person
  std::optional<std::string> coordinator;  // the project's
  std::optional<std::string> project_owner;

  // The person test covers all three roles, because the project's owner and coordinator are copied
  // from the settings without one.
  bool verdict_giver(const Store& s, std::string_view who) const {
    return participants::is_person(s, who) && ((project_owner && *project_owner == who) || (coordinator && *coordinator == who) ||
                                (owner && *owner == who));
  }
};

// Any participant of the Service type counts; no particular id is looked for.
bool is_bridge(const Store& s, std::string_view who) {
  return entities::is_participant(s, who) && participants::participant_type(s, who) == ParticipantType::Service;
}

// Case is ignored, so "GO" gives "go". A missing result, a value that is not a string or any other
// word gives no verdict, and the step's row then shows none.
std::optional<std::string> result_verdict(const Item& item) {
  if (!item.result || !item.result->is_object()) return std::nullopt;
  const auto it = item.result->find("verdict");
  if (it == item.result->end() || !it->is_string()) return std::nullopt;
  std::string word = ascii_lower(it->get_ref<const std::string&>());
  if (word != "go" && word != "hold") return std::nullopt;
  return word;
}

// A step resting on runs (newest first): its run is the first failed one,
// else the first.
ReleaseStep step_on(std::string key, std::string state, const std::vector<const ReleaseRun*>& runs) {
  ReleaseStep s;
  s.key = std::move(key);
  s.state = std::move(state);
  // Without runs only the key and the state are set, which is how the qa, go and closure steps are
  // made.
  if (runs.empty()) return s;
  const ReleaseRun* run = runs.front();
  for (const ReleaseRun* r : runs)
    if (r->state == "failure" || r->state == "cancelled") {
      // Stopping at the first hit picks the newest failed run, so the link leads to the failure
      // even when a newer run went well.
      run = r;
      break;
    }
  s.run_url = run->url;
  s.run_id = run->id;
  bool open = false;
  // The step spans all its runs: from the earliest creation to the latest update. The start begins
  // at the largest number so that the first run replaces it.
  std::int64_t started = std::numeric_limits<std::int64_t>::max(), completed = 0;
  for (const ReleaseRun* r : runs) {
    started = std::min(started, r->created_at);
    completed = std::max(completed, r->updated_at);
    open = open || r->state == "queued" || r->state == "in_progress";
    for (const RunJob& j : r->jobs)
      if (j.state == "failure" || j.state == "cancelled") s.failed_jobs.emplace_back(j.name);
  }
  s.jobs = unskipped_jobs(runs);
  s.started_at = started;
  // One open run leaves the end unset, even if another has failed: with one run failed and one in
  // progress the state can be "failed" without a completion time.
  if (!open && completed > 0) s.completed_at = completed;
  return s;
}

// The state word the runs give together.
std::string runs_state(const std::vector<const ReleaseRun*>& runs) {
  // A failure outweighs a run still going, so one failed and one queued run give "failed". An
  // empty list would give "done", so callers handle the case without runs themselves.
  bool running = false;
  for (const ReleaseRun* r : runs) {
    if (r->state == "failure" || r->state == "cancelled") return "failed";
    running = running || r->state == "queued" || r->state == "in_progress";
  }
  return running ? "running" : "done";
}

std::string kind_word(StepKind k) {
  switch (k) {
    case StepKind::Angle: return "angle";
    case StepKind::Review: return "review";
    case StepKind::Consolidation: return "consolidation";
    case StepKind::ReleaseNote: return "release_note";
  }
  // Reached only by a value outside the enumerators above.
  return "angle";
}

}  // namespace

Result<ReleaseView> release_view(const Store& store, std::string_view id_or_code, const ReleaseState& state) {
  auto found = store.get_item(id_or_code);
  if (!found.ok()) {
    // The text may be a short code. Only a lookup that finds exactly one item leads to a second
    // read; every other outcome ends as item_not_found with the text as it was given.
    const ShortIdLookup code = lookups::find_by_short_id(store, id_or_code);
    if (const auto* one = std::get_if<ShortIdLookup::Found>(&code.v)) found = store.get_item(one->id);
    if (!found.ok()) return Error::item_not_found(std::string(id_or_code));
  }
  const Item release = std::move(found).value();

  // The step items: the children, the children of its milestones, and the
  // items the release is blocked by or related to.
  std::vector<Item> items;
  // An item can be a child and also a blocker or a related item. Listing it twice would count its
  // angle twice in the QA totals.
  std::set<std::string> seen;
  const auto take = [&](std::string_view id) {
    if (seen.count(std::string(id))) return;
    // Deleted items and ids that cannot be read are passed over without failing the view.
    if (auto g = store.get_item(id); g.ok() && !g->deleted) {
      seen.insert(g->id);
      items.push_back(std::move(g).value());
    }
  };
  if (auto children = release_requests::release_children(store, release.id); children.ok())
    for (Item& child : *children) {
      // Only one level is opened: a milestone's children are taken, not their children. The
      // milestone itself joins the list as well.
      if (child.type == ItemType::Milestone)
        for (const std::string& grand : store.children_index()->of(child.id)) take(grand);
      if (seen.insert(child.id).second) items.push_back(std::move(child));
    }
  for (const auto* list : {&release.relations.blocked_by, &release.relations.related_to})
    for (const std::string& id : *list) take(id);
  // Later searches take the first match, so ordering by id makes their choice independent of the
  // relation through which an item was found.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.id < b.id; });

  Writers writers;
  if (release.assignee && participants::is_person(store, *release.assignee)) writers.owner = release.assignee;
  // Only the first project counts. Without a project, or when its settings cannot be read, the
  // release's assignee is the one person left who can give a verdict.
  if (!release.projects.empty())
    if (auto settings = delivery_settings::stavel_settings(store, release.projects.front()); settings.ok()) {
      writers.project_owner = settings->owner;
      writers.coordinator = settings->coordinator;
    }
  // These pointers lead into release.comments, so the release must stay alive and unchanged until
  // the view is finished.
  std::vector<const Comment*> comments;
  for (const Comment& c : release.comments)
    if (c.kind == CommentKind::Comment && !c.withdrawn) comments.push_back(&c);
  // Oldest first, with ties kept in their stored order. The loops below let a later comment
  // overwrite an earlier one, which makes the newest win.
  std::stable_sort(comments.begin(), comments.end(),
                   [](const Comment* a, const Comment* b) { return a->timestamp < b->timestamp; });

  ReleaseView v;
  v.repo = state.repo;
  v.version = state.version;
  v.release_tag = state.release_tag;
  if (state.published && !state.published->url.empty()) v.published_url = state.published->url;
  v.release_branch = state.release_branch;
  v.owner = writers.owner;
  v.read_at = store.now();

  std::set<std::string> tags;
  for (const Candidate& c : state.candidates) tags.insert(c.tag);
  // A step whose candidate tag is not in the state matches no candidate in the loop below, so its
  // id is reported here.
  for (const Item& it : items)
    if (it.release_step && !tags.count(it.release_step->candidate)) v.unbound_children.push_back(it.id);

  for (const Comment* c : comments)
    if (is_bridge(store, c->author) && (c->text.find("qor-stavel:") != std::string::npos))
      v.bridge_at = std::max(v.bridge_at.value_or(0), c->timestamp);

  // The owner's newest forced-GO request, unless the bridge refused it or
  // already carried out a forced GO for that candidate.
  std::set<std::string> refused;
  // The two sets hold different keys: refused has the ids of request comments, forced has
  // candidate tags. A refusal therefore ends one request, while a forced GO ends every request for
  // its candidate.
  std::set<std::string> forced;
  for (const Comment* c : comments) {
    if (!is_bridge(store, c->author)) continue;
    if (auto id = qa_verdict::marker_field(c->text, kForcedGoRefused, "comment")) refused.insert(*id);
    if (auto tag = qa_verdict::marker_field(c->text, kForcedGo, "candidate")) {
      forced.insert(*tag);
      v.emergency = true;
      // The text after the marker is the trace. A later forced GO replaces the trace of an earlier
      // one, and clears it when nothing follows its own marker.
      const std::size_t end = c->text.find("-->");
      const std::string_view trace = trim_white_space(std::string_view(c->text).substr(end + 3));
      v.emergency_trace = trace.empty() ? std::nullopt : std::optional<std::string>(std::string(trace));
    }
  }
  // Walks from the newest comment back and stops at the owner's first request, whatever became of
  // it. If the newest request was refused, an older one that was never answered does not come back
  // to life.
  for (auto it = comments.rbegin(); it != comments.rend(); ++it) {
    const Comment& c = **it;
    if (!writers.owner || c.author != *writers.owner) continue;
    auto tag = qa_verdict::marker_field(c.text, kForcedGoRequest, "candidate");
    if (!tag) continue;
    if (!refused.count(c.id) && !forced.count(*tag)) v.force_requested = tag;
    break;
  }

  // The last entry is treated as the current candidate here and in the release-level steps, so the
  // list has to arrive with the newest candidate at its end.
  for (const Candidate& cand : state.candidates) {
    CandidateView cv;
    cv.tag = cand.tag;
    cv.rc = cand.rc;
    // Without a gate run these fields stay unset, and the finding decisions below get no start
    // time.
    if (const ReleaseRun* gate = state.run_of(state.workflows.gate, cand.tag)) {
      cv.gate = gate->state;
      cv.gate_url = gate->url;
      cv.gate_started_at = gate->created_at;
      if (gate->state != "queued" && gate->state != "in_progress" && gate->updated_at > 0)
        cv.gate_completed_at = gate->updated_at;
      // Takes failed jobs only; cancelled ones are not listed here, unlike in step_on.
      for (const RunJob& j : gate->jobs)
        if (j.state == "failure") cv.failing_suites.emplace_back(release_parts::last_segment(j.name));
    }
    // Picks the next higher number, not the highest: with candidates 1, 2 and 4, number 1 is
    // superseded by 2, number 2 by 4, and 4 by none.
    for (const Candidate& other : state.candidates)
      if (other.rc > cand.rc && (!cv.superseded_by || other.rc < *cv.superseded_by)) cv.superseded_by = other.rc;

    // An item with the bridge's scope marker is preferred. The loop over the items below falls
    // back to the first release step of the consolidation kind only while this is still null.
    const Item* consolidation = nullptr;
    for (const Item& it : items)
      if (store::releases::has_marker(it.description, "consolidation", "scope", cand.tag) &&
          bridge_wrote_description(store, it.id)) {
        consolidation = &it;
        break;
      }
    // The finding decisions: a decision without a candidate word counts
    // from this candidate's gate run until the next one's.
    const auto decider = [&](std::string_view who) {
      return is_bridge(store, who) || writers.verdict_giver(store, who);
    };
    // If this gate run was created at 1000 and the next candidate's at 5000, the bounds passed on
    // are 1000 and 5000. The end stays unset while there is no next candidate or its gate has not
    // run.
    std::optional<std::int64_t> until;
    for (const Candidate& other : state.candidates)
      if (cv.superseded_by && other.rc == *cv.superseded_by)
        if (const ReleaseRun* g = state.run_of(state.workflows.gate, other.tag)) until = g->created_at;
    cv.decisions = finding_decisions(store, items, cand.tag, decider, cv.gate_started_at, until);

    for (const Item& it : items) {
      // The marker alone is not enough: the description must also pass as written by the bridge.
      if (store::releases::has_marker(it.description, "gate-fix", "candidate", cand.tag) &&
          bridge_wrote_description(store, it.id))
        cv.fixes.push_back(it.id);
      // An angle item the bridge made, listed by its line rather than as a
      // release step.
      if (!it.release_step && store::is_bridge_item(store, it.id)) {
        std::optional<store::releases::AngleVerdict> agent;
        // The loop runs through all reports, so of several for the same angle the last one with a
        // verdict is used.
        if (const auto line = store::releases::marker_fields(it.description, "angle"); line && line->count("angle"))
          for (const AngleReport& r : cand.angle_reports)
            if (r.angle == line->at("angle") && r.verdict) agent = {{*r.verdict, r.blocking, r.non_blocking}};
        const bool done = status::status_group(store, it.id) == StatusGroup::Closed;
        // No row means that the item is not an angle of this candidate, and it then leaves the
        // totals alone.
        if (auto row = store::releases::angle_row(it, cand.tag, status::status_of(store, it.id), done, cv.decisions, agent)) {
          ++cv.qa_total;
          if (done) ++cv.qa_done;
          // The step has to copy from the row before the next line moves it away.
          cv.steps.push_back(CandidateStep{it.id, "angle", row->angle, row->state, row->verdict});
          cv.angles.push_back(std::move(*row));
        }
      }
      if (!it.release_step || it.release_step->candidate != cand.tag) continue;
      const StepSpec& spec = *it.release_step;
      if (!consolidation && spec.kind == StepKind::Consolidation) consolidation = &it;
      const bool closed = status::status_group(store, it.id) == StatusGroup::Closed;
      cv.steps.push_back(CandidateStep{it.id, kind_word(spec.kind), spec.angle, status::status_of(store, it.id), result_verdict(it)});
      // Reviews, consolidations and release notes appear among the steps but do not count towards
      // QA.
      if (spec.kind != StepKind::Angle) continue;
      ++cv.qa_total;
      if (closed) ++cv.qa_done;
      CandidateAngle a;
      a.angle = spec.angle.value_or("");
      a.item = it.id;
      a.state = status::status_of(store, it.id);
      // Remains true until a report for this angle carries a verdict. The last matching report
      // decides, so one without a verdict sets it again.
      a.report_unread = true;
      for (const AngleReport& r : cand.angle_reports)
        if (r.angle == a.angle) {
          a.verdict = r.verdict;
          a.blocking = r.blocking;
          a.non_blocking = r.non_blocking;
          a.report_unread = !r.verdict;
        }
      cv.angles.push_back(std::move(a));
    }
    if (consolidation) cv.consolidation = consolidation->id;

    // The panel, the decisions and the items awaiting a decision.
    std::optional<QaVerdictPanel> panel;
    // A panel that cannot be read is treated as absent; the view then lacks its refusal message
    // and its verdict outcome.
    if (consolidation)
      if (auto p = qa_verdict_panel(store, consolidation->id); p.ok()) panel = std::move(p).value();
    for (const Item& it : items) {
      const bool bound = (it.release_step && it.release_step->candidate == cand.tag) ||
                         store::releases::has_marker(it.description, "finding", "candidate", cand.tag);
      if (bound && !it.open_decisions.empty()) cv.decision_tasks.push_back(it.id);
    }

    // The verdict: GitHub's consolidation, else the giver's comment, else
    // computed from the decisions once the consolidation's QA is done.
    const bool is_last = &cand == &state.candidates.back();
    // An agent's verdict: its "orvane:verdict" comment, or a verdict block
    // it wrote (comments keep their order at equal times).
    for (const Comment* c : comments) {
      if (!entities::is_participant(store, c->author) || participants::participant_type(store, c->author) != ParticipantType::Agent) continue;
      // The continue lets a comment that carries both forms add only one row. These rows are
      // listed beside the verdict and do not feed it.
      if (auto word = store::releases::verdict_comment(c->text, cand.tag, state.candidates.back().tag)) {
        cv.agent_verdicts.push_back(AgentVerdict{c->id, c->author, std::move(*word), c->timestamp});
        continue;
      }
      if (!is_verdict_marker(c->text) || qa_verdict::marker_field(c->text, kVerdictMarker, "candidate") != cand.tag)
        continue;
      if (const auto word = block_verdict(c->text))
        cv.agent_verdicts.push_back(AgentVerdict{c->id, c->author, *word, c->timestamp});
    }
    const Comment* given = given_verdict(comments, cand.tag, is_last,
                                         [&](std::string_view who) { return writers.verdict_giver(store, who); });
    // A comment that was given but holds no readable word does not block the rest: the verdict may
    // still be computed below, and an error is added as well.
    const std::optional<std::string> given_word = given ? block_verdict(given->text) : std::nullopt;
    if (cand.merged_verdict) {
      cv.verdict = cand.merged_verdict;
    } else if (given_word) {
      cv.verdict = given_word;
    } else if (consolidation && qa_state(store, consolidation->id) == "done") {
      // One accepted blocking finding is enough for "hold". Accepted findings that do not block,
      // other decisions or no decisions at all give "go".
      const bool blocked = std::any_of(cv.decisions.begin(), cv.decisions.end(), [](const FindingDecision& d) {
        return d.decision == "accepted" && d.blocking;
      });
      cv.verdict = blocked ? "hold" : "go";
    }

    // The bridge's word on the verdict and the facts of the candidate.
    std::vector<GhComment> bridge_comments;
    for (const Comment* c : comments)
      if (is_bridge(store, c->author)) {
        bridge_comments.push_back(GhComment{c->id, c->text});
        // Each later bridge comment with facts replaces the earlier ones as a whole; nothing is
        // merged.
        if (auto facts = candidate_facts(c->text, cand.tag)) cv.facts = std::move(facts);
      }
    // This assignment overwrites the list, so it has to come before the messages appended below.
    if (auto errors = qa_verdict::invalid_errors(bridge_comments, cand.tag)) cv.verdict_errors = std::move(*errors);
    if (panel && panel->request) {
      const VerdictRequestRow& r = *panel->request;
      if (r.status == "refused" && r.result && !r.result->message.empty())
        cv.verdict_errors.push_back(r.result->message);
    }
    if (given && !given_word)
      cv.verdict_errors.push_back("the verdict comment holds no ```json block with a \"verdict\" of go or hold");
    // Being superseded comes first, so a replaced candidate keeps that outcome even if it has a
    // verdict request. A request with the status "refused" gives "verdict-refused"; without any of
    // these the outcome stays empty.
    if (cv.superseded_by)
      cv.outcome = "superseded";
    else if (state.release_tag && is_last)
      cv.outcome = "released";
    else if (panel && panel->request)
      cv.outcome = "verdict-" + panel->request->status;
    v.candidates.push_back(std::move(cv));
  }

  // The release-level steps.
  const bool tagged = state.release_tag.has_value();
  const Candidate* last = state.candidates.empty() ? nullptr : &state.candidates.back();
  const ReleaseRun* last_gate = last ? state.run_of(state.workflows.gate, last->tag) : nullptr;

  std::vector<const ReleaseRun*> publication = state.publication_runs();
  // step_on expects the newest run first, so the list is turned round.
  std::reverse(publication.begin(), publication.end());
  // A published release without publication runs counts as done, since there is nothing to wait
  // for.
  std::string pub_state = !state.published ? "waiting" : publication.empty() ? "done" : runs_state(publication);
  ReleaseStep pub = step_on("publication", pub_state, publication);
  // The first expected job whose name fits gives the part; a job that fits none keeps the value it
  // had.
  for (RunJob& j : pub.jobs)
    for (const ExpectedJob& e : state.expected)
      if (release_parts::named(j.name, e.name)) {
        j.part = e.part;
        break;
      }

  const std::vector<const ReleaseRun*> dispatched = state.dispatched_runs();
  // Without a dispatched run, an existing candidate is proof enough that the cut took place.
  ReleaseStep cut = step_on("cut", dispatched.empty() ? (last ? "done" : "waiting") : runs_state(dispatched), dispatched);

  std::string ci = "waiting";
  // The tag settles this step whatever the gate run says. Otherwise each state besides success,
  // failure and cancelled, such as queued, reads as "running".
  if (tagged) {
    ci = "done";
  } else if (last_gate) {
    const std::string& s = last_gate->state;
    ci = s == "success" ? "done" : (s == "failure" || s == "cancelled") ? "failed" : "running";
  }
  std::vector<const ReleaseRun*> gate_runs;
  if (last_gate) gate_runs.push_back(last_gate);
  ReleaseStep release_ci = step_on("release_ci", ci, gate_runs);

  std::string qa = tagged ? "done" : "waiting";
  if (last) {
    bool no_angle = false;
    for (const Comment* c : comments)
      if (is_bridge(store, c->author))
        if (auto m = store::releases::any_marker(c->text, "no-qa-angle"); m && m->count("candidate") &&
                                                                          m->at("candidate") == last->tag)
          no_angle = true;
    // There is an entry here because the loop above added one for each candidate and last is set.
    const CandidateView& lv = v.candidates.back();
    // Without the bridge's no-qa-angle word, a total of 0 means that the angles are still to come,
    // not that QA is finished. After a successful gate, 0 of 0 and 2 of 3 both give "running", and
    // 3 of 3 gives "done".
    if (no_angle)
      qa = (tagged || ci == "done") ? "skipped" : "waiting";
    else if (tagged)
      qa = "done";
    else if (ci != "done")
      qa = "waiting";
    else
      qa = (lv.qa_total == 0 || lv.qa_done < lv.qa_total) ? "running" : "done";
  }
  const std::string go = tagged ? "done" : (qa == "done" || qa == "skipped") ? "running" : "waiting";
  const bool item_closed = status::status_group(store, release.id) == StatusGroup::Closed;
  // A closed item ends this step even if the publication did not finish.
  const std::string closure = item_closed ? "done" : pub.state == "done" ? "running" : "waiting";

  // The order decides which failure is reported: the loop below takes the first, so a failed
  // publication hides a failed cut or CI. The last three never carry the state "failed".
  v.steps = {pub, cut, release_ci, step_on("qa", qa, {}), step_on("go", go, {}), step_on("closure", closure, {})};
  for (const ReleaseStep& s : v.steps)
    if (s.state == "failed") {
      v.failed = s;
      break;
    }
  // Held by the last verdict, or by hand with the tag "hold" until the tag.
  const bool hold_tag = std::any_of(release.tags.begin(), release.tags.end(),
                                    [](const std::string& t) { return ascii_lower(t) == "hold"; });
  v.held = (!v.candidates.empty() && v.candidates.back().verdict == std::optional<std::string>("hold")) ||
           (hold_tag && !tagged);
  // The number is an unsigned 32-bit value, so after 4294967295 there is no higher one to give.
  v.candidates_exhausted = last && last->rc == std::numeric_limits<std::uint32_t>::max();
  v.runs_gone = !state.candidates.empty() && state.runs.empty();
  // GitHub keeps a run's logs for 90 days by default.
  constexpr std::int64_t kLogDays = 90LL * 24 * 60 * 60 * 1000;
  // Age is measured from the time of the fetch, or from now if that is unknown. Despite its name
  // kLogDays is in milliseconds, 7776000000 for 90 days. A single run older than that is enough,
  // and one without an update time is ignored.
  const std::int64_t fetched = state.fetched_at > 0 ? state.fetched_at : v.read_at;
  v.logs_gone = std::any_of(state.runs.begin(), state.runs.end(), [&](const ReleaseRun& r) {
    return r.updated_at > 0 && fetched - r.updated_at > kLogDays;
  });
  // Why the cycle waits: the bridge's newest word of each kind about the
  // current candidate, while the release is neither tagged nor closed.
  if (!tagged && !item_closed)
    for (const Comment* c : comments) {
      if (!is_bridge(store, c->author)) continue;
      auto reason = waiting_reason(*c);
      // A reason that names no candidate applies to the release as a whole and is kept.
      if (!reason || (reason->candidate && (!last || *reason->candidate != last->tag))) continue;
      // Comments come oldest first, so dropping the earlier reason of the same kind leaves the
      // newest, which moves to the end of the list.
      std::erase_if(v.waiting_reasons, [&](const WaitingReason& r) { return r.kind == reason->kind; });
      v.waiting_reasons.push_back(std::move(*reason));
    }
  if (state.release_branch) {
    std::vector<const ReleaseRun*> branch_runs;
    for (const ReleaseRun& r : state.runs)
      if (r.head == *state.release_branch) branch_runs.push_back(&r);
    v.project_steps = unskipped_jobs(branch_runs);
  }

  // The tests run from the latest stage back and the first that holds wins, so their order
  // matters: a release that is tagged, published and still publishing is "deploying", not
  // "awaiting_go".
  if (item_closed)
    v.status = status::status_of(store, release.id);
  else if (pub.state == "done")
    v.status = "deployed";
  else if (state.published)
    v.status = "deploying";
  else if (tagged || go == "running")
    v.status = "awaiting_go";
  else if (qa == "running")
    v.status = "in_qa";
  else if (!state.candidates.empty())
    v.status = "release_ci";
  else
    v.status = "packaged";

  // The tag is tested before the go here, so a tagged release that is not yet published has the
  // phase "publication" while its status is "awaiting_go".
  v.phase = closure == "running" ? "closure"
            : tagged             ? "publication"
            : go == "running"    ? "go"
            : qa == "running"    ? "qa"
            : !state.candidates.empty() ? "ci"
                                        : "cut";
  return v;
}

}  // namespace orvane::release_views
