// The release view over the release item and a state read from GitHub.
#include "store/caller_binding.h"
#include "store/items/comments.h"
#include "store/releases/release_panel.h"
#include "store/releases/release_view_build.h"
#include "support/test_store.h"

namespace orvane::testing {
namespace {

// A release assigned to Olga inside a project that names her owner and Cora coordinator. The tests
// change comments, items and the GitHub state, then build the view again.
struct View {
  TestStore t = TestStore();
  Caller me;
  // Binds the caller to the store for the fixture's whole life, so it must come after both and be
  // destroyed before them.
  const Store::Acting acting{*t, me};

  View() {
    add_participant(*t, "owner", "Olga", "human");
    add_participant(*t, "coord", "Cora", "human");
    add_participant(*t, "agent-1", "Ada", "agent");
    add_participant(*t, "bridge", "qor-stavel", "service");
    put(*t, "proj", {{"kind", json::Value("item")}, {"type", json::Value("project")}, {"title", json::Value("P")},
                     {"stavel_owner", json::Value("owner")}, {"stavel_coordinator", json::Value("coord")}});
    // The project row ties the release to "proj", the one place where the coordinator is named;
    // without it Cora's comments would have no standing.
    put(*t, "rel", {{"kind", json::Value("item")}, {"type", json::Value("release")}, {"title", json::Value("v1.0.0")},
                    {"assignee", json::Value("owner")}, {"project/proj", json::Value(true)}});
  }
  // Sets author and key for each call, so comments by different people can follow one another
  // without further setup.
  void comment(std::string_view who, std::string_view text, std::string_view on = "rel") {
    me.set_author(who);
    me.set_key_kind(KeyKind::Person);
    ASSERT_OK(comments::comment(*t, on, who, text));
    // Gives the next comment a later timestamp. Several tests depend on which comment is newest.
    t.clock->advance(1000);
  }
  // An item whose description the bridge (or `by`) wrote.
  void finding(std::string id, std::string line, std::string_view by = "bridge") {
    // The item and its description are written apart, because the author of the description fact
    // decides whether the marker line counts.
    put(*t, id, {{"kind", json::Value("item")}, {"type", json::Value("task")}, {"title", json::Value("About " + id)},
                 {"parent", json::Value("rel")}});
    // The marker goes on a line of its own below "Found.". The time is one past the clock's.
    fold(*t, "dev-b", ++seq, t.clock->now_ms() + 1, id, "description", json::Value("Found.\n" + line),
         std::string(by));
  }
  // Raised before each use, so the facts folded for dev-b are numbered 1, 2, 3 and no two share a
  // number.
  std::uint64_t seq = 0;
  // ASSERT cannot be used in a function that returns a value; on failure the test is marked failed
  // and goes on with an empty view.
  ReleaseView view(const ReleaseState& s) {
    auto v = release_views::release_view(*t, "rel", s);
    EXPECT_OK(v);
    return v.ok() ? std::move(v).value() : ReleaseView{};
  }
};

// Keeps the candidates in the order given and leaves runs and release tag unset, so a test adds
// just what it is about: {3, 1} gives v1.0.0-rc.3, then v1.0.0-rc.1.
ReleaseState state_of(std::vector<std::uint32_t> rcs) {
  ReleaseState s;
  s.repo = "acme/shop";
  s.version = "1.0.0";
  for (auto rc : rcs) s.candidates.push_back(Candidate{"v1.0.0-rc." + std::to_string(rc), rc, "", std::nullopt, {}});
  return s;
}

// Flattens the steps to "key=state" in view order, so one comparison covers names, states and
// sequence.
std::vector<std::string> states(const ReleaseView& v) {
  std::vector<std::string> out;
  for (const auto& s : v.steps) out.push_back(s.key + "=" + s.state);
  return out;
}

TEST(ReleaseView, StatusPhaseAndSteps) {
  View w;
  // With no candidate at all nothing can have started, and each step waits.
  ReleaseView v = w.view(state_of({}));
  EXPECT_EQ(v.status, "packaged");
  EXPECT_EQ(v.phase, "cut");
  EXPECT_EQ(states(v), (std::vector<std::string>{"publication=waiting", "cut=waiting", "release_ci=waiting", "qa=waiting",
                                                 "go=waiting", "closure=waiting"}));
  EXPECT_FALSE(v.failed);
  const json::Value j = v.to_json();
  EXPECT_TRUE(j["bridge_at"].is_null());
  // Pins the number of top-level fields in the written view; adding or dropping one has to be
  // matched here.
  EXPECT_EQ(j.size(), 23u);

  // A cancelled gate on the last candidate fails release CI.
  ReleaseState s = state_of({1});
  // The head is the candidate's own tag and the path is the gate workflow; the state then shows up
  // as the candidate's gate.
  ReleaseRun gate;
  gate.id = 7;
  gate.head = "v1.0.0-rc.1";
  gate.path = ".github/workflows/release-gate.yml";
  gate.state = "cancelled";
  gate.url = "https://github.test/run/7";
  gate.created_at = 10;
  gate.updated_at = 20;
  s.runs = {gate};
  v = w.view(s);
  // Index 2 is release_ci, as in the full list of steps above.
  EXPECT_EQ(v.steps[2].state, "failed");
  ASSERT_TRUE(v.failed);
  EXPECT_EQ(v.failed->key, "release_ci");
  EXPECT_EQ(v.failed->run_id, 7u);
  EXPECT_EQ(v.status, "release_ci");
  EXPECT_EQ(v.phase, "ci");
  EXPECT_EQ(v.candidates[0].gate, "cancelled");

  // The release tag settles CI, QA and GO whatever the runs say.
  s.release_tag = "v1.0.0";
  // The cancelled gate is still in the state, so the three steps turn done on account of the tag
  // alone.
  v = w.view(s);
  EXPECT_EQ(states(v)[2], "release_ci=done");
  EXPECT_EQ(states(v)[3], "qa=done");
  EXPECT_EQ(states(v)[4], "go=done");
  EXPECT_EQ(v.status, "awaiting_go");
  EXPECT_EQ(v.phase, "publication");

  // A status set on the item itself wins over what the GitHub state would give.
  put(*w.t, "rel", {{"status", json::Value("abandoned")}});
  EXPECT_EQ(w.view(s).status, "abandoned");
}

TEST(ReleaseView, CandidatesVerdictsAndRequests) {
  View w;
  // Given out of order on purpose: the view keeps the order, and superseded_by names the next
  // higher number, not the highest, so rc 1 points to 2 and not to 3.
  const ReleaseView order = w.view(state_of({3, 1, 2}));
  ASSERT_EQ(order.candidates.size(), 3u);
  EXPECT_EQ(order.candidates[0].superseded_by, std::nullopt);  // rc 3
  EXPECT_EQ(order.candidates[1].superseded_by, 2u);            // rc 1
  EXPECT_EQ(order.candidates[2].superseded_by, 3u);            // rc 2

  // The verdict from the coordinator's comment; an outsider's counts for
  // nothing.
  add_participant(*w.t, "other", "Otto", "human");
  w.comment("other", "<!-- qor-stavel:verdict candidate=v1.0.0-rc.1 -->\n```json\n{\"verdict\":\"hold\"}\n```");
  w.comment("coord", "<!-- qor-stavel:verdict candidate=v1.0.0-rc.1 -->\n```json\n{\"verdict\":\"GO\"}\n```");
  // A forced GO asked by someone else than the owner is no request.
  w.comment("coord", "<!-- qor-stavel:forced-go-request candidate=v1.0.0-rc.1 -->");
  ReleaseView v = w.view(state_of({1}));
  // The comment says "GO"; the view gives it in lower case.
  EXPECT_EQ(v.candidates[0].verdict, "go");
  EXPECT_EQ(v.force_requested, std::nullopt);

  // Word for word the request that did not count from the coordinator; the author makes the
  // difference.
  w.comment("owner", "<!-- qor-stavel:forced-go-request candidate=v1.0.0-rc.1 -->");
  v = w.view(state_of({1}));
  EXPECT_EQ(v.force_requested, "v1.0.0-rc.1");
  // The bridge's refusal of that request ends it; its report time shows.
  const std::string request = w.t->get_item("rel")->comments.back().id;
  w.comment("bridge", "<!-- qor-stavel:forced-go-refused comment=" + request + " -->\nNot now.");
  v = w.view(state_of({1}));
  EXPECT_EQ(v.force_requested, std::nullopt);
  EXPECT_EQ(v.bridge_at, w.t->get_item("rel")->comments.back().timestamp);

  // Steps of a candidate the state does not know are unbound.
  put(*w.t, "step-old", {{"kind", json::Value("item")}, {"type", json::Value("release_step")}, {"title", json::Value("s")},
                         {"parent", json::Value("rel")}, {"release_step", J(R"({"kind":"angle","angle":"ux","candidate":"v0.9.0-rc.1"})")}});
  put(*w.t, "step-ux", {{"kind", json::Value("item")}, {"type", json::Value("release_step")}, {"title", json::Value("s")},
                        {"parent", json::Value("rel")}, {"release_step", J(R"({"kind":"angle","angle":"ux","candidate":"v1.0.0-rc.1"})")}});
  v = w.view(state_of({1}));
  EXPECT_EQ(v.unbound_children, (std::vector<std::string>{"step-old"}));
  // The bound angle step counts towards QA; the unbound one adds nothing.
  EXPECT_EQ(v.candidates[0].qa_total, 1u);
  EXPECT_EQ(v.candidates[0].steps.size(), 1u);
}

// The verdict panel offers the bridge's findings of its own candidate, in
// the order the view gives them; a step with no release offers none.
TEST(ReleaseView, TheVerdictPanelOffersTheCandidatesFindings) {
  View w;
  // The panel is asked for by this step's id alone; the step's parent leads to the release and its
  // description to the candidate.
  put(*w.t, "step-c", {{"kind", json::Value("item")}, {"type", json::Value("release_step")}, {"title", json::Value("c")},
                       {"parent", json::Value("rel")},
                       {"release_step", J(R"({"kind":"consolidation","candidate":"v1.0.0-rc.1"})")}});
  w.finding("f-a", "qor-stavel:finding candidate=v1.0.0-rc.1 angle=ux id=ux-2");
  w.finding("f-b", "qor-stavel:finding candidate=v1.0.0-rc.1 angle=security id=security-1 blocking=true");
  // Names another candidate, rc.2, and so stays out of the panel.
  w.finding("f-c", "qor-stavel:finding candidate=v1.0.0-rc.2 angle=ux id=ux-1");
  w.finding("f-d", "qor-stavel:finding candidate=v1.0.0-rc.1 angle=ux id=ux-3", "owner");  // not the bridge's
  auto panel = release_views::qa_verdict_panel(*w.t, "step-c");
  ASSERT_OK(panel);
  std::vector<std::string> ids;
  for (const FindingDecision& f : panel->findings) ids.push_back(f.angle + "/" + f.id + (f.blocking ? "!" : ""));
  // "!" marks a blocking finding. security-1 comes first although it was created after ux-2.
  EXPECT_EQ(ids, (std::vector<std::string>{"security/security-1!", "ux/ux-2"}));
  // Entry 1 is ux-2; its summary is the title of the item that carries the marker.
  EXPECT_EQ(panel->to_json()["findings"][1]["summary"], json::Value("About f-a"));

  // No parent row, so no release can be reached. The panel is still built, with an empty list,
  // instead of failing.
  put(*w.t, "step-x", {{"kind", json::Value("item")}, {"type", json::Value("release_step")}, {"title", json::Value("x")},
                       {"release_step", J(R"({"kind":"consolidation","candidate":"v1.0.0-rc.1"})")}});
  auto lone = release_views::qa_verdict_panel(*w.t, "step-x");
  ASSERT_OK(lone);
  EXPECT_TRUE(lone->findings.empty());
}

TEST(ReleaseView, DecisionsFactsErrorsAndWaiting) {
  using Strings = std::vector<std::string>;
  View w;
  const std::string rc1 = "v1.0.0-rc.1";
  put(*w.t, "step-c", {{"kind", json::Value("item")}, {"type", json::Value("release_step")}, {"title", json::Value("c")},
                       {"parent", json::Value("rel")},
                       {"release_step", J(R"({"kind":"consolidation","candidate":"v1.0.0-rc.1"})")}});
  // F-10 is created before F-2 so that neither creation order nor text order gives the expected
  // sequence.
  w.finding("f-a", "qor-stavel:finding candidate=v1.0.0-rc.1 angle=security id=F-10 blocking=true");
  w.finding("f-b", "qor-stavel:finding candidate=v1.0.0-rc.1 angle=security id=F-2 blocking=true");
  w.finding("f-c", "qor-stavel:finding candidate=v1.0.0-rc.1 angle=ux id=F-1");
  // rc.10 starts with the text rc.1; the candidate must be compared whole, or this finding would
  // slip in.
  w.finding("f-d", "qor-stavel:finding candidate=v1.0.0-rc.10 angle=ux id=F-3");
  w.finding("f-e", "qor-stavel:finding candidate=v1.0.0-rc.1 angle=ux id=F-4", "owner");  // not the bridge's
  // Nobody has decided on the findings yet. Cancelling the item alone makes F-10 read as rejected,
  // while the open ones read as accepted.
  put(*w.t, "f-a", {{"status", json::Value("cancel")}});

  ReleaseView v = w.view(state_of({1}));
  ASSERT_EQ(v.candidates.size(), 1u);
  // Points into v.candidates. Each new assignment to v replaces that vector, so c must be taken
  // again before it is used.
  const CandidateView* c = &v.candidates[0];
  EXPECT_EQ(c->consolidation, "step-c");
  Strings order;
  for (const FindingDecision& d : c->decisions) order.push_back(d.id + ":" + d.decision);
  // Blocking first, then angle, then the number after the last dash.
  EXPECT_EQ(order, (Strings{"F-2:accepted", "F-10:rejected", "F-1:accepted"}));
  EXPECT_EQ(c->verdict, std::nullopt);  // QA of the consolidation not done

  // Done with an accepted blocking finding: hold; once the coordinator
  // rejects it (an outsider's decision counts for nothing): go.
  put(*w.t, "step-c", {{"status", json::Value("done")}});
  // F-2 alone causes the hold: F-10 blocks but is rejected, and F-1 is accepted but does not
  // block.
  EXPECT_EQ(w.view(state_of({1})).candidates[0].verdict, "hold");
  add_participant(*w.t, "other", "Otto", "human");
  w.comment("other", "<!-- qor-stavel:decision decision=accepted candidate=v1.0.0-rc.1 -->", "f-a");
  // Written on the finding's item, not on the release. The marker's words give decision and
  // ticket, and the text below it becomes the reason.
  w.comment("coord", "<!-- qor-stavel:decision decision=rejected candidate=v1.0.0-rc.1 ticket=T-9 -->\nCannot happen.",
            "f-b");
  v = w.view(state_of({1}));
  c = &v.candidates[0];
  EXPECT_EQ(c->verdict, "go");
  ASSERT_EQ(c->decisions.size(), 3u);
  EXPECT_EQ(c->decisions[0].to_json(),
            J(R"({"angle":"security","id":"F-2","summary":"About f-b","decision":"rejected","blocking":true,)"
              R"("reason":"Cannot happen.","ticket":"T-9"})"));
  EXPECT_EQ(c->decisions[1].decision, "rejected");  // F-10 stays cancelled

  // A given verdict whose block does not read falls through to the
  // computed one and says so.
  w.comment("coord", "<!-- qor-stavel:verdict candidate=v1.0.0-rc.1 -->\n```json\n{\"verdict\":\"maybe\"}\n```");
  // The open request makes f-c a decision task of the candidate.
  EXPECT_OK(comments::request_decision(*w.t, "f-c", "coord", "Fix now or later?"));
  // Two reports on one candidate: the later one wins whole, so class "docs" gives way to "code"
  // and the angles are replaced, not merged.
  w.comment("bridge", "Gate.\nqor-stavel:candidate tag=v1.0.0-rc.1 class=docs angles=ux");
  w.comment("bridge", "Gate.\nqor-stavel:candidate tag=v1.0.0-rc.1 class=code paths=src/a.cpp,src/b.cpp "
                      "angles=security,ux");
  // Newer than both reports of the bridge, but written by the owner, so its class is ignored.
  w.comment("owner", "Gate.\nqor-stavel:candidate tag=v1.0.0-rc.1 class=forged");
  w.comment("bridge", "<!-- qor-stavel:verdict-invalid candidate=v1.0.0-rc.1 -->\n- no findings\n- bad call");
  v = w.view(state_of({1}));
  c = &v.candidates[0];
  EXPECT_EQ(c->verdict, "go");
  EXPECT_EQ(c->decision_tasks, Strings{"f-c"});
  ASSERT_TRUE(c->facts);
  EXPECT_EQ(c->facts->to_json(), J(R"({"class":"code","paths":["src/a.cpp","src/b.cpp"],"angles_offered":)"
                                   R"(["security","ux"],"no_angle_reason":null})"));
  // Two come from the bridge's list, one per "- " line, and one from the unreadable verdict block.
  ASSERT_EQ(c->verdict_errors.size(), 3u);
  EXPECT_EQ(c->verdict_errors[0], "no findings");
  EXPECT_EQ(c->verdict_errors[1], "bad call");

  // Agents' verdicts, earliest first; one without a candidate word speaks
  // for the latest candidate.
  w.comment("agent-1", "orvane:verdict go\n<!-- qor-stavel:verdict verdict=go candidate=v1.0.0-rc.1 -->");
  // Names no candidate; rc.1 is the latest one in this state, so the word lands there.
  w.comment("agent-1", "orvane:verdict no-go\n<!-- qor-stavel:verdict verdict=no-go -->");
  // rc.9 is not in the state, so this verdict is not listed under rc.1.
  w.comment("agent-1", "orvane:verdict go\n<!-- qor-stavel:verdict verdict=go candidate=v1.0.0-rc.9 -->");
  // Olga is a human, and her comment does not count as an agent's verdict.
  w.comment("owner", "orvane:verdict go\n<!-- qor-stavel:verdict verdict=go candidate=v1.0.0-rc.1 -->");
  v = w.view(state_of({1}));
  Strings agents;
  for (const AgentVerdict& a : v.candidates[0].agent_verdicts) agents.push_back(a.author + ":" + a.verdict);
  EXPECT_EQ(agents, (Strings{"agent-1:go", "agent-1:no-go"}));

  // Why the cycle waits: the bridge's newest word of a kind about the
  // current candidate; other candidates and other writers do not count.
  EXPECT_TRUE(v.waiting_reasons.empty());
  // Replaced by the next comment, which is of the same kind about the same candidate: hours ends
  // as 48, not 24.
  w.comment("bridge", "<!-- qor-stavel:stagnation candidate=v1.0.0-rc.1 hours=24 -->");
  w.comment("bridge", "<!-- qor-stavel:stagnation candidate=v1.0.0-rc.1 by=agent-1 hours=48 -->\nNo progress.");
  w.comment("bridge", "<!-- qor-stavel:stuck-pr candidate=v1.0.0-rc.0 pr=12 -->");
  w.comment("owner", "<!-- qor-stavel:escalation candidate=v1.0.0-rc.1 -->");
  v = w.view(state_of({1}));
  ASSERT_EQ(v.waiting_reasons.size(), 1u);
  EXPECT_EQ(v.waiting_reasons[0].to_json()["by"], "agent-1");
  // "by" has a place of its own and is not repeated among the fields; the values stay texts.
  EXPECT_EQ(v.waiting_reasons[0].to_json()["fields"], J(R"({"hours":"48"})"));
  ReleaseState tagged = state_of({1});
  // Once the release is tagged there is nothing left to wait for, and the same stagnation comments
  // give no reason.
  tagged.release_tag = "v1.0.0";
  v = w.view(tagged);
  EXPECT_TRUE(v.waiting_reasons.empty());
  EXPECT_EQ(v.candidates[0].outcome, "released");
  // Without a tag, the newer rc 2 decides the outcome of rc 1.
  EXPECT_EQ(w.view(state_of({1, 2})).candidates[0].outcome, "superseded");
}

TEST(ReleaseView, GatheredItemsAndLogs) {
  View w;
  // A step reached through the release's relation, not as a child.
  put(*w.t, "step-r", {{"kind", json::Value("item")}, {"type", json::Value("release_step")}, {"title", json::Value("r")},
                       {"release_step", J(R"({"kind":"review","candidate":"v1.0.0-rc.1"})")}});
  put(*w.t, "rel", {{"related_to/step-r", json::Value(true)}});
  ReleaseState s = state_of({1});
  ReleaseView v = w.view(s);
  ASSERT_EQ(v.candidates[0].steps.size(), 1u);
  EXPECT_EQ(v.candidates[0].steps[0].item, "step-r");

  // Consolidation and gate-fix lines count only in what the bridge wrote.
  w.finding("cons-forged", "qor-stavel:consolidation scope=v1.0.0-rc.1", "owner");
  w.finding("fix-forged", "qor-stavel:gate-fix candidate=v1.0.0-rc.1", "owner");
  w.finding("fix", "qor-stavel:gate-fix candidate=v1.0.0-rc.1");
  v = w.view(s);
  EXPECT_EQ(v.candidates[0].consolidation, std::nullopt);
  EXPECT_EQ(v.candidates[0].fixes, std::vector<std::string>{"fix"});
  w.finding("cons", "qor-stavel:consolidation scope=v1.0.0-rc.1");
  // A plain task becomes the consolidation through the bridge's line; no release_step description
  // is needed.
  EXPECT_EQ(w.view(s).candidates[0].consolidation, "cons");

  // An angle item the bridge made counts by its line, with the state's
  // report as its agent verdict; the same line typed by a person does not.
  w.finding("angle-ux", "qor-stavel:angle scope=v1.0.0-rc.1 angle=ux");
  w.finding("angle-forged", "qor-stavel:angle scope=v1.0.0-rc.1 angle=security", "owner");
  // Matched to the angle item by the name "ux"; the final 1 comes back as the non-blocking count.
  s.candidates[0].angle_reports = {AngleReport{"ux", "go", 0, 1}};
  v = w.view(s);
  ASSERT_EQ(v.candidates[0].angles.size(), 1u);
  EXPECT_EQ(v.candidates[0].angles[0].item, "angle-ux");
  EXPECT_EQ(v.candidates[0].angles[0].verdict, "go");
  EXPECT_EQ(v.candidates[0].angles[0].non_blocking, 1u);
  // Just angle-ux is counted: the forged angle is left out, and so is step-r, a review that is
  // listed among the steps.
  EXPECT_EQ(v.candidates[0].qa_total, 1u);

  // In milliseconds, like the store's times; 64-bit so that the products below stay in range.
  constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;
  ReleaseRun run;
  run.id = 1;
  run.head = "v1.0.0-rc.1";
  run.state = "success";
  // The age runs from the run's last update. Day 10 to day 99 is 89 days and the logs are still
  // there; to day 101 it is 91 days and they are gone, so the limit lies in between.
  run.updated_at = 10 * kDay;
  s.runs = {run};
  s.fetched_at = 99 * kDay;
  EXPECT_FALSE(w.view(s).logs_gone);
  s.fetched_at = 101 * kDay;
  EXPECT_TRUE(w.view(s).logs_gone);
}

}  // namespace
}  // namespace orvane::testing
