// The readers of markers and bot lines the release view applies to its
// items and comments.
#include <gtest/gtest.h>

#include "store/releases/release_readers.h"
#include "support/json_text.h"

namespace orvane::store::releases {
namespace {

using orvane::testing::J;

// A hidden marker gives its key and value pairs, whatever text surrounds it.
TEST(ReleaseReaders, MarkersAndCandidateLines) {
  EXPECT_EQ(hidden_marker("x <!-- qor-stavel:verdict candidate=v1 verdict=go --> y", "verdict"),
            (MarkerFields{{"candidate", "v1"}, {"verdict", "go"}}));
  // The marker name is matched whole, so "verdict-invalid" is not read as "verdict" with extra
  // text.
  EXPECT_EQ(hidden_marker("<!-- qor-stavel:verdict-invalid candidate=v1 -->", "verdict"), std::nullopt);
  EXPECT_EQ(hidden_marker("<!-- qor-stavel:verdict candidate=v1", "verdict"), std::nullopt);  // unclosed

  // marked_comment needs both halves: the hidden marker with the candidate and the visible line of
  // the same name.
  const std::string marked = "<!-- qor-stavel:stuck-pr candidate=v1-rc.1 pr=4 -->\nqor-stavel:stuck-pr pr=4";
  EXPECT_TRUE(marked_comment(marked, "stuck-pr", "v1-rc.1"));
  // Candidates are compared whole; a prefix test would mix up rc.1 and rc.10.
  EXPECT_FALSE(marked_comment(marked, "stuck-pr", "v1-rc.10"));
  EXPECT_FALSE(marked_comment("<!-- qor-stavel:stuck-pr candidate=v1-rc.1 -->", "stuck-pr", "v1-rc.1"));  // no line

  EXPECT_EQ(candidate_tag("Gate.\nqor-stavel:candidate tag=v2-rc.3 class=code"), "v2-rc.3");
  EXPECT_EQ(candidate_tag("qor-stavel:candidate tag=v2-rc.3"), std::nullopt);  // never the first line

  struct VerdictCase {
    const char* text;
    const char* candidate;
    const char* verdict;  // null: none
  };
  // The order of fields in the marker does not matter. A marker without a candidate counts for the
  // latest one, v2 in this loop, so the same no-go text answers for v2 and not for v1. The verdict
  // "hold" is not accepted from a comment.
  const VerdictCase verdicts[] = {
      {"<!-- qor-stavel:verdict verdict=go candidate=v1 -->\norvane:verdict go", "v1", "go"},
      {"<!-- qor-stavel:verdict verdict=no-go -->\norvane:verdict no-go", "v2", "no-go"},  // the latest
      {"<!-- qor-stavel:verdict verdict=no-go -->\norvane:verdict no-go", "v1", nullptr},
      {"<!-- qor-stavel:verdict verdict=go candidate=v1 -->", "v1", nullptr},  // no orvane line
      {"<!-- qor-stavel:verdict verdict=hold candidate=v1 -->\norvane:verdict hold", "v1", nullptr},
  };
  for (const auto& c : verdicts)
    EXPECT_EQ(verdict_comment(c.text, c.candidate, "v2"),
              c.verdict ? std::optional<std::string>(c.verdict) : std::nullopt)
        << c.text;
}

TEST(ReleaseReaders, FindingsDecisionsStepsAndAngles) {
  Item f;
  f.id = "f1";
  f.title = "Token in log";
  f.description = "Seen.\nqor-stavel:finding candidate=v1 angle=security id=S-3 blocking=true";
  auto row = finding_row(f, "v1", "todo");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->to_json(), J(R"({"angle":"security","id":"S-3","summary":"Token in log","decision":"accepted",)"
                              R"("blocking":true,"reason":null,"ticket":null})"));
  EXPECT_EQ(finding_row(f, "v1", "cancel")->decision, "rejected");
  // The candidate is matched whole here too, so v1 does not serve v10.
  EXPECT_FALSE(finding_row(f, "v10", "todo"));

  const auto named = decision_mark("<!-- qor-stavel:decision decision=rejected candidate=v1 ticket=T-2 -->");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->ticket, "T-2");
  // A decision that names its candidate ignores the time window: 0 lies outside 100 to 200 and
  // still applies, while v2 is refused at 150.
  EXPECT_TRUE(decision_applies(*named, "v1", 0, 100, 200));
  EXPECT_FALSE(decision_applies(*named, "v2", 150, 100, 200));
  const auto bare = decision_mark("<!-- qor-stavel:decision accepted -->");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->decision, "accepted");
  // A bare decision is placed by its time alone. The upper bound is exclusive, so 150 applies and
  // 200 does not; without bounds it applies at 5.
  EXPECT_TRUE(decision_applies(*bare, "v1", 150, 100, 200));
  EXPECT_FALSE(decision_applies(*bare, "v1", 200, 100, 200));
  EXPECT_TRUE(decision_applies(*bare, "v1", 5, std::nullopt, std::nullopt));
  EXPECT_FALSE(decision_mark("<!-- qor-stavel:decision maybe -->"));

  Item a;
  a.id = "a1";
  a.description = "Angle.\nqor-stavel:angle scope=v1 angle=security";
  // The issue link comes first on purpose: the row's pull request address must be picked by the
  // link's form, not its position.
  a.web_links = {WebLink{"l1", "https://github.com/o/r/issues/1", {}, {}, {}, {}},
                 WebLink{"l2", "https://github.com/o/r/pull/9", {}, {}, {}, {}}};
  EXPECT_TRUE(is_step_of(a, "v1"));
  EXPECT_FALSE(is_step_of(a, "v10"));
  Item step;
  // The structured step names its candidate itself, so no description line is needed.
  step.release_step = StepSpec{StepKind::Review, std::nullopt, "v2"};
  EXPECT_TRUE(is_step_of(step, "v2"));

  // Done with an accepted blocking finding: hold, counted from the
  // findings; without accepted findings the agent's verdict speaks.
  const std::vector<FindingDecision> decisions = {*row};
  // The agent reported "go" with zero blocking findings, but the one accepted finding from the
  // test's start outweighs both values.
  auto held = angle_row(a, "v1", "done", true, decisions, AngleVerdict{"go", 0, 0});
  ASSERT_TRUE(held);
  EXPECT_EQ(held->verdict, "hold");
  EXPECT_EQ(held->blocking, 1u);
  EXPECT_EQ(held->pr_url, "https://github.com/o/r/pull/9");
  auto agent = angle_row(a, "v1", "todo", false, {}, AngleVerdict{"go", 0, 2});
  EXPECT_EQ(agent->verdict, "go");
  EXPECT_EQ(agent->non_blocking, 2u);
  // With neither findings nor an agent verdict, the row is still made and marked as unread.
  EXPECT_TRUE(angle_row(a, "v1", "todo", false, {}, std::nullopt)->report_unread);
  EXPECT_FALSE(angle_row(a, "v2", "todo", false, {}, std::nullopt));

  // "android" is not a known shell, so the note fails although both texts are present. An internal
  // note needs neither texts nor shells.
  Item ticket;
  ticket.description = "## Release note\nShells: web, android\nEN: a\nFR: b\n";
  const auto problem = ticket_note_problem(ticket);
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->code, "invalid_shells");
  ticket.description = "## Release note\nInternal: refactor\n";
  EXPECT_FALSE(ticket_note_problem(ticket));
}

}  // namespace
}  // namespace orvane::store::releases
