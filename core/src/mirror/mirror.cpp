/*
 * Folds hook events into a session record, builds the JSON answers for the agent, turns transcript
 * lines into display messages and writes the relay records as indented text. Incoming JSON is read
 * through member() and the small typed lookups on top of it, which turn a missing or wrongly typed
 * value into null, empty or false rather than an error. parse_transcript splits its text and gives
 * each line to parse_line, which picks blocks by speaker and shortens tool texts on the way.
 * Nothing is kept between calls, and the time comes in as an argument.
 */
#include "mirror/mirror.h"

#include <initializer_list>
#include <utility>

#include "base/text.h"
#include "model/json_extra.h"

namespace orvane::mirror {

namespace {

// Accepts a value of any kind, so callers can look into nested data without checking it first. The
// pointer leads into `object` and lasts only as long as that stays alive and unchanged.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// The member's text; none when absent or not a text.
const std::string* text_member(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// Absent, wrongly typed and empty all come out as ""; use text_member where the difference
// matters.
std::string text_or_empty(const json::Value& object, std::string_view key) {
  const std::string* t = text_member(object, key);
  return t ? *t : std::string();
}

// Only a JSON boolean counts: the text "true" or the number 1 gives false.
bool is_true(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  return v && v->is_boolean() && v->get<bool>();
}

// The first `n` characters of the text, and whether anything was left out.
std::pair<std::string_view, bool> first_chars(std::string_view text, std::size_t n) {
  // `i` counts bytes and `count` characters, so a cut never lands inside a multi-byte character:
  // "añb" with n = 2 stops at byte 3 of 4 and returns "añ" and true. The view points into the
  // caller's text.
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    next_scalar(text, i);
    ++count;
  }
  return {text.substr(0, i), i < text.size()};
}

// The content may be one text or an array of parts; parts without a text are skipped, and any
// other shape gives "".
std::string tool_result_text(const json::Value& block) {
  std::string text;
  if (const json::Value* c = member(block, "content")) {
    if (c->is_string()) {
      text = c->get<std::string>();
    } else if (c->is_array()) {
      bool first = true;
      for (const auto& part : *c) {
        const std::string* t = text_member(part, "text");
        if (!t) continue;
        // Testing a flag instead of text.empty() keeps the line feed after an empty first part: ""
        // and "b" give "\nb".
        if (!first) text += '\n';
        text += *t;
        first = false;
      }
    }
  }
  // Line feeds survive here, unlike in cut(), and the ellipsis comes on top of the limit: a longer
  // text ends up as 1500 characters plus one.
  auto [kept, more] = first_chars(text, kToolResultLimit);
  if (!more) return text;
  return std::string(kept) + "\u2026";
}

std::string tool_use_text(const json::Value& block, const std::string& name) {
  const json::Value* input = member(block, "input");
  if (!input || input->is_null()) return name;
  // The order is a ranking, and the first key holding a text wins: for "Bash", an input with
  // description "List files" and command "ls" shows "Bash: ls". With none of them, the whole input
  // is shown as JSON.
  for (std::string_view key : {"command", "file_path", "path", "pattern", "url", "description", "prompt", "query"})
    if (const std::string* t = text_member(*input, key)) return name + ": " + cut(*t, kToolDetailLimit);
  return name + ": " + cut(json::write(*input), kToolDetailLimit);
}

// A nested value's pretty text, indented one level deeper. JSON strings
// hold no raw line feed, so every line feed is a line of the layout.
std::string indented(const json::Value& v) {
  // The first line gets no extra indent because it follows the key; the later ones, closing brace
  // included, move two spaces right to sit under the field.
  std::string pretty = json::write_pretty(v), out;
  out.reserve(pretty.size());
  for (char c : pretty) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

// Lays out the outer object by hand, so the fields appear in the order given; an empty list gives
// "{}".
std::string pretty_fields(std::initializer_list<std::pair<std::string_view, json::Value>> fields) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : fields) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    json::write_string(out, key);
    out += ": ";
    out += indented(value);
  }
  out += first ? "}" : "\n}";
  return out;
}

}  // namespace

json::Value MirrorMessage::to_json() const {
  return json::ObjectWriter().put("id", id).put("role", role).put("text", text).put("tool", tool).done();
}

MirrorSession apply_hook_event(const std::optional<MirrorSession>& existing, std::string_view event,
                               const json::Value& input, std::int64_t now) {
  MirrorSession s;
  // A known session keeps its id and start time, and the input's session_id is not compared with
  // it, so the caller must pass the record that belongs to the event.
  if (existing) {
    s = *existing;
  } else {
    s.session_id = text_or_empty(input, "session_id");
    s.cwd = text_or_empty(input, "cwd");
    s.transcript_path = text_or_empty(input, "transcript_path");
    s.title.reset();
    s.state = MirrorState::Idle;
    s.started_at = now;
  }
  // Empty or missing values never erase what the record holds.
  if (const std::string* t = text_member(input, "transcript_path"); t && !t->empty()) s.transcript_path = *t;
  if (const std::string* c = text_member(input, "cwd"); c && !c->empty()) s.cwd = *c;
  // Moves on with every event, even one whose name matches no branch below and leaves the state
  // alone.
  s.updated_at = now;

  if (event == "PreToolUse" || event == "PostToolUse") {
    s.state = MirrorState::Working;
  } else if (event == "UserPromptSubmit") {
    s.state = MirrorState::Working;
    // The first prompt that is not blank names the session for good; a blank one leaves the title
    // open for the next.
    if (!s.title) {
      const std::string prompt = text_or_empty(input, "prompt");
      if (!is_blank(prompt)) s.title = cut(prompt, kTitleLimit);
    }
  } else if (event == "Stop") {
    s.state = MirrorState::Idle;
  } else if (event == "SessionEnd") {
    s.state = MirrorState::Ended;
  } else if (event == "PermissionRequest") {
    s.state = MirrorState::Permission;
  }
  return s;
}

json::Value reply_output(std::string_view text) {
  std::string reason = "Message from the user, sent from the Orvane mirror: ";
  reason += trim_white_space(text);
  return json::ObjectWriter().put("decision", "block").put("reason", reason).done();
}

// Allowing gives
// {"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}}.
json::Value permission_output(bool allow) {
  json::ObjectWriter decision;
  decision.put("behavior", allow ? "allow" : "deny");
  if (!allow) decision.put("message", "Denied from the Orvane mirror.");
  json::Value specific =
      json::ObjectWriter().put("hookEventName", "PermissionRequest").put("decision", decision.done()).done();
  return json::ObjectWriter().put("hookSpecificOutput", specific).done();
}

std::string cut(std::string_view text, std::size_t limit) {
  std::string collapsed;
  collapsed.reserve(text.size());
  bool gap = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = i;
    char32_t c = next_scalar(text, i);
    if (is_white_space(c)) {
      gap = true;
      continue;
    }
    // A gap is written only once a visible character follows, which drops white space at the end;
    // the emptiness test drops it at the start. "  a  b " becomes "a b".
    if (gap && !collapsed.empty()) collapsed += ' ';
    gap = false;
    collapsed.append(text.substr(at, i - at));
  }
  // Has to come before the limit - 1 below, which would wrap to the largest size_t for 0.
  if (limit == 0) return {};
  auto [kept, more] = first_chars(collapsed, limit);
  if (!more) return collapsed;
  // The ellipsis counts towards the limit: "abcdef" with limit 4 becomes "abc…".
  return std::string(first_chars(collapsed, limit - 1).first) + "\u2026";
}

// A line that is not a JSON object, has another type, is marked sidechain or meta, or lacks
// content yields no messages and no error.
std::vector<MirrorMessage> parse_line(std::string_view line) {
  std::vector<MirrorMessage> out;
  auto parsed = json::parse(line);
  if (!parsed.ok() || !parsed.value().is_object()) return out;
  const json::Value& v = parsed.value();
  const std::string kind = text_or_empty(v, "type");
  const bool user = kind == "user";
  if (!user && kind != "assistant") return out;
  if (is_true(v, "isSidechain") || is_true(v, "isMeta")) return out;
  const std::string uuid = text_or_empty(v, "uuid");
  const json::Value* message = member(v, "message");
  if (!message || !message->is_object()) return out;
  const json::Value* content = member(*message, "content");
  if (!content) return out;

  // `i` is the block's place in the content, not a count of messages, so skipped blocks leave
  // gaps: if block 0 is blank, the next id ends in ":1".
  auto add = [&](std::size_t i, MirrorRole role, std::string text, std::optional<std::string> tool) {
    if (is_blank(text)) return;
    out.push_back({uuid + ":" + std::to_string(i), role, std::move(text), std::move(tool)});
  };
  if (content->is_array()) {
    for (std::size_t i = 0; i < content->size(); ++i) {
      const json::Value& block = (*content)[i];
      const std::string block_kind = text_or_empty(block, "type");
      // Tool results are taken from user lines and tool calls from assistant lines; any other
      // pairing of speaker and block is passed over.
      if (user && block_kind == "tool_result") {
        add(i, MirrorRole::ToolResult, tool_result_text(block), std::nullopt);
      } else if (user && block_kind == "text") {
        add(i, MirrorRole::User, text_or_empty(block, "text"), std::nullopt);
      } else if (!user && block_kind == "tool_use") {
        std::string name = text_or_empty(block, "name");
        add(i, MirrorRole::Tool, tool_use_text(block, name), name);
      } else if (!user && block_kind == "text") {
        add(i, MirrorRole::Assistant, text_or_empty(block, "text"), std::nullopt);
      }
    }
  } else if (content->is_string() && user) {
    // Plain text content counts as block 0, and only for the user; an assistant line in that form
    // yields nothing.
    add(0, MirrorRole::User, content->get<std::string>(), std::nullopt);
  }
  return out;
}

std::vector<MirrorMessage> parse_transcript(std::string_view text) {
  std::vector<MirrorMessage> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (auto& m : parse_line(line)) out.push_back(std::move(m));
    // Must leave before the step below: npos + 1 wraps to 0 and would start the text over. After a
    // final line feed the loop runs once more on an empty line, which adds nothing.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// The length is in bytes. With "." and "/" outside the set, ".." and "a/b" are refused.
bool valid_session_id(std::string_view id) {
  if (id.empty() || id.size() > 100) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// An unset title is written as null, so the key is there either way.
std::string pretty_text(const MirrorSession& s) {
  return pretty_fields({{"session_id", s.session_id},
                        {"cwd", s.cwd},
                        {"transcript_path", s.transcript_path},
                        {"title", s.title ? json::Value(*s.title) : json::Value(nullptr)},
                        {"state", std::string(json::word(s.state))},
                        {"started_at", s.started_at},
                        {"updated_at", s.updated_at}});
}

std::string pretty_text(const PermissionAsk& a) {
  return pretty_fields({{"id", a.id}, {"tool_name", a.tool_name}, {"tool_input", a.tool_input}, {"at", a.at}});
}

}  // namespace orvane::mirror
