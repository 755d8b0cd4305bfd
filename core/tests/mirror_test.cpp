/*
 * Pins down how hook events, transcript lines and stored records turn into mirror data. Session
 * tests thread one MirrorSession through repeated apply_hook_event calls, so each result is the
 * input of the next and the order of events matters. Transcript tests feed raw JSON lines to
 * parse_line or parse_transcript and check the message ids, roles and texts. The remaining tests
 * compare exact JSON text, cut strings and id checks, so key order and spacing are part of what
 * they hold fixed.
 */
#include "mirror/mirror.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "support/ok.h"

namespace orvane::mirror {
namespace {

// Takes value() without checking, so it suits only literals known to be valid JSON; malformed
// lines go to parse_line as raw text instead.
json::Value parse(std::string_view text) { return json::parse(text).value(); }

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(MirrorHookEvents, StartsAndUpdatesTheSession) {
  // With nullopt as the previous session a new one is built, and the last argument, 10, becomes
  // started_at.
  auto s = apply_hook_event(std::nullopt, "SessionStart",
                            parse(R"({"session_id":"s1","cwd":"/p","transcript_path":"/t.jsonl"})"), 10);
  EXPECT_EQ(s.session_id, "s1");
  EXPECT_EQ(s.cwd, "/p");
  EXPECT_EQ(s.transcript_path, "/t.jsonl");
  EXPECT_FALSE(s.title);
  EXPECT_EQ(s.state, MirrorState::Idle);
  EXPECT_EQ(s.started_at, 10);

  // A later event without cwd, or with an empty one, keeps it; Notification
  // only refreshes the time.
  s.state = MirrorState::Working;
  s = apply_hook_event(s, "Notification", parse(R"({"cwd":"","transcript_path":"/u.jsonl"})"), 20);
  EXPECT_EQ(s.cwd, "/p");
  EXPECT_EQ(s.transcript_path, "/u.jsonl");
  EXPECT_EQ(s.state, MirrorState::Working);
  EXPECT_EQ(s.updated_at, 20);
  EXPECT_EQ(s.started_at, 10);

  struct Step {
    std::string_view event;
    MirrorState state;
  };
  // The steps share s, so their order counts: "Unknown" expects Permission only because
  // PermissionRequest came just before it and an unrecognised event leaves the state alone.
  for (const Step& step : {Step{"PreToolUse", MirrorState::Working}, Step{"Stop", MirrorState::Idle},
                           Step{"PostToolUse", MirrorState::Working}, Step{"PermissionRequest", MirrorState::Permission},
                           Step{"Unknown", MirrorState::Permission}, Step{"SessionEnd", MirrorState::Ended}}) {
    // A null payload must be accepted too: the state follows from the event name alone.
    s = apply_hook_event(s, step.event, parse("null"), 30);
    EXPECT_EQ(s.state, step.state) << step.event;
  }
}

TEST(MirrorHookEvents, TheFirstNonEmptyPromptIsTheTitle) {
  struct Case {
    std::string prompt;
    std::optional<std::string> title;
  };
  const std::string eighty = repeat("abcdefgh", 10);
  // The limit is 80 characters with the ellipsis included: 200 x's become 79 plus the mark, while
  // exactly 80 stay whole. Whitespace runs shrink to one space and the ends are trimmed, so a
  // blank prompt leaves no title.
  for (const Case& c : {Case{repeat("x", 200), repeat("x", 79) + "\u2026"}, Case{eighty, eighty},
                        Case{"  one   two\nthree ", "one two three"}, Case{" \n\t ", std::nullopt}}) {
    json::Value in = json::Value::object();
    in["prompt"] = c.prompt;
    auto s = apply_hook_event(std::nullopt, "UserPromptSubmit", in, 1);
    EXPECT_EQ(s.title, c.title) << c.prompt;
    EXPECT_EQ(s.state, MirrorState::Working);
  }
  // A blank prompt must not use up the title: "first" still takes it at time 2, and "second" then
  // leaves it unchanged.
  auto s = apply_hook_event(std::nullopt, "UserPromptSubmit", parse(R"({"prompt":"  "})"), 1);
  s = apply_hook_event(s, "UserPromptSubmit", parse(R"({"prompt":"first"})"), 2);
  s = apply_hook_event(s, "UserPromptSubmit", parse(R"({"prompt":"second"})"), 3);
  EXPECT_EQ(s.title, "first");
}

TEST(MirrorAnswers, ReplyAndPermission) {
  EXPECT_EQ(json::write(reply_output("  hello there \n")),
            R"({"decision":"block","reason":"Message from the user, sent from the Orvane mirror: hello there"})");
  EXPECT_EQ(json::write(permission_output(true)),
            R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})");
  EXPECT_EQ(json::write(permission_output(false)),
            R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"Denied from the Orvane mirror."},)"
            R"("hookEventName":"PermissionRequest"}})");
}

TEST(MirrorTranscripts, LinesGiveDisplayMessages) {
  const auto m = parse_line(
      R"({"type":"assistant","uuid":"u","message":{"content":[{"type":"thinking","thinking":"hm"},)"
      R"({"type":"text","text":"Done."},{"type":"tool_use","name":"Bash","input":{"command":"ls   -la\n /tmp"}}]}})");
  ASSERT_EQ(m.size(), 2u);
  // Ids end in the block's position within the content array. The thinking block yields no message
  // but still counts as 0, so the text block is u:1 and the tool call u:2.
  EXPECT_EQ(m[0], (MirrorMessage{"u:1", MirrorRole::Assistant, "Done.", std::nullopt}));
  EXPECT_EQ(m[1], (MirrorMessage{"u:2", MirrorRole::Tool, "Bash: ls -la /tmp", "Bash"}));

  const std::string long_result = repeat("r", 3000);
  const auto r = parse_line(R"({"type":"user","uuid":"v","message":{"content":[{"type":"tool_result","content":")" +
                            long_result + R"("}]}})");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].role, MirrorRole::ToolResult);
  // Here the ellipsis comes on top of the limit: 3000 characters become 1500 plus the mark, unlike
  // titles, where it counts towards the 80.
  EXPECT_EQ(r[0].text, repeat("r", 1500) + "\u2026");

  const auto parts = parse_line(
      R"({"type":"user","uuid":"w","message":{"content":[{"type":"tool_result","content":[{"text":"a"},{"x":1},{"text":"b"}]}]}})");
  ASSERT_EQ(parts.size(), 1u);
  // Text parts are joined by a newline, and the part without text adds no empty line between them.
  EXPECT_EQ(parts[0].text, "a\nb");

  // The tool's detail: the first known key, else the compact input; the
  // name alone without input.
  const auto tools = parse_line(
      R"({"type":"assistant","uuid":"t","message":{"content":[)"
      R"({"type":"tool_use","name":"Read","input":{"query":"q","file_path":"/f"}},)"
      R"({"type":"tool_use","name":"Odd","input":{"n":1}},{"type":"tool_use","name":"Bare"}]}})");
  ASSERT_EQ(tools.size(), 3u);
  // file_path wins over query although query is written first in the input.
  EXPECT_EQ(tools[0].text, "Read: /f");
  EXPECT_EQ(tools[1].text, R"(Odd: {"n":1})");
  EXPECT_EQ(tools[2].text, "Bare");

  // Each of these gives an empty list, not an error: another type, sidechain or meta lines, a bare
  // string under assistant, blank text, and input that is not a JSON object.
  for (std::string_view none :
       {R"({"type":"system","uuid":"s","message":{"content":"x"}})",
        R"({"type":"user","isSidechain":true,"uuid":"s","message":{"content":"x"}})",
        R"({"type":"user","isMeta":true,"uuid":"s","message":{"content":"x"}})",
        R"({"type":"assistant","uuid":"s","message":{"content":"plain text is only a user line"}})",
        R"({"type":"user","uuid":"s","message":{"content":"   "}})", "not json", "[1]", ""})
    EXPECT_TRUE(parse_line(none).empty()) << none;

  // Covers a CRLF ending, an empty line and a last line without a newline. Plain string content
  // gets index 0, just like the first block of an array.
  const auto all = parse_transcript(
      "{\"type\":\"user\",\"uuid\":\"a\",\"message\":{\"content\":\"hi\"}}\r\n\n"
      "{\"type\":\"user\",\"uuid\":\"b\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"yo\"}]}}");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (MirrorMessage{"a:0", MirrorRole::User, "hi", std::nullopt}));
  EXPECT_EQ(all[1].id, "b:0");
}

TEST(MirrorTranscripts, DeepOrHugeLinesAreNoCrash) {
  EXPECT_TRUE(parse_line(std::string(10000, '[') + std::string(10000, ']')).empty());
  // 4 << 20 is 4,194,304 bytes. User text comes through at full length, whereas tool results are
  // shortened.
  const std::string big = repeat("z", 4 << 20);
  const auto m = parse_line(R"({"type":"user","uuid":"b","message":{"content":")" + big + R"("}})");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].text.size(), big.size());
}

TEST(MirrorTexts, CutCountsCharacters) {
  EXPECT_EQ(cut("\u00e9\u00e9\u00e9\u00e9", 4), "\u00e9\u00e9\u00e9\u00e9");
  EXPECT_EQ(cut("\u00e9\u00e9\u00e9\u00e9\u00e9", 4), "\u00e9\u00e9\u00e9\u2026");
  // Unicode spaces count as whitespace: the ideographic space and line separator are trimmed at
  // the ends, and two no-break spaces become one plain space.
  EXPECT_EQ(cut("\u3000a\u00A0\u00A0b\u2028", 10), "a b");
  EXPECT_EQ(cut("", 10), "");
}

TEST(MirrorSessionIds, OnlyShortPlainIds) {
  EXPECT_TRUE(valid_session_id("abc-DEF_123"));
  // 100 characters is the longest id accepted; 101 fails below, as do the empty id, dots, slashes
  // and non-ASCII letters.
  EXPECT_TRUE(valid_session_id(std::string(100, 'a')));
  for (std::string id : {std::string(101, 'a'), std::string(), std::string("a.b"), std::string("a/b"),
                         std::string(".."), std::string("\u00e9")})
    EXPECT_FALSE(valid_session_id(id)) << id;
}

TEST(MirrorFiles, PrettyInFieldOrderAndReadBack) {
  MirrorSession s{"s1", "/p", "", std::nullopt, MirrorState::Waiting, 5, 6};
  const std::string text = pretty_text(s);
  EXPECT_EQ(text,
            "{\n  \"session_id\": \"s1\",\n  \"cwd\": \"/p\",\n  \"transcript_path\": \"\",\n  \"title\": null,\n"
            "  \"state\": \"waiting\",\n  \"started_at\": 5,\n  \"updated_at\": 6\n}");
  EXPECT_EQ(json::read_text<MirrorSession>(text).value(), s);

  PermissionAsk a{"p7", "Bash", parse(R"({"command":"ls","args":[1,2]})"), 8};
  const std::string ask = pretty_text(a);
  // The record's own fields keep their declared order, but keys inside tool_input come out sorted:
  // args precedes command although the input had them the other way round.
  EXPECT_EQ(ask,
            "{\n  \"id\": \"p7\",\n  \"tool_name\": \"Bash\",\n  \"tool_input\": {\n    \"args\": [\n      1,\n"
            "      2\n    ],\n    \"command\": \"ls\"\n  },\n  \"at\": 8\n}");
  auto back = json::read_text<PermissionAsk>(ask);
  ASSERT_OK(back);
  EXPECT_TRUE(json::equal(back.value().tool_input, a.tool_input));

  // The desktop's compact form, extra keys and a missing title read; a
  // state outside the five words does not.
  auto compact = json::read_text<MirrorSession>(
      R"({"session_id":"s","cwd":"","transcript_path":"","state":"ended","started_at":1,"updated_at":2,"x":0})");
  ASSERT_OK(compact);
  EXPECT_FALSE(compact.value().title);
  // State words are matched by case, so "Idle" fails where "idle" would be read.
  EXPECT_FALSE(json::read_text<MirrorSession>(
                   R"({"session_id":"s","cwd":"","transcript_path":"","state":"Idle","started_at":1,"updated_at":2})")
                   .ok());
  // Only title may be absent; without transcript_path the read fails, though an empty one is
  // accepted above.
  EXPECT_FALSE(json::read_text<MirrorSession>(R"({"session_id":"s","cwd":"","state":"idle","started_at":1,"updated_at":2})")
                   .ok());
}

}  // namespace
}  // namespace orvane::mirror
