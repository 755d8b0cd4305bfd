// The release view over the release item and a state read from GitHub.
#include "store/items/comments.h"
#include "store/releases/release_view_build.h"
#include "support/test_store.h"

namespace orvane::testing {
namespace {

struct View {
  TestStore t = TestStore();
  Caller me;
  const Store::Acting acting{*t, me};

  View() {
    add_participant(*t, "owner", "Olga", "human");
    add_participant(*t, "coord", "Cora", "human");
    add_participant(*t, "agent-1", "Ada", "agent");
    add_participant(*t, "bridge", "qor-stavel", "service");
    put(*t, "proj", {{"kind", json::Value("item")}, {"type", json::Value("project")}, {"title", json::Value("P")},
                     {"stavel_owner", json::Value("owner")}, {"stavel_coordinator", json::Value("coord")}});
    put(*t, "rel", {{"kind", json::Value("item")}, {"type", json::Value("release")}, {"title", json::Value("v1.0.0")},
                    {"assignee", json::Value("owner")}, {"project/proj", json::Value(true)}});
  }
  void comment(std::string_view who, std::string_view text) {
    me.set_author(who);
    me.set_key_kind(KeyKind::Person);
    ASSERT_OK(comments::comment(*t, "rel", who, text));
    t.clock->advance(1000);
  }
  ReleaseView view(const ReleaseState& s) {
    auto v = release_views::release_view(*t, "rel", s);
    EXPECT_OK(v);
    return v.ok() ? std::move(v).value() : ReleaseView{};
  }
};

ReleaseState state_of(std::vector<std::uint32_t> rcs) {
  ReleaseState s;
  s.repo = "acme/shop";
  s.version = "1.0.0";
  for (auto rc : rcs) s.candidates.push_back(Candidate{"v1.0.0-rc." + std::to_string(rc), rc, "", std::nullopt, {}});
  return s;
}

std::vector<std::string> states(const ReleaseView& v) {
  std::vector<std::string> out;
  for (const auto& s : v.steps) out.push_back(s.key + "=" + s.state);
  return out;
}

TEST(ReleaseView, StatusPhaseAndSteps) {
  View w;
  ReleaseView v = w.view(state_of({}));
  EXPECT_EQ(v.status, "packaged");
  EXPECT_EQ(v.phase, "cut");
  EXPECT_EQ(states(v), (std::vector<std::string>{"publication=waiting", "cut=waiting", "release_ci=waiting", "qa=waiting",
                                                 "go=waiting", "closure=waiting"}));
  EXPECT_FALSE(v.failed);
  const json::Value j = v.to_json();
  EXPECT_TRUE(j["bridge_at"].is_null());
  EXPECT_EQ(j.size(), 23u);

  // A cancelled gate on the last candidate fails release CI.
  ReleaseState s = state_of({1});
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
  EXPECT_EQ(v.steps[2].state, "failed");
  ASSERT_TRUE(v.failed);
  EXPECT_EQ(v.failed->key, "release_ci");
  EXPECT_EQ(v.failed->run_id, 7u);
  EXPECT_EQ(v.status, "release_ci");
  EXPECT_EQ(v.phase, "ci");
  EXPECT_EQ(v.candidates[0].gate, "cancelled");

  // The release tag settles CI, QA and GO whatever the runs say.
  s.release_tag = "v1.0.0";
  v = w.view(s);
  EXPECT_EQ(states(v)[2], "release_ci=done");
  EXPECT_EQ(states(v)[3], "qa=done");
  EXPECT_EQ(states(v)[4], "go=done");
  EXPECT_EQ(v.status, "awaiting_go");
  EXPECT_EQ(v.phase, "publication");

  put(*w.t, "rel", {{"status", json::Value("abandoned")}});
  EXPECT_EQ(w.view(s).status, "abandoned");
}

TEST(ReleaseView, CandidatesVerdictsAndRequests) {
  View w;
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
  EXPECT_EQ(v.candidates[0].verdict, "go");
  EXPECT_EQ(v.force_requested, std::nullopt);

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
  EXPECT_EQ(v.candidates[0].qa_total, 1u);
  EXPECT_EQ(v.candidates[0].steps.size(), 1u);
}

}  // namespace
}  // namespace orvane::testing
