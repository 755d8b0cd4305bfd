// The rows of a release's view that read the store: its steps with their
// tickets' phase and verdict, and the live items among a list of ids.
#include "store/releases/release_rows.h"
#include "support/test_store.h"

namespace orvane::testing {
namespace {

// Writes release steps straight into a test store and reads them back as the items that
// release_step_rows takes, so a test controls the spec, the result and the status of each step.
struct Release {
  TestStore t = TestStore();

  // Both spec and result are JSON source, so a result that is a plain text needs its own quotes
  // inside the literal. Without a result no row is written at all.
  void step(std::string_view id, std::string_view spec, std::optional<std::string> result = {},
            std::string_view status = "todo") {
    Rows rows{{"kind", json::Value("item")},
              {"type", json::Value("release_step")},
              {"title", json::Value(std::string(id))},
              {"status", json::Value(std::string(status))},
              {"release_step", J(spec)}};
    if (result) rows.emplace_back("result", J(*result));
    put(*t, id, std::move(rows));
  }

  std::vector<Item> items(const std::vector<std::string>& ids) {
    std::vector<Item> out;
    for (const auto& id : ids) {
      auto it = t->get_item(id);
      // Fatal assertions work only in functions returning void, so an id that cannot be read is
      // reported here and left out of the list.
      EXPECT_TRUE(it.ok()) << id;
      if (it.ok()) out.push_back(std::move(it).value());
    }
    return out;
  }
};

TEST(ReleaseRows, StepsOfTheReleaseWithPhaseAndVerdict) {
  Release r;
  r.step("s-angle", R"({"kind": "angle", "candidate": "v1.2.0", "angle": "ux"})", R"({"verdict": "approved"})",
         "in_progress");
  r.step("s-review", R"({"kind": "review", "candidate": "v1.2.0"})", R"("looks good")");
  r.step("s-other", R"({"kind": "review", "candidate": "v1.3.0"})");
  r.step("s-note", R"({"kind": "release_note", "candidate": "v1.2.0"})", R"({"verdict": 3})", "done");
  r.step("s-cons", R"({"kind": "consolidation", "candidate": "v1.2.0"})", R"({"verdict": "blocked", "x": 1})");
  put(*r.t, "task", {{"kind", json::Value("item")}, {"type", json::Value("task")}, {"title", json::Value("t")}});

  const std::vector<ReleaseStepRow> expected = {
      {"s-angle", StepKind::Angle, "ux", "running", "approved"},
      // A result that is a text holds no verdict.
      {"s-review", StepKind::Review, std::nullopt, "waiting", std::nullopt},
      {"s-note", StepKind::ReleaseNote, std::nullopt, "done", std::nullopt},
      {"s-cons", StepKind::Consolidation, std::nullopt, "waiting", "blocked"},
  };
  EXPECT_EQ(release_step_rows(*r.t, r.items({"s-angle", "task", "s-review", "s-other", "s-note", "s-cons"}), "v1.2.0"),
            expected);
  EXPECT_TRUE(release_step_rows(*r.t, r.items({"s-angle"}), "v9").empty());
}

TEST(ReleaseRows, LiveItemsKeepTheIdsOrder) {
  Release r;
  r.step("a", R"({"kind": "review", "candidate": "v1"})");
  r.step("b", R"({"kind": "review", "candidate": "v1"})");
  r.step("gone", R"({"kind": "review", "candidate": "v1"})");
  put(*r.t, "gone", {{"deleted", json::Value(true)}});

  std::vector<std::string> ids;
  // Five ids give three items: the unknown and the deleted one are passed over without an error,
  // and b comes twice because repeats are kept.
  for (const Item& it : live_items(*r.t, {"b", "missing", "gone", "a", "b"})) ids.push_back(it.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "b"}));
}

}  // namespace
}  // namespace orvane::testing
