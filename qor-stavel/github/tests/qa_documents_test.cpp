// The QA report and verdict checkers: the messages, word for word and in
// their order, on documents built from one valid base.
#include <gtest/gtest.h>

#include <functional>

#include "base/json.h"
#include "github_app/qa_documents.h"

namespace qor_stavel {
namespace {

using orvane::json::Value;

// A finding that passes even the strict rules: it has a class and a variants array, and not being
// testable it needs no `proposed_test`.
Value finding(std::string id, bool blocking) {
  return Value{{"id", id},          {"blocking", blocking}, {"summary", "s"},     {"anchor", "a.cpp:1"},
               {"evidence", "e"},   {"testable", false},     {"class", "inv"},    {"variants", Value::array()}};
}

// The valid base: `hold` with one blocking finding, so verdict and findings agree. A test that
// changes either has to expect the verdict messages as well.
Value report() {
  return Value{{"schema", "qor-stavel/qa-report/3"}, {"candidate", "1.2.0-rc.1"}, {"angle", "security"},
               {"item", "sec-1"},  {"verdict", "hold"},  {"checked", {"the login"}},
               {"findings", {finding("security-1", true)}}};
}

// Goes through written JSON, as the checker takes text. An empty result means that a report was
// returned, because the checker never returns an empty message list.
QaMessages report_errors(const Value& doc) {
  auto r = check_qa_report(orvane::json::write(doc), "1.2.0-rc.1", "security");
  return std::holds_alternative<QaMessages>(r) ? std::get<QaMessages>(r) : QaMessages{};
}

TEST(QaReport, ValidReportIsRead) {
  Value doc = report();
  // Blanks around the candidate are trimmed before the comparison, so this still matches.
  doc["candidate"] = " 1.2.0-rc.1\n";
  // The two blanks and the number are dropped without a message, and the last entry is kept
  // trimmed.
  doc["checked"] = {"", "  ", 3, " the login "};
  auto r = check_qa_report(orvane::json::write(doc), "1.2.0-rc.1", "security");
  ASSERT_TRUE(std::holds_alternative<QaReport>(r));
  const QaReport& q = std::get<QaReport>(r);
  EXPECT_EQ(q.checked, std::vector<std::string>{"the login"});
  ASSERT_EQ(q.findings.size(), 1u);
  EXPECT_EQ(q.findings[0].class_name, "inv");
  // A reviewer in place of the item.
  doc.erase("item");
  // With `item` erased, the reviewer alone keeps the report valid, and the record's item is empty.
  doc["reviewer"] = "qa-bot";
  r = check_qa_report(orvane::json::write(doc), "1.2.0-rc.1", "security");
  ASSERT_TRUE(std::holds_alternative<QaReport>(r));
  EXPECT_FALSE(std::get<QaReport>(r).item);
}

TEST(QaReport, Messages) {
  struct Case {
    const char* label;
    std::function<void(Value&)> change;
    // The complete list in order, so an additional message fails the case as well.
    QaMessages want;
  };
  // Each case breaks the base in one respect. Where a change touches the verdict rule, a second
  // effect shows: without its summary the only blocking finding is dropped and `hold` has nothing
  // to rest on, and the case with `findings` as a string sets `go` to avoid just that message.
  const std::vector<Case> cases = {
      {"old schema", [](Value& d) { d["schema"] = "qor-stavel/qa-report/1"; },
       {"`schema` must be \"qor-stavel/qa-report/3\", got Some(\"qor-stavel/qa-report/1\") (a finding is `blocking` "
        "true or false)"}},
      {"schema number", [](Value& d) { d["schema"] = 3; },
       {"`schema` must be \"qor-stavel/qa-report/3\", got None (a finding is `blocking` true or false)"}},
      {"verdict with a blank", [](Value& d) { d["verdict"] = "go "; }, {"`verdict` must be one of \"go\", \"hold\""}},
      {"angle", [](Value& d) { d["angle"] = "perf\t"; }, {"`angle` must be \"security\", got Some(\"perf\")"}},
      {"checked", [](Value& d) { d["checked"] = {"", 1}; },
       {"`checked` is empty: \"found nothing\" is not \"did nothing\" \xe2\x80\x94 name what was examined"}},
      {"hold without summary",
       [](Value& d) { d["findings"][0].erase("summary"); },
       {"findings[0].summary is missing", "a `hold` verdict requires at least one blocking finding"}},
      {"ids",
       [](Value& d) {
         // The first id keeps `hold` valid; the others are non-blocking and differ only in their
         // ids. "security-007" draws no message, "Security-1" shows that case counts, and the last
         // repeats the first.
         d["findings"] = {finding("security-1", true), finding("security-007", false), finding("security-", false),
                          finding("security-1a", false), finding("Security-1", false), finding("security-1", false)};
         // One past the six above, so a seventh finding that is empty. It gets no message for
         // class or variants: without `blocking` it is not strict, and absent keys are then
         // allowed.
         d["findings"][6] = Value::object();
       },
       {"findings[2].id \"security-\" must be `security-<n>`", "findings[3].id \"security-1a\" must be `security-<n>`",
        "findings[4].id \"Security-1\" must be `security-<n>`", "findings[5].id \"security-1\" is used twice",
        "findings[6].id \"\" must be `security-<n>`", "findings[6].blocking must be true or false",
        "findings[6].summary is missing", "findings[6].anchor is missing", "findings[6].evidence is missing",
        "findings[6].testable must be true or false"}},
      {"strict class and variants",
       [](Value& d) {
         // The base finding is blocking under schema 3, so both keys are required. It is still
         // kept in the list, which is why no verdict message follows.
         d["findings"][0].erase("class");
         d["findings"][0].erase("variants");
       },
       {"findings[0].class must be a non-empty string naming the invariant",
        "findings[0].variants must be an array of strings (empty when none seen)"}},
      {"not part of the report",
       [](Value& d) {
         // Null on purpose: the key's presence is refused, not its value.
         d["findings"][0]["severity"] = nullptr;
         d["findings"][0]["fixed_in_branch"] = true;
         // One good entry and one number: a single message for the number.
         d["findings"][0]["variants"] = {"x", 2};
         // The base has no `proposed_test`, so turning this on is enough for the message.
         d["findings"][0]["testable"] = true;
       },
       {"findings[0].severity is not part of the report: a finding is `blocking` true or false, and an angle fixes "
        "nothing",
        "findings[0].fixed_in_branch is not part of the report: a finding is `blocking` true or false, and an angle "
        "fixes nothing",
        "findings[0].variants entries must be non-empty strings with anchors",
        "findings[0]: a testable finding names its `proposed_test`"}},
      {"go with blocking", [](Value& d) { d["verdict"] = "go"; }, {"a blocking finding makes the verdict `hold`"}},
      {"findings", [](Value& d) { d["findings"] = "none"; d["verdict"] = "go"; },
       {"`findings` must be a list (empty when nothing was found)"}},
  };
  for (const Case& c : cases) {
    // A fresh base each time, so no case sees another's change.
    Value doc = report();
    c.change(doc);
    EXPECT_EQ(report_errors(doc), c.want) << c.label;
  }
  // The second schema needs neither class nor variants; a blank class of a
  // non-blocking finding is refused under both.
  Value v2 = report();
  v2["schema"] = "qor-stavel/qa-report/2";
  v2["findings"][0].erase("class");
  v2["findings"][0].erase("variants");
  // The finding is blocking and has neither key, yet passes: the same document under schema 3
  // gives the two messages of the strict case above.
  EXPECT_EQ(report_errors(v2), QaMessages{});
  v2["findings"].push_back(finding("security-2", false));
  // Blank but present, which differs from the erased key of the first finding.
  v2["findings"][1]["class"] = "";
  EXPECT_EQ(report_errors(v2), QaMessages{"findings[1].class must be a non-empty string naming the invariant"});
  EXPECT_EQ(report_errors(report()).size(), 0u);
  // A blank angle is never read as a text, so an empty expected angle matches no document. Only
  // the first message is compared, because the finding's id fails against the empty angle too.
  auto empty_angle = check_qa_report(orvane::json::write(report()), "1.2.0-rc.1", "");
  ASSERT_TRUE(std::holds_alternative<QaMessages>(empty_angle));
  EXPECT_EQ(std::get<QaMessages>(empty_angle)[0], "`angle` must be \"\", got Some(\"security\")");
  EXPECT_EQ(std::get<QaMessages>(check_qa_report("[]", "c", "a")), QaMessages{"the report is not a JSON object"});
  // Only the beginning is compared; the rest is the JSON parser's own text.
  EXPECT_TRUE(std::get<QaMessages>(check_qa_report("", "c", "a"))[0].starts_with("the report is not JSON: "));
}

// With nullopt the key is left out altogether, which the checker treats differently from false for
// an accepted finding.
Value judged(std::string angle, std::string id, std::string decision, std::optional<bool> blocking) {
  Value f{{"angle", angle}, {"id", id}, {"decision", decision}};
  if (blocking) f["blocking"] = *blocking;
  return f;
}

TEST(QaVerdict, GoWithAcceptedBlockingFindingsKeepsTheVerdict) {
  Value doc{{"schema", "qor-stavel/qa-verdict/1"}, {"candidate", "1.2.0-rc.1"}, {"item", "coord"},
            {"verdict", "go"}, {"between_angles", "the reports agree"},
            {"findings",
             {judged("security", "security-1", "accepted", true), judged("ux", "ux-1", "accepted", false),
              judged("ux", "ux-2", "accepted", true)}}};
  auto r = check_qa_verdict(orvane::json::write(doc), "1.2.0-rc.1");
  ASSERT_TRUE(std::holds_alternative<QaVerdictCheck>(r));
  const QaVerdictCheck& c = std::get<QaVerdictCheck>(r);
  // ux-1 is accepted but not blocking, so it is not named; the other two appear in document order.
  EXPECT_EQ(c.errors, QaMessages{"a `go` verdict carries no accepted blocking finding: security-1, ux-2 (the verdict "
                                 "is `hold`)"});
  // The contradiction is reported, but item, verdict and `between_angles` were readable, so the
  // record is there and still says `go`.
  ASSERT_TRUE(c.verdict);
  EXPECT_EQ(c.verdict->verdict, QaGo::Go);
  EXPECT_EQ(c.judged.size(), 3u);
}

TEST(QaVerdict, Messages) {
  // `item` and `between_angles` are left out on purpose, and "maybe" is no verdict, so the three
  // things the record needs are all missing.
  Value doc{{"schema", "qor-stavel/qa-verdict/0"}, {"candidate", "x"}, {"verdict", "maybe"},
            {"findings",
             {judged("security", "security-1", "rejected", true), judged("security", "security-1", "accepted", true),
              judged("ux", "security-1", "accepted", std::nullopt), judged("ux", "ux-3", "later", std::nullopt),
              Value{{"decision", "accepted"}, {"blocking", false}, {"class", 1}}}}};
  // With a reason given, the check gets as far as the contradiction of being rejected and
  // blocking; without it only the reason would be asked for.
  doc["findings"][0]["reason"] = "not reproducible";
  auto r = check_qa_verdict(orvane::json::write(doc), "1.2.0-rc.1");
  const QaVerdictCheck& c = std::get<QaVerdictCheck>(r);
  // The first two findings share angle and id, so the second is a repeat although its decision
  // differs. The third has the same id under another angle and is no repeat.
  EXPECT_EQ(c.errors, (QaMessages{
                          "`schema` must be \"qor-stavel/qa-verdict/1\", got Some(\"qor-stavel/qa-verdict/0\")",
                          "`candidate` must be \"1.2.0-rc.1\", got Some(\"x\")",
                          "`item` is missing: name the key of the coordination item",
                          "`verdict` must be \"go\" or \"hold\"",
                          "`between_angles` is empty: say what was checked across the angles' reports",
                          "findings[0]: a rejected finding is not blocking",
                          "findings[1]: `security-1` of `security` is judged twice",
                          "findings[2].blocking must be true or false for an accepted finding",
                          "findings[3].decision must be \"accepted\" or \"rejected\"",
                          "findings[4].angle is missing",
                          "findings[4].id is missing",
                          "findings[4].class must be a non-empty string naming the invariant",
                      }));
  EXPECT_FALSE(c.verdict);
  // The third finding counts as judged despite its missing `blocking`. The fourth does not, as
  // "later" is no decision, and the fifth has neither angle nor id.
  EXPECT_EQ(c.judged, (std::vector<std::pair<std::string, std::string>>{{"security", "security-1"},
                                                                        {"ux", "security-1"}}));
  // Rejected without a reason and blocking: only the reason message.
  Value one{{"schema", "qor-stavel/qa-verdict/1"}, {"candidate", "c"}, {"item", "i"}, {"verdict", "hold"},
            {"between_angles", "b"}, {"findings", {judged("a", "a-1", "rejected", true)}}};
  EXPECT_EQ(std::get<QaVerdictCheck>(check_qa_verdict(orvane::json::write(one), "c")).errors,
            QaMessages{"findings[0]: a rejected finding says its `reason`"});
  EXPECT_EQ(std::get<QaMessages>(check_qa_verdict("[]", "c")), QaMessages{"the verdict is not a JSON object"});
}

}  // namespace
}  // namespace qor_stavel
