// What people ask of a release for the delivery bridge to carry out: QA
// verdicts, abandons and the forced GO, who may ask, and the markers the
// release view reads back.
#include "model/markers.h"
#include "store/caller_binding.h"
#include "store/items/comments.h"
#include "store/items/status.h"
#include "store/reads.h"
#include "store/releases/release_requests.h"
#include "store/releases/release_view_build.h"
#include "support/test_store.h"

namespace orvane::testing {
namespace {

namespace rr = release_requests;

// A release of a project with delivery settings, its steps, and who acts.
struct Release {
  TestStore t = TestStore();
  Caller me;
  // Members are built in declaration order and destroyed in reverse, so this has to stay below t
  // and me, from which it is built. The tests change me afterwards through as(), and the store's
  // checks follow that change.
  const Store::Acting acting{*t, me};

  Release() {
    add_participant(*t, "owner", "Olga", "human");
    add_participant(*t, "coord", "Cora", "human");
    add_participant(*t, "co", "Coco", "human");
    add_participant(*t, "outsider", "Otto", "human");
    add_participant(*t, "agent-1", "Ada", "agent");
    // The project's three delivery settings decide who has a say: owner, coord and co are named
    // here, while outsider and agent-1 are participants without any role.
    put(*t, "proj", {{"kind", json::Value("item")}, {"type", json::Value("project")}, {"title", json::Value("P")},
                     {"stavel_owner", json::Value("owner")}, {"stavel_coordinator", json::Value("coord")},
                     {"stavel_co_owners", J(R"(["co"])")}});
    // The project/proj row ties the release to its project; abandon_project finds "proj" from
    // "rel" this way. The assignee is the same person as the project's owner.
    put(*t, "rel", {{"kind", json::Value("item")}, {"type", json::Value("release")}, {"title", json::Value("v1.0.0")},
                    {"assignee", json::Value("owner")}, {"project/proj", json::Value(true)}});
  }

  std::string step(std::string_view id, std::string_view kind, std::string_view candidate) {
    json::Value spec{{"kind", std::string(kind)}, {"candidate", std::string(candidate)}};
    put(*t, id, {{"kind", json::Value("item")}, {"type", json::Value("release_step")}, {"title", json::Value("s")},
                 {"parent", json::Value("rel")}, {"release_step", spec}});
    // Moving the clock after each write keeps two steps from sharing a time, so a consolidation
    // added later, such as c2 after c1, is also the newer one by the clock.
    t.clock->advance(1000);
    return std::string(id);
  }
  // Changes the shared caller in place, so it holds for all later store calls until the next as().
  // Unless told otherwise the key is a person's, even for an agent's id; nullopt leaves the caller
  // without a key kind.
  void as(std::string_view who, std::optional<KeyKind> key = KeyKind::Person) {
    me.set_author(who);
    me.set_key_kind(key);
  }
  // The defaults form a request that is accepted from the owner or coordinator, so a test names
  // just the part it varies. The judgments are an empty list here; a test that needs some calls
  // request_qa_verdict itself.
  Result<std::string> verdict(std::string_view step, std::string_view call = "go", std::string_view reason = "fine") {
    return rr::request_qa_verdict(*t, step, call, reason, J("[]"));
  }
};

TEST(VerdictRequests, RefusalsAndThePendingRequest) {
  Release r;
  r.step("c1", "consolidation", "v1.0.0-rc.1");
  // An item that exists but is no release step, so the first case fails on the type and not on a
  // missing id.
  put(*r.t, "task", {{"kind", json::Value("item")}, {"type", json::Value("task")}, {"title", json::Value("t")}});
  struct Case {
    const char* as;
    const char* step;
    const char* call;
    const char* reason;
    const char* error;
  };
  // Each row breaks one condition and leaves the others met, so the message shows which check
  // answered. The reason of two spaces counts as empty, and GO in capitals is not go.
  const Case cases[] = {
      {"owner", "task", "go", "x", "invalid value for field “step”: not a release step"},
      {"owner", "c1", "GO", "x", "invalid value for field “call”: the verdict is neither go nor hold"},
      {"owner", "c1", "hold", "  ", "invalid value for field “reason”: a reason is required"},
      {"agent-1", "c1", "go", "x", "invalid value for field “participant”: a QA verdict is given by a person, never by an agent"},
      {"co", "c1", "go", "x",
       "invalid value for field “participant”: only the project owner or release coordinator may give the verdict"},
  };
  for (const Case& c : cases) {
    // No key kind is passed, so agent-1 acts with a person's key here: the refusal has to come
    // from its participant entry, which says agent.
    r.as(c.as);
    const std::size_t before = r.t->log().size();
    auto made = r.verdict(c.step, c.call, c.reason);
    ASSERT_FALSE(made.ok()) << c.error;
    EXPECT_EQ(made.error().message(), c.error);
    // An unchanged log length shows that the checks come before the first write: a refused request
    // leaves no trace.
    EXPECT_EQ(r.t->log().size(), before);
  }

  r.as("coord");
  auto first = r.verdict("c1", "hold", "  blocking crash ");
  ASSERT_OK(first);
  // This asks for go where the pending request says hold, and is refused all the same: one open
  // request blocks its step whatever the new one contains.
  auto again = r.verdict("c1");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "invalid value for field “step”: a verdict request is already pending");
  const auto row = rr::qa_verdict_request(*r.t, *first);
  ASSERT_TRUE(row);
  // The reason was sent with spaces around it and is stored trimmed. The status is "sent" because
  // no result has been written to the request yet.
  EXPECT_EQ(row->reason, "blocking crash");
  EXPECT_EQ(row->by, "coord");
  EXPECT_EQ(row->status, "sent");

  auto doc = rr::qa_verdict_document(*r.t, *row);
  ASSERT_OK(doc);
  EXPECT_EQ((*doc)["schema"], "qor-stavel/qa-verdict/1");
  EXPECT_EQ((*doc)["verdict"], "hold");
  EXPECT_EQ((*doc)["between_angles"], "blocking crash");

  // The bridge's result frees the step.
  put(*r.t, *first, {{"result", J(R"({"ok":false,"message":"no"})")}});
  // The status follows from the result row: ok false reads as refused. That request is no longer
  // pending, so the next ask on c1 succeeds and the step then lists both.
  EXPECT_EQ(rr::qa_verdict_request(*r.t, *first)->status, "refused");
  ASSERT_OK(r.verdict("c1"));
  EXPECT_EQ(rr::qa_verdict_requests(*r.t, "c1").size(), 2u);

  // A newer candidate makes the old request out of date, and refuses new ones.
  r.step("c2", "consolidation", "v1.0.0-rc.2");
  // row was read before c2 existed, yet the document is refused: the current candidate is looked
  // up when the document is built, not taken from the row.
  auto stale = rr::qa_verdict_document(*r.t, *row);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().message(),
            "invalid value for field “candidate”: v1.0.0-rc.1 is no longer the release's current candidate: the "
            "request is out of date");
  // Two refusals could apply to another ask on c1, an open request and the newer candidate. A
  // result is written first, and the answer expected below is the one about the candidate.
  put(*r.t, rr::qa_verdict_requests(*r.t, "c1").front().id, {{"result", J(R"({"ok":true,"message":"posted"})")}});
  EXPECT_EQ(r.verdict("c1").error().message(),
            "invalid value for field “candidate”: a newer candidate is being judged: the verdict is for the current one");

  // An entity without its reason is no request.
  put(*r.t, "broken", {{"kind", json::Value("qa_verdict_request")}, {"step", json::Value("c1")}});
  EXPECT_FALSE(rr::qa_verdict_request(*r.t, "broken"));
}

TEST(VerdictRequests, TheDocumentCarriesTheJudgmentsAsGiven) {
  Release r;
  r.step("c1", "consolidation", "v1.0.0-rc.1");
  r.as("owner");
  auto id = rr::request_qa_verdict(*r.t, "c1", "go", "fine",
                                   J(R"([{"angle":"security","id":"security-1","decision":"rejected","reason":"no"}])"));
  ASSERT_OK(id);
  auto doc = rr::qa_verdict_document(*r.t, *rr::qa_verdict_request(*r.t, *id));
  ASSERT_OK(doc);
  // Compares the whole JSON value, so a field lost, renamed or added inside a judgment would fail
  // here.
  EXPECT_EQ((*doc)["findings"], J(R"([{"angle":"security","id":"security-1","decision":"rejected","reason":"no"}])"));
}

TEST(AbandonRequests, WhoMayAbandonAndWhen) {
  Release r;
  r.as("outsider");
  EXPECT_EQ(rr::request_release_abandon(*r.t, "rel").error().message(),
            "invalid value for field “participant”: only the project owner or release coordinator may abandon a release");
  EXPECT_FALSE(rr::abandon_project(*r.t, "rel").ok());
  // An agent bound to the owner's id is no person.
  put(*r.t, "agent-owner", {{"kind", json::Value("participant")}, {"type", json::Value("agent")}});
  r.as("agent-1", KeyKind::Agent);
  EXPECT_FALSE(rr::request_release_abandon(*r.t, "rel").ok());

  r.as("co");
  // A co-owner may abandon a release, though the verdict cases above refuse the same person: the
  // two rights have different circles. With value_or a refusal shows up as a plain mismatch
  // against "proj".
  EXPECT_EQ(rr::abandon_project(*r.t, "rel").value_or(""), "proj");
  auto first = rr::request_release_abandon(*r.t, "rel");
  ASSERT_OK(first);
  r.as("coord");
  // A pending request does not take the right away, only the second ask.
  EXPECT_TRUE(rr::abandon_project(*r.t, "rel").ok());
  EXPECT_EQ(rr::request_release_abandon(*r.t, "rel").error().message(),
            "invalid value for field “release”: an abandon request is already pending");
  ASSERT_OK(rr::record_abandon_result(*r.t, *first, RequestResult{true, "closed", std::nullopt}));
  // The empty third member of the result leaves no key behind, not even a null: just message and
  // ok are stored.
  EXPECT_EQ(json::write(*reads::value_of(*r.t, *first, "result")), R"({"message":"closed","ok":true})");
  EXPECT_EQ(rr::release_abandon_request(*r.t, *first)->status, "done");
  // Recording a result closes the request, not the release. The status of "rel" is still open, so
  // a new abandon request is accepted once the first one is done.
  ASSERT_OK(rr::request_release_abandon(*r.t, "rel"));
  const auto rows = rr::release_abandon_requests(*r.t, "rel");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_GT(rows[0].id, rows[1].id);  // same millisecond: id order, descending
  EXPECT_EQ(rr::record_abandon_result(*r.t, "nope", {}).error().kind(), ErrorKind::ItemNotFound);

  // Deploying already counts as published, so even the owner is refused. abandon_project applies
  // the same limit, which keeps the right and the request in agreement.
  put(*r.t, "rel", {{"status", json::Value("deploying")}});
  r.as("owner");
  EXPECT_EQ(rr::request_release_abandon(*r.t, "rel").error().message(),
            "invalid value for field “release”: the release is already published or closed");
  EXPECT_FALSE(rr::abandon_project(*r.t, "rel").ok());
  EXPECT_EQ(rr::abandon_project(*r.t, "nope").error().kind(), ErrorKind::ItemNotFound);
}

// The bridge carries the abandon out; nobody else closes a release so,
// and an agent named like the bridge is not it.
TEST(AbandonRequests, OnlyTheBridgeCarriesItOut) {
  Release r;
  // Both participants bear the bridge's name and differ in type alone, service against agent, so
  // the refusal of the second shows that the name is not enough.
  add_participant(*r.t, "bridge", "qor-stavel", "service");
  add_participant(*r.t, "fake-bridge", "qor-stavel", "agent");
  for (const char* who : {"owner", "fake-bridge"}) {
    r.as(who);
    EXPECT_EQ(rr::carry_out_release_abandon(*r.t, "rel").error().message(),
              "invalid value for field “participant”: only the delivery bridge carries out an abandon")
        << who;
  }
  // No status row was written for this release, and it reads as packaged; the two refused calls
  // have not changed that.
  EXPECT_EQ(status::status_of(*r.t, "rel"), "packaged");
  // The bridge acts without a key kind, so the check must not require one; its service entry is
  // what lets it through.
  r.as("bridge", std::nullopt);
  ASSERT_OK(rr::carry_out_release_abandon(*r.t, "rel"));
  EXPECT_EQ(status::status_of(*r.t, "rel"), "abandoned");
  // The status change is credited to the participant's id, "bridge", not to the name it shares
  // with the agent.
  EXPECT_EQ(r.t->log().winner("rel", "status")->by, "bridge");
  // A second run is an error and not a silent success, so a caller that repeats the call has to
  // expect this refusal.
  EXPECT_EQ(rr::carry_out_release_abandon(*r.t, "rel").error().message(),
            "invalid value for field “release”: the release is already published or closed");
  put(*r.t, "task", {{"kind", json::Value("item")}, {"type", json::Value("task")}, {"title", json::Value("t")}});
  EXPECT_FALSE(rr::carry_out_release_abandon(*r.t, "task").ok());
}

// The hand-set hold is the tag "hold" in any case; the view reads it as
// held until the release has its tag.
TEST(HoldRelease, TheTagAndTheViewsHeldFlag) {
  Release r;
  r.as("owner");
  // Builds a fresh state on each call in which only the release tag varies, so a change in held
  // comes either from that argument or from the item's tags in the store.
  auto held = [&](std::optional<std::string> release_tag = std::nullopt) {
    ReleaseState state;
    state.repo = "o/r";
    state.version = "1.0.0";
    state.release_tag = std::move(release_tag);
    return release_views::release_view(*r.t, "rel", state)->held;
  };
  EXPECT_FALSE(held());
  ASSERT_OK(rr::hold_release(*r.t, "rel", true));
  EXPECT_EQ(r.t->get_item("rel")->tags, std::vector<std::string>{"hold"});
  EXPECT_TRUE(held());
  // The hold tag is still on the item here; the release tag alone turns the flag off.
  EXPECT_FALSE(held("v1.0.0"));
  ASSERT_OK(rr::hold_release(*r.t, "rel", false));
  EXPECT_FALSE(held());
  // Written as a row directly, because hold_release itself sets the lower-case spelling. Lifting
  // the hold must then remove HOLD too: clearing only "hold" would leave the release held.
  put(*r.t, "rel", {{"tag/HOLD", json::Value(true)}});
  EXPECT_TRUE(held());
  ASSERT_OK(rr::hold_release(*r.t, "rel", false));
  EXPECT_TRUE(r.t->get_item("rel")->tags.empty());
  put(*r.t, "task", {{"kind", json::Value("item")}, {"type", json::Value("task")}, {"title", json::Value("t")}});
  EXPECT_EQ(rr::hold_release(*r.t, "task", true).error().message(), "invalid value for field “release”: not a release");
  EXPECT_EQ(rr::hold_release(*r.t, "nope", true).error().kind(), ErrorKind::ItemNotFound);
}

TEST(ForcedGo, TheOwnersRequestIsOneComment) {
  Release r;
  struct Case {
    const char* as;
    std::optional<KeyKind> key;
    const char* candidate;
    const char* error;
  };
  // The third row has the owner's id with an agent's key, so the key kind alone is enough for a
  // refusal. The last one refuses the coordinator, who may give verdicts and abandon but not force
  // a GO.
  const Case cases[] = {
      {"owner", KeyKind::Person, "v1.2.0 rc.1", "invalid value for field “candidate”: a candidate tag, such as v1.2.0-rc.1"},
      {"agent-1", KeyKind::Agent, "v1.2.0-rc.1",
       "invalid value for field “author”: only a person may force a release's GO, never an agent"},
      {"owner", KeyKind::Agent, "v1.2.0-rc.1",
       "invalid value for field “author”: only a person may force a release's GO, never an agent"},
      {"coord", KeyKind::Person, "v1.2.0-rc.1", "invalid value for field “author”: only the release's owner may force its GO"},
  };
  for (const Case& c : cases) {
    r.as(c.as, c.key);
    auto made = rr::request_forced_go(*r.t, "rel", c.candidate);
    ASSERT_FALSE(made.ok()) << c.error;
    EXPECT_EQ(made.error().message(), c.error);
    // Without a candidate only who asks and the release decide.
    auto may = rr::forced_go_allowed(*r.t, "rel", std::nullopt);
    // Sorts the rows by their message: the one about the candidate must pass when no candidate is
    // given, and the others must fail with the same words as the request did.
    if (std::string_view(c.error).find("candidate") != std::string_view::npos) {
      EXPECT_TRUE(may.ok()) << c.error;
    } else {
      EXPECT_EQ(may.ok() ? std::string() : may.error().message(), c.error);
    }
  }
  r.as("owner");
  // The spaces around the tag are trimmed before it is checked and written, whereas the space
  // inside "v1.2.0 rc.1" above made it invalid.
  auto made = rr::request_forced_go(*r.t, "rel", " v1.2.0-rc.1 ");
  ASSERT_OK(made);
  const auto item = r.t->get_item("rel");
  ASSERT_OK(item);
  // The request is kept as a comment on the release, and a count of one also proves that the four
  // refused attempts wrote none.
  ASSERT_EQ(item->comments.size(), 1u);
  EXPECT_TRUE(item->comments[0].text.starts_with(
      "<!-- qor-stavel:forced-go-request candidate=v1.2.0-rc.1 -->\nEmergency publication of v1.2.0-rc.1, asked"));
  EXPECT_EQ(item->comments[0].author, "owner");

  put(*r.t, "rel", {{"status", json::Value("abandoned")}});
  EXPECT_EQ(rr::request_forced_go(*r.t, "rel", "v1.2.0-rc.1").error().message(),
            "invalid value for field “release”: the release is closed");
  EXPECT_FALSE(rr::forced_go_allowed(*r.t, "rel", std::nullopt).ok());
  EXPECT_EQ(rr::forced_go_allowed(*r.t, "task-x", std::nullopt).error().kind(), ErrorKind::ItemNotFound);
}

TEST(Markers, Readers) {
  const std::vector<GhComment> comments = {
      {"1", "  <!-- qor-stavel:verdict-invalid candidate=v1.0.0-rc.2 -->\n- bad schema\n  - no item\n"},
      {"2", "<!-- qor-stavel:verdict-invalid candidate=v1.0.0-rc.3\n- unclosed"},
      {"3", "<!-- qor-stavel:verdict-ignored candidate=v1.0.0-rc.2 comment=c9 -->\nVerdict on `v1.0.0-rc.2`: too late."},
      {"4", "<!-- qor-stavel:verdict-ignored candidate=v1.0.0-rc.2 comment=c9 -->\n."},
  };
  // The indent and the dash are stripped from each line of the list, so "  - no item" reads as "no
  // item".
  EXPECT_EQ(qa_verdict::invalid_errors(comments, "v1.0.0-rc.2"), (std::vector<std::string>{"bad schema", "no item"}));
  EXPECT_EQ(qa_verdict::invalid_errors(comments, "v1.0.0-rc.1"), std::nullopt);
  // The marker for rc.3 is never closed with its arrow, so it counts as absent, and the answer is
  // nullopt as for a candidate nobody mentions.
  EXPECT_EQ(qa_verdict::invalid_errors(comments, "v1.0.0-rc.3"), std::nullopt);
  // The reason is what follows the "Verdict on" opening, without its final full stop. The fourth
  // comment has the same candidate and comment id but holds only a full stop, and does not
  // displace it.
  EXPECT_EQ(qa_verdict::ignored_reason(comments, "v1.0.0-rc.2", "c9"), "too late");
  // The kind has to match whole, so verdict-invalid is no verdict. Blank space may come before the
  // marker, other text may not.
  EXPECT_FALSE(is_verdict_marker("<!-- qor-stavel:verdict-invalid candidate=x -->"));
  EXPECT_TRUE(is_verdict_marker("\n <!-- qor-stavel:verdict candidate=x -->"));
  EXPECT_FALSE(is_verdict_marker("hi <!-- qor-stavel:verdict candidate=x -->"));

  const auto release = store::releases::any_marker("x <!-- qor-stavel:release product=web version=2.1.0 pulls=4,7 -->",
                                                   "release");
  ASSERT_TRUE(release);
  EXPECT_EQ(release->begin()->first, "product");
  EXPECT_EQ(store::releases::csv(release->at("pulls")), (std::vector<std::string>{"4", "7"}));
  // The backtick ends the marker, so tail=x is not among its fields and only product is left.
  EXPECT_EQ(store::releases::any_marker("Body `qor-stavel:release product=web` tail=x", "release")->size(), 1u);
  EXPECT_EQ(store::releases::any_marker("<!-- qor-stavel:release version= version=2.0 -->", "release")->at("version"),
            "2.0");
  // The two readers differ on an empty value: any_marker passes over it and takes the second
  // version, while marker_field stops at the first and finds nothing.
  EXPECT_EQ(qa_verdict::marker_field("<!-- qor-stavel:release version= version=2.0 -->", "<!-- qor-stavel:release ",
                                     "version"),
            std::nullopt);
  // The bare marker is not found in the first line of a text, but is found on a line of its own
  // after "fix" in the next check.
  EXPECT_FALSE(store::releases::marker_fields("qor-stavel:gate-fix candidate=v1", "gate-fix"));
  EXPECT_EQ(store::releases::marker_fields("fix\nqor-stavel:gate-fix candidate=v1 `x`", "gate-fix")->at("candidate"),
            "v1");
  // Values compare whole: rc.1 is not rc.10.
  const std::string body = "Fix\nqor-stavel:gate-fix candidate=v1.0.0-rc.10\n";
  EXPECT_FALSE(store::releases::has_marker(body, "gate-fix", "candidate", "v1.0.0-rc.1"));
  EXPECT_TRUE(store::releases::has_marker(body, "gate-fix", "candidate", "v1.0.0-rc.10"));
  // The fields end with the marker's line, so the candidate on the line below does not belong to
  // it.
  EXPECT_FALSE(store::releases::has_marker("Fix\nqor-stavel:gate-fix scope=x\ncandidate=v1", "gate-fix", "candidate", "v1"));
}

}  // namespace
}  // namespace orvane::testing
