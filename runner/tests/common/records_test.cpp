/*
 * Pins the JSON text and error messages of the runner's records: update results, mirror states,
 * release views, session handovers and import entries. Readers are driven by text or by an already
 * parsed value, and writers are compared with whole strings, so a renamed key, a dropped null or a
 * reworded message fails here. Errors from reading text end in a line and column; those from a
 * parsed value carry no position. The tests share no state and can run in any order. Several
 * records are also built or read by position, so the order of their members matters as much as
 * their names.
 */
#include "common/records.h"
#include "support/ok.h"

#include <gtest/gtest.h>

namespace orvane::runner {
namespace {

TEST(UpdateRecords, ResultIsWrittenInFieldOrderWithNulls) {
  UpdateResult r;
  r.status = UpdateStatus::RolledBack;
  r.version = "0.38.0";
  r.at = 1767139200123;
  r.reason = "health check: no \"0.38.0\" within 60 s";
  // Unlike the json::write output in later tests, this text is indented by two spaces and keeps
  // the order status, version, previous, at, reason instead of sorting the keys. `previous` was
  // left unset and still appears as null, and the quotes inside the reason come out escaped.
  EXPECT_EQ(r.to_text(),
            "{\n"
            "  \"status\": \"rolled_back\",\n"
            "  \"version\": \"0.38.0\",\n"
            "  \"previous\": null,\n"
            "  \"at\": 1767139200123,\n"
            "  \"reason\": \"health check: no \\\"0.38.0\\\" within 60 s\"\n"
            "}");

  // Reading the record's own output back shows that null becomes an empty optional again and
  // escaped quotes return as plain ones. The ASSERT has to come first, since the lines after it
  // dereference the result.
  auto back = json::read_text<UpdateResult>(r.to_text());
  ASSERT_OK(back) << back.error().message;
  EXPECT_EQ(back->status, UpdateStatus::RolledBack);
  EXPECT_EQ(back->version, r.version);
  EXPECT_EQ(back->previous, std::nullopt);
  EXPECT_EQ(back->at, r.at);
  EXPECT_EQ(back->reason, r.reason);
}

TEST(UpdateRecords, SkippedNeedsAtAndIgnoresOtherKeys) {
  // `extra` doesn't make the read fail, in contrast to ImportEntry and the handover, which refuse
  // a key they don't know. `reason` is absent and `previous` is null, and both end up as empty
  // optionals.
  auto s = json::read_text<Skipped>(R"({"status":"rolled_back","version":"0.38.0","previous":null,"at":5,"extra":[1]})");
  ASSERT_OK(s) << s.error().message;
  EXPECT_EQ(s->version, "0.38.0");
  EXPECT_EQ(s->previous, std::nullopt);
  EXPECT_EQ(s->reason, std::nullopt);
  EXPECT_EQ(s->at, 5);

  // `at` alone is enough: a missing version reads as an empty optional, not as an error.
  auto no_version = json::read_text<Skipped>(R"({"at":5})");
  ASSERT_OK(no_version);
  EXPECT_EQ(no_version->version, std::nullopt);

  // Optional doesn't mean loosely typed: a version of 7 fails although a missing one passes. `at`
  // has to be a number, so absent, null and the string "5" each fail, as do an array and text that
  // isn't JSON.
  for (const char* bad : {R"({"version":"0.38.0"})", R"({"version":"0.38.0","at":null})", R"({"version":7,"at":5})",
                          R"({"at":"5"})", "[]", "not json"}) {
    auto r = json::read_text<Skipped>(bad);
    EXPECT_FALSE(r.ok()) << bad;
  }
  // The loop above proves only that the read fails; this pins that the error names the field. Just
  // that part is matched, so the rest of the message may change.
  auto missing = json::read_text<Skipped>(R"({"version":"0.38.0"})");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("missing field `at`"), std::string::npos) << missing.error().message;
}

TEST(MirrorStateWord, ReadsExactWordsOnly) {
  // Only the first entry spells out std::pair, because the list's element type is deduced from it;
  // the bare braces after it then convert to that pair.
  for (auto [word, state] : {std::pair{"working", MirrorState::Working}, {"idle", MirrorState::Idle},
                             {"waiting", MirrorState::Waiting}, {"permission", MirrorState::Permission},
                             {"ended", MirrorState::Ended}}) {
    auto r = json::read<MirrorState>(json::Value(word));
    ASSERT_OK(r) << word;
    EXPECT_EQ(r.value(), state);
  }
  // Differs from a known word in one capital letter, so matching is case sensitive. The message
  // quotes the bad word and lists the accepted ones in a fixed order.
  auto bad = json::read<MirrorState>(json::Value("Working"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message,
            "unknown variant `Working`, expected one of `working`, `idle`, `waiting`, `permission`, `ended`");
}

TEST(PendingRetry, CountsSyncsInARow) {
  // The count picks the noun: 1 gives `1 sync in a row`, 3 gives `3 syncs in a row`. The path
  // opens the line and the cause closes it unchanged.
  EXPECT_EQ(pending_retry_text("facts/a.jsonl", 1, "bad line 3"),
            "facts/a.jsonl could not be read or applied (1 sync in a row), it will be retried: bad line 3");
  EXPECT_EQ(pending_retry_text("blobs/x", 3, "timeout"),
            "blobs/x could not be read or applied (3 syncs in a row), it will be retried: timeout");
}

// ------------------------------------------------------------- release views

TEST(ReleaseViewFields, EmptyCandidateWritesEveryKeyWithNulls) {
  json::Value answer = json::Value::object();
  // Set before the call to show that put_candidates adds its key to an object that already holds
  // others; `status` is still there in the output.
  answer["status"] = "open";
  CandidateView c;
  c.tag = "v1.2.0-rc1";
  c.rc = 1;
  put_candidates(answer, {c});
  // Members left unset are written too: optionals as null, lists as [], the two qa counts as 0.
  // Keys come out in byte order, so `rc` stands before `tag` although it was set later.
  EXPECT_EQ(json::write(answer),
            R"({"candidates":[{"agent_verdicts":[],"angles":[],"consolidation":null,"decision_tasks":[],)"
            R"("decisions":[],"facts":null,"failing_suites":[],"fixes":[],"gate":null,"gate_completed_at":null,)"
            R"("gate_started_at":null,"gate_url":null,"outcome":null,"qa_done":0,"qa_total":0,"rc":1,"steps":[],)"
            R"("superseded_by":null,"tag":"v1.2.0-rc1","verdict":null,"verdict_errors":[]}],"status":"open"})");
}

TEST(ReleaseViewFields, FullCandidateWritesItsNestedRecords) {
  CandidateView c;
  c.tag = "v1.2.0-rc2";
  c.rc = 2;
  c.gate = "success";
  c.gate_url = "https://github.com/o/r/actions/runs/7";
  c.qa_done = 1;
  c.qa_total = 2;
  c.fixes = {"fix-1"};
  c.consolidation = "cons-1";
  c.verdict = "hold";
  c.verdict_errors = {"no verdict block"};
  c.superseded_by = 3;
  c.gate_started_at = 1000;
  c.gate_completed_at = 2000;
  c.failing_suites = {"e2e"};
  // Members are filled by position, so reordering the struct could shift values between neighbours
  // of one type without a compile error. The counts 0 and 2, then 1 and 0, differ so that a swap
  // of `blocking` and `non_blocking` shows.
  c.angles = {CandidateAngle{"security", "step-1", "done", "go", 0, 2, true, "https://github.com/o/r/pull/9"},
              CandidateAngle{"ux", std::nullopt, "waiting", std::nullopt, 1, 0, false, std::nullopt}};
  c.outcome = "held";
  // The first four members are all strings: angle, id, summary, decision. Each has its own value,
  // so the expected text shows which key it went to.
  c.decisions = {FindingDecision{"security", "SEC-1", "token logged", "accepted", true, std::nullopt, "t-9"}};
  c.facts = CandidateFacts{std::nullopt, {"src/a.cpp"}, {"security", "ux"}, "docs only"};
  c.agent_verdicts = {AgentVerdict{"cm-1", "agent-1", "go", 1500}};
  c.steps = {CandidateStep{"step-1", "angle", "security", "done", "go"},
             CandidateStep{"step-2", "consolidation", std::nullopt, "ready", std::nullopt}};
  c.decision_tasks = {"task-1", "task-2"};
  json::Value answer = json::Value::object();
  put_candidates(answer, {c});
  // `w` refers into `answer`, so `answer` must stay alive and unchanged while the keys are
  // compared.
  const json::Value& w = answer.at("candidates").at(0);
  const std::pair<const char*, const char*> keys[] = {
      {"angles",
       R"([{"angle":"security","blocking":0,"item":"step-1","non_blocking":2,"pr_url":"https://github.com/o/r/pull/9",)"
       R"("report_unread":true,"state":"done","verdict":"go"},)"
       R"({"angle":"ux","blocking":1,"item":null,"non_blocking":0,"pr_url":null,"report_unread":false,)"
       R"("state":"waiting","verdict":null}])"},
      {"decisions",
       R"([{"angle":"security","blocking":true,"decision":"accepted","id":"SEC-1","reason":null,)"
       R"("summary":"token logged","ticket":"t-9"}])"},
      {"facts", R"({"angles_offered":["security","ux"],"class":null,"no_angle_reason":"docs only","paths":["src/a.cpp"]})"},
      {"agent_verdicts", R"([{"at":1500,"author":"agent-1","comment":"cm-1","verdict":"go"}])"},
      {"steps",
       R"([{"angle":"security","item":"step-1","kind":"angle","state":"done","verdict":"go"},)"
       R"({"angle":null,"item":"step-2","kind":"consolidation","state":"ready","verdict":null}])"},
      {"superseded_by", "3"},
      {"gate_started_at", "1000"},
      {"gate_completed_at", "2000"},
      {"decision_tasks", R"(["task-1","task-2"])"},
  };
  for (const auto& [key, want] : keys) EXPECT_EQ(json::write(w.at(key)), want) << key;
  // A filled candidate has the same 21 keys as the empty one, so filling members adds none. A new
  // key needs a change here and in the empty candidate's text.
  EXPECT_EQ(w.size(), 21u);
  // The member change_class is written under the key `class`, a C++ keyword that can't name a
  // member. The candidate is written afresh here, since `answer` holds the JSON made before this
  // change.
  c.facts->change_class = "backend";
  EXPECT_EQ(json::write(c.to_json().at("facts").at("class")), R"("backend")");
}

TEST(ReleaseViewFields, WaitingReasonsAndJobs) {
  json::Value answer = json::Value::object();
  // `fields` is given as z, a and written as a, z. An empty one becomes {}, while the unset
  // optionals beside it become null.
  put_waiting_reasons(answer, {WaitingReason{"verdict", "v1-rc1", std::nullopt, "agent-1", {{"z", "1"}, {"a", "2"}}},
                               WaitingReason{"qa", std::nullopt, "cm-2", std::nullopt, {}}});
  RunJob own{"release / gate", "success", "https://github.com/o/r/actions/runs/7/job/1", true, 10, 20, "gate"};
  // This job has no part, and unlike its url and times, which become null, the `part` key is then
  // left out entirely. The fourth member is written under the key `stavel`.
  RunJob plain{"lint", "queued", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt};
  // The caller picks the key, so one function fills both `project_steps` and `jobs`. An empty list
  // still writes its key, with [].
  put_jobs(answer, "project_steps", {own, plain});
  put_jobs(answer, "jobs", {});
  EXPECT_EQ(json::write(answer),
            R"({"jobs":[],"project_steps":[{"completed_at":20,"name":"release / gate","part":"gate","started_at":10,)"
            R"("state":"success","stavel":true,"url":"https://github.com/o/r/actions/runs/7/job/1"},)"
            R"({"completed_at":null,"name":"lint","started_at":null,"state":"queued","stavel":false,)"
            R"("url":null}],"waiting_reasons":[{"by":"agent-1","candidate":"v1-rc1","comment":null,)"
            R"("fields":{"a":"2","z":"1"},"kind":"verdict"},{"by":null,"candidate":null,"comment":"cm-2","fields":{},)"
            R"("kind":"qa"}]})");
}

TEST(ReleaseViewFields, ReleaseStepsAreStepsNotJobs) {
  // "steps" and "failed" hold release steps, every key written, printed in
  // byte order like every object of an answer.
  ReleaseStep s;
  s.key = "release_ci";
  s.state = "failed";
  s.run_id = 7;
  s.failed_jobs = {"e2e"};
  // Jobs nest inside the step in the same shape put_jobs gives them, while failed_jobs holds bare
  // names.
  s.jobs = {RunJob{"e2e", "failure", std::nullopt, true, 10, 20, "gate"}};
  s.started_at = 10;
  EXPECT_EQ(json::write(s.to_json()),
            R"({"completed_at":null,"failed_jobs":["e2e"],"jobs":[{"completed_at":20,"name":"e2e","part":"gate",)"
            R"("started_at":10,"state":"failure","stavel":true,"url":null}],"key":"release_ci","run_id":7,)"
            R"("run_url":null,"started_at":10,"state":"failed"})");
  // The same step goes in both places to show that `failed` carries the whole step and not just
  // its key. With no failed step the key remains and holds null.
  ReleaseView v;
  v.steps = {s};
  v.failed = s;
  const json::Value j = v.to_json();
  EXPECT_EQ(j.at("steps").at(0), s.to_json());
  EXPECT_EQ(j.at("failed"), s.to_json());
  EXPECT_TRUE(ReleaseView{}.to_json().at("failed").is_null());
}

// ------------------------------------------------------------- agent sessions

TEST(SessionRecords, DeclarationIsNoneFromNullAndNeedsItsThreeKeys) {
  // Two layers are involved: the result says whether the text could be read, the optional whether
  // it held a declaration. `null` gives a good result with nothing inside, so both must be checked
  // before `**d` is used.
  auto none = json::read_text<std::optional<Declaration>>("null");
  ASSERT_OK(none);
  EXPECT_FALSE(none->has_value());
  // The keys come in another order than the members, with an unknown `x` among them, and both are
  // accepted.
  auto d = json::read_text<std::optional<Declaration>>(R"({"since":5,"key":"oauth:c1","participant":"p-1","x":0})");
  ASSERT_OK(d) << d.error().message;
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(**d, (Declaration{"p-1", "oauth:c1", 5}));
  // Columns count from 1 to where the fault was noticed. In the first text the missing key is
  // certain only at the closing brace, character 31; in the second the wrong type is reported at
  // the closing quote of "5", character 42. The third is an array, which is read by position and
  // needs all three elements.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"participant":"p-1","key":"k"})", "missing field `since` at line 1 column 31"},
      {R"({"participant":"p-1","key":"k","since":"5"})",
       "invalid type: string \"5\", expected i64 at line 1 column 42"},
      {R"(["p-1","k"])", "invalid length 2, expected struct Declaration with 3 elements at line 1 column 11"},
  };
  for (const auto& [text, message] : bad) {
    auto r = json::read_text<std::optional<Declaration>>(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
}

TEST(SessionRecords, HandoverReadsBothFormsAndRefusesWhatItDoesNotKnow) {
  const std::string session = R"({"id":"s1","name":null,"held_locks":["lock:a"],"declared":{"participant":"p","key":"k","since":9}})";
  // `pending` is a list of byte values, not a string. The space after the closing brace is
  // accepted, whereas the ` x` in the last bad case below isn't.
  auto h = parse_handover_record(R"({"version":1,"session":)" + session +
                                 R"(,"device":"dev-a","slot":2,"lock_fd":7,"tools_fingerprint":"ab","pending":[123,10]} )");
  ASSERT_OK(h) << h.error().text;
  EXPECT_EQ(h->session.id, "s1");
  EXPECT_EQ(h->session.name, std::nullopt);
  EXPECT_EQ(h->session.held_locks, std::vector<std::string>{"lock:a"});
  EXPECT_EQ(h->session.declared, (Declaration{"p", "k", 9}));
  EXPECT_EQ(h->device, "dev-a");
  EXPECT_EQ(h->slot, 2u);
  EXPECT_EQ(h->lock_fd, 7);
  EXPECT_EQ(h->tools_fingerprint, "ab");
  EXPECT_EQ(h->pending, (std::vector<std::uint8_t>{123, 10}));

  // lock_fd and pending may be left out, as may the session's id, name and declared. held_locks
  // has to be present even when empty, as the bad case with an empty session shows.
  auto bare = parse_handover_record(R"({"version":1,"session":{"held_locks":[]},"device":"d","slot":0,"tools_fingerprint":"f"})");
  ASSERT_OK(bare) << bare.error().text;
  EXPECT_EQ(bare->lock_fd, std::nullopt);
  EXPECT_TRUE(bare->pending.empty());
  EXPECT_FALSE(bare->session.declared.has_value());

  // The array form gives version, session, device, slot, lock_fd, tools_fingerprint, pending in
  // that order, and the session as id, name, held_locks, declared. So "n" in second place is the
  // name. 255 is the largest byte accepted; 256 is refused below.
  auto positional = parse_handover_record(R"([1,[null,"n",[],null],"d",3,null,"f",[255]])");
  ASSERT_OK(positional) << positional.error().text;
  EXPECT_EQ(positional->session.name, "n");
  EXPECT_EQ(positional->slot, 3u);
  EXPECT_EQ(positional->pending, std::vector<std::uint8_t>{255});

  // Another version gets a message of its own, without the `unreadable handover` prefix or a
  // position. An object may omit `pending`, but an array must have all seven elements, so six are
  // refused. The duplicate is caught at the end of the second `version` key, character 22, rather
  // than letting the later value win.
  const std::pair<std::string, std::string> bad[] = {
      {R"({"version":2,"session":{"held_locks":[]},"device":"d","slot":0,"tools_fingerprint":"f"})",
       "handover version 2 (this binary reads 1)"},
      {R"({"version":1,"session":{"held_locks":[]},"device":"d","slot":0,"tools_fingerprint":"f","note":"x"})",
       "unreadable handover: unknown field `note`, expected one of `version`, `session`, `device`, `slot`, "
       "`lock_fd`, `tools_fingerprint`, `pending` at line 1 column 93"},
      {R"({"version":1,"version":1,"session":{"held_locks":[]},"device":"d","slot":0,"tools_fingerprint":"f"})",
       "unreadable handover: duplicate field `version` at line 1 column 22"},
      {R"({"version":1,"session":{},"device":"d","slot":0,"tools_fingerprint":"f"})",
       "unreadable handover: missing field `held_locks` at line 1 column 25"},
      {R"({"version":1,"session":{"held_locks":[]},"device":"d","slot":0,"tools_fingerprint":"f","pending":[256]})",
       "unreadable handover: invalid value: integer `256`, expected u8 at line 1 column 101"},
      {R"([1,[null,null,[],null],"d",3,null,"f"])",
       "unreadable handover: invalid length 6, expected struct Handover with 7 elements at line 1 column 38"},
      {R"({"version":1,"session":{"held_locks":[]},"device":"d","slot":0,"tools_fingerprint":"f"} x)",
       "unreadable handover: trailing characters at line 1 column 89"},
  };
  for (const auto& [text, message] : bad) {
    auto r = parse_handover_record(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().text, message) << text;
  }
}

TEST(SessionRecords, AgentSessionErrorsNameTheRecord) {
  // A bare number can't be read as a record, and the error has to say which type was expected;
  // only that name is matched.
  auto r = json::read_text<AgentSession>("5");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("struct AgentSession"), std::string::npos) << r.error().message;
}

TEST(SessionRecords, KeyKindsAndToolLists) {
  // The first pair's second type is std::optional<KeyKind>, so the list can hold both none, for
  // null, and the kinds, which convert to it.
  for (auto [text, kind] : {std::pair{"null", std::optional<KeyKind>()}, {R"("agent")", KeyKind::Agent},
                            {R"("person")", KeyKind::Person}, {R"("shared")", KeyKind::Shared}}) {
    auto v = json::parse(text);
    ASSERT_OK(v);
    auto direct = read_key_kind(json::In(v.value()));
    ASSERT_OK(direct) << text;
    EXPECT_EQ(direct.value(), kind) << text;
  }
  for (const char* word : {"admin", "Agent", ""}) {
    auto r = read_key_kind(json::In(json::Value(word)));
    ASSERT_FALSE(r.ok()) << word;
    EXPECT_EQ(r.error().message,
              "unknown variant `" + std::string(word) + "`, expected one of `agent`, `person`, `shared`");
  }

  // null gives an empty optional, not an empty vector, so a caller can tell that no list was
  // given.
  auto none = read_tool_list(json::In(json::Value()));
  ASSERT_OK(none);
  EXPECT_FALSE(none->has_value());
  const json::Value tools = json::Value::array({"get_item", "list_items"});
  auto list = read_tool_list(json::In(tools));
  ASSERT_OK(list);
  EXPECT_EQ(**list, (std::vector<std::string>{"get_item", "list_items"}));
  // A single name isn't wrapped into a list of one. In the second case the message describes the
  // offending element, the integer 1, and not the list around it.
  const std::pair<json::Value, const char*> bad[] = {
      {json::Value("get_item"), "invalid type: string \"get_item\", expected a sequence"},
      {json::Value::array({1}), "invalid type: integer `1`, expected a string"},
  };
  for (const auto& [v, message] : bad) {
    auto r = read_tool_list(json::In(v));
    ASSERT_FALSE(r.ok()) << json::write(v);
    EXPECT_EQ(r.error().message, message);
  }
}

// ------------------------------------------------------------- import entries

TEST(ImportEntries, ReadNestedEntriesLinksAndTheirFields) {
  // Links and children may be objects or arrays, mixed in one list. Array order is that of the
  // unknown-field message below: type, title, description, priority and so on, so `[null,
  // "Grandchild"]` has no type and `["task", "Second", null, "high"]` no description. These arrays
  // may stop early, unlike a handover's. 4294967295 is 2^32 - 1, the largest u32.
  auto e = json::read_text<ImportEntry>(R"({
    "title": "Plan", "type": "project", "description": null, "tags": ["a"],
    "recurrence": {"interval": 2, "unit": "week", "base": "completion", "end": {"type": "after_n", "n": 3}},
    "estimated_minutes": 4294967295,
    "links": [{"url": "https://e.org", "title": null}, ["https://f.org", "F"]],
    "children": [{"title": "Child", "children": [[null, "Grandchild"]]}, ["task", "Second", null, "high"]]
  })");
  ASSERT_OK(e) << e.error().message;
  EXPECT_EQ(e->type, "project");
  EXPECT_EQ(e->description, std::nullopt);
  EXPECT_EQ(e->tags, std::vector<std::string>{"a"});
  ASSERT_TRUE(e->recurrence.has_value());
  // Writing the rule out again checks its parts in one comparison. Keys are sorted, so the text
  // starts with `base` though the input starts with `interval`.
  EXPECT_EQ(json::write(e->recurrence->to_json()),
            R"({"base":"completion","end":{"n":3,"type":"after_n"},"interval":2,"unit":"week"})");
  EXPECT_EQ(e->estimated_minutes, 4294967295u);
  ASSERT_EQ(e->links.size(), 2u);
  EXPECT_EQ(e->links[1].url, "https://f.org");
  EXPECT_EQ(e->links[1].title, "F");
  EXPECT_EQ(e->links[0].title, std::nullopt);
  // ASSERT rather than EXPECT guards the indexing below, which would run past the end of a shorter
  // vector.
  ASSERT_EQ(e->children.size(), 2u);
  ASSERT_EQ(e->children[0].children.size(), 1u);
  EXPECT_EQ(e->children[0].children[0].title, "Grandchild");
  EXPECT_EQ(e->children[1].priority, "high");
  EXPECT_EQ(e->children[1].type, "task");
  EXPECT_FALSE(e->children[0].recurrence.has_value());
  EXPECT_FALSE(e->children[0].estimated_minutes.has_value());

  // An explicit null for recurrence or estimated_minutes reads the same as leaving the key out, as
  // the first child above does. `tags` has no such form: its null is refused below.
  auto due = json::read_text<ImportEntry>(R"({"title":"D","due":{"type":"fixed","start":5,"end":6},"recurrence":null,"estimated_minutes":null})");
  ASSERT_OK(due) << due.error().message;
  EXPECT_TRUE(due->due.has_value());
  EXPECT_FALSE(due->recurrence.has_value());

  // 4294967296 is one above the u32 limit and is refused rather than wrapped to 0. Faults in
  // nested records are placed where they occur: the child without a title fails at its own closing
  // brace, column 40, not at the end of the outer entry.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"title":"T","estimated_minutes":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 43"},
      {R"({"title":"T","estimated_minutes":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 35"},
      {R"({"title":"T","tags":null})", "invalid type: null, expected a sequence at line 1 column 24"},
      {R"({"title":"T","color":"red"})",
       "unknown field `color`, expected one of `type`, `title`, `description`, `priority`, `tags`, `due`, "
       "`recurrence`, `estimated_minutes`, `assignee`, `links`, `children` at line 1 column 20"},
      {R"({"title":"T","links":[{"url":"u","note":1}]})",
       "unknown field `note`, expected `url` or `title` at line 1 column 39"},
      {R"({"title":"T","children":[{"type":"task"}]})", "missing field `title` at line 1 column 40"},
      {R"({"title":"T","recurrence":{"interval":1,"unit":"fortnight","base":"due"}})",
       "unknown variant `fortnight`, expected one of `minute`, `hour`, `day`, `week`, `month`, `year` at line 1 column 58"},
  };
  for (const auto& [text, message] : bad) {
    auto r = json::read_text<ImportEntry>(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
}

}  // namespace
}  // namespace orvane::runner
