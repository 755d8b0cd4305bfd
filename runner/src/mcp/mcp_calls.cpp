#include "mcp/mcp_calls.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <vector>

#include <sys/mman.h>

#include "base/parallel.h"
#include "base/pretty_text.h"
#include "base/spare_room.h"
#include "base/text.h"
#include "common/log_line.h"
#include "delivery/release_tools.h"
#include "jobs/code_tasks.h"
#include "common/job_runs.h"
#include "log/heap_room.h"
#include "mcp/mcp_apps.h"
#include "store/caller_binding.h"
#include "store/people/declarations.h"
#include "store/people/participants.h"
#include "store/serving/sessions.h"
#include "store/shared_read.h"
#include "tools/dispatch.h"
#include "tools/grants.h"
#include "tools/written_blocks.h"
#include "store/entities.h"

namespace orvane::runner {
namespace {

constexpr std::array<std::string_view, 39> kReadTools = {
    "search", "get_item", "show_item", "show_items", "list_items", "list_lists", "list_views", "list_events",
    "list_queues", "queue_items", "queue_protocol", "focus_status", "resolve_time", "code_library",
    "list_activity", "activity_feed", "list_features", "list_contexts", "list_statuses", "plan_procedure",
    "read_attachment", "find_by_web_link", "find_by_short_id", "list_suggestions", "pending_suggestions",
    "suggestion_stats", "learning_context", "list_learning_rules", "list_learning_feedback", "triage_procedure",
    "smart_next_procedure", "list_participants", "list_release_notes", "list_triage_decisions",
    "list_calendar_events", "list_folders", "list_documents", "get_document", "search_documents"};

bool is_document_read(std::string_view tool) {
  return tool == "list_folders" || tool == "list_documents" || tool == "get_document" || tool == "search_documents";
}

constexpr std::string_view kSharedUndeclared =
    "this connection uses a shared key: before writing, call declare_identity with the agent you embody (its id or "
    "exact name in list_participants) or \"self\"; if you do not know who you embody, ask the user";
constexpr std::string_view kLapsed =
    "your declaration lapsed after 3 hours without a write: call declare_identity again with the agent you embody "
    "(or \"self\")";
constexpr std::string_view kNotAllowed = "tool not allowed for this key";
constexpr std::string_view kServiceConnection =
    "this connection's participant is a service: only the runner that runs it writes as it";
constexpr std::array<std::string_view, 5> kTriageFields = {"title", "type", "description", "source", "source_url"};

// An invalid value reads as its reason alone, without the field's name.
std::string refusal_text(const Error& e) { return e.kind() == ErrorKind::InvalidValue ? e.detail() : e.message(); }

bool valid_profile(const Store& store, const ConnectionContext& connection) {
  return connection.participant && participants::get_participant(store, *connection.participant).has_value();
}

// The grant gate; none when the call may go on.
std::optional<std::string> gate(const ConnectionContext& connection, std::string_view tool, const json::Value& args) {
  if (connection.granted_tools) {
    const std::vector<std::string>& granted = *connection.granted_tools;
    if (!tools::tool_implied_by_grants(granted, tool))
      return std::string(tool) + " reads an item's files: this key cannot read the item (get_item not allowed)";
    const bool in_grant = std::find(granted.begin(), granted.end(), tool) != granted.end();
    if (!in_grant) {
      if (!(tool == "create_item" && tools::grants_suggestion_pair(granted))) return std::string(kNotAllowed);
      const json::Value* type = args.is_object() && args.contains("type") ? &args["type"] : nullptr;
      if (!type || !type->is_string() || *type != "triage")
        return std::string("this key may create triage candidates only (type triage, with its source)");
      std::vector<std::string> refused;
      for (const auto& [key, value] : args.items()) {
        if (std::find(kTriageFields.begin(), kTriageFields.end(), key) != kTriageFields.end()) continue;
        if (value.is_null() || ((value.is_array() || value.is_object()) && value.empty())) continue;
        refused.push_back(key);
      }
      if (!refused.empty()) {
        std::sort(refused.begin(), refused.end());
        std::string fields, names;
        for (std::string_view f : kTriageFields) fields += (fields.empty() ? "" : ", ") + std::string(f);
        for (const std::string& r : refused) names += (names.empty() ? "" : ", ") + r;
        return "this key may create triage candidates only, with " + fields + " only; refused: " + names;
      }
    }
  }
  if (!connection.allows(tool)) return std::string(kNotAllowed);
  return std::nullopt;
}

json::Value failure_result(std::string_view text) {
  return json::Value{{"content", json::Value::array({json::Value{{"type", "text"}, {"text", std::string(text)}}})},
                     {"isError", true}};
}

json::Value success_result(json::Value value) {
  return json::Value{
      {"content", json::Value::array({json::Value{{"type", "text"}, {"text", json::write_pretty(value)}}})},
      {"structuredContent", std::move(value)},
      {"isError", false}};
}


using PrettyAt = pretty_text::At;

// What a stretch does from each way it may start (outside a string, or
// inside one), counted from level 0: where it ends and what it writes.
struct PrettyStep {
  PrettyAt end[2];
  pretty_text::Count count[2];
  bool counted[2] = {false, false};
};

// A success result written from a compact text: these, the pretty copy
// between them and the compact text after them, then its closing brace.
constexpr std::string_view kHead = R"({"content":[{"text":")";
constexpr std::string_view kMiddle = R"(","type":"text"}],"isError":false,"structuredContent":)";

// Stretches of the compact text at least this long are written on threads.
constexpr std::size_t kPrettyPartBytes = std::size_t{1} << 18;

// How far past its even place a cut looks for a comma before a quote.
constexpr std::size_t kCutReach = 4096;

// The compact text cut into stretches, each one's place at its start, the
// bytes it writes and where they go, from 0 on.
struct PrettyPlan {
  std::vector<std::size_t> cuts;
  std::vector<PrettyAt> starts;
  std::vector<std::size_t> offsets;  // one more than the stretches: the end
  std::size_t parts() const { return starts.size(); }
  std::size_t size() const { return offsets.back(); }
};

PrettyPlan plan_pretty(std::string_view compact, std::size_t parts) {
  const std::size_t n = compact.size();
  parts = std::clamp<std::size_t>(parts, 1, std::max<std::size_t>(n, 1));
  PrettyPlan plan;
  // A cut goes just after a comma that a quote follows, where the text is
  // almost always between two values rather than inside a string: such a
  // stretch is counted from outside only, and again from inside in the
  // rare case it turns out to start there. A cut with no such comma near
  // is counted both ways. Each cut moved on past a backslash or an opening
  // bracket, so that no stretch ends inside an escape or between an empty
  // pair.
  plan.cuts.assign(parts + 1, n);
  plan.cuts[0] = 0;
  std::vector<char> likely_outside(parts, 1);
  for (std::size_t k = 1; k < parts; ++k) {
    std::size_t c = std::max(parallel::part_begin(n, parts, k), plan.cuts[k - 1]);
    const std::size_t reach = std::min(n, c + kCutReach);
    std::size_t comma = c;
    while (comma + 1 < reach && !(compact[comma] == ',' && compact[comma + 1] == '"')) ++comma;
    if (comma + 1 < reach && comma > 0) {
      c = comma + 1;
    } else {
      likely_outside[k] = 0;
      while (c > 0 && c < n && (compact[c - 1] == '\\' || compact[c - 1] == '[' || compact[c - 1] == '{')) ++c;
    }
    plan.cuts[k] = c;
  }
  std::vector<PrettyStep> steps(parts);
  auto count = [&](std::size_t k, int from) {
    steps[k].end[from] =
        pretty_text::count(compact, plan.cuts[k], plan.cuts[k + 1], PrettyAt{from == 1, 0}, steps[k].count[from]);
    steps[k].counted[from] = true;
  };
  // The first stretch starts outside any string.
  parallel::run_parts(parts, [&](std::size_t k) {
    count(k, 0);
    if (!likely_outside[k]) count(k, 1);
  });
  plan.starts.resize(parts);
  plan.offsets.assign(parts + 1, 0);
  for (std::size_t k = 0; k < parts; ++k) {
    const PrettyAt at = plan.starts[k];
    const int from = at.in_string ? 1 : 0;
    if (!steps[k].counted[from]) count(k, from);
    const PrettyStep& step = steps[k];
    plan.offsets[k + 1] = plan.offsets[k] + step.count[from].size_at(at.level);
    if (k + 1 < parts) plan.starts[k + 1] = {step.end[from].in_string, at.level + step.end[from].level};
  }
  return plan;
}

// Writes the planned stretches at `to` on threads, and beside each one
// what `also` adds for it.
template <class Also>
void write_planned(char* to, std::string_view compact, const PrettyPlan& plan, Also also) {
  parallel::run_parts(plan.parts(), [&](std::size_t k) {
    pretty_text::write(to + plan.offsets[k], compact, plan.cuts[k], plan.cuts[k + 1], plan.starts[k]);
    also(k);
  });
}

// The compact text as the stretches whose pretty copy is known and the
// gaps between them, each piece's place and where its copy goes.
struct KnownPlan {
  struct Piece {
    std::size_t begin = 0, end = 0;
    const pretty_text::Stretch* known = nullptr;
    PrettyAt at;
    std::size_t offset = 0;
  };
  std::vector<Piece> pieces;
  std::size_t size = 0;
};

// None when the known stretches do not stand where they say (out of order,
// past the end, at another depth, or a gap ending inside a string): the
// copy is then made whole.
std::optional<KnownPlan> plan_known(std::string_view compact, const pretty_text::Known& known, std::size_t parts) {
  KnownPlan plan;
  std::size_t at = 0;
  for (const pretty_text::Stretch& s : known.stretches) {
    if (s.begin < at || s.end < s.begin || s.end > compact.size()) return std::nullopt;
    if (s.begin > at) plan.pieces.push_back({at, s.begin, nullptr, {}, 0});
    plan.pieces.push_back({s.begin, s.end, &s, {}, 0});
    at = s.end;
  }
  if (at < compact.size()) plan.pieces.push_back({at, compact.size(), nullptr, {}, 0});
  // Each gap starts outside a string (at the start, or after a whole
  // value): counted from there on threads, then placed in order.
  std::vector<pretty_text::Count> counts(plan.pieces.size());
  std::vector<PrettyAt> ends(plan.pieces.size());
  parallel::for_parts(plan.pieces.size(), std::clamp<std::size_t>(parts, 1, std::max<std::size_t>(plan.pieces.size(), 1)),
                      [&](std::size_t, std::size_t begin, std::size_t end) {
                        for (std::size_t i = begin; i < end; ++i) {
                          const KnownPlan::Piece& p = plan.pieces[i];
                          if (!p.known) ends[i] = pretty_text::count(compact, p.begin, p.end, PrettyAt{}, counts[i]);
                        }
                      });
  int level = 0;
  for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
    KnownPlan::Piece& p = plan.pieces[i];
    p.at = PrettyAt{false, level};
    p.offset = plan.size;
    if (p.known) {
      if (p.known->level != level) return std::nullopt;
      plan.size += p.known->pretty.size();
    } else {
      if (ends[i].in_string) return std::nullopt;
      plan.size += counts[i].size_at(level);
      level += ends[i].level;
    }
  }
  return plan;
}

}  // namespace

void write_pretty_as_string(std::string& out, std::string_view compact, std::size_t parts) {
  const PrettyPlan plan = plan_pretty(compact, parts);
  const std::size_t at = out.size();
  out.resize(at + plan.size() + 2);
  out[at] = '"';
  write_planned(out.data() + at + 1, compact, plan, [](std::size_t) {});
  out.back() = '"';
}

void write_pretty_as_string(std::string& out, std::string_view compact) {
  write_pretty_as_string(out, compact, parallel::parts_for(compact.size(), kPrettyPartBytes));
}

namespace {

// A big answer's fresh room is faulted in on threads before it is first
// written: one thread faulting tens of megabytes waits longer than the
// whole pretty copy takes.
void prefault(std::string& out) {
  char* const fresh = out.data() + out.size();
  const std::size_t bytes = out.capacity() - out.size();
  if (bytes < (std::size_t{8} << 20)) return;
#ifdef MADV_HUGEPAGE
  // Tens of megabytes faulted in 4 KiB pages cost more in the faults than
  // in the zeroing: the room is asked for in 2 MiB pages where the system
  // has them (advice only). Only for room this big, which the allocator
  // maps on its own and unmaps when the answer goes, so no heap memory
  // keeps the advice.
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const std::uintptr_t hb = (reinterpret_cast<std::uintptr_t>(fresh) + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t he = (reinterpret_cast<std::uintptr_t>(fresh) + bytes) & ~(kHuge - 1);
  if (bytes >= (std::size_t{32} << 20) && he > hb) (void)::madvise(reinterpret_cast<void*>(hb), he - hb, MADV_HUGEPAGE);
#endif
  heap_room::fault_in(fresh, bytes);
}

}  // namespace

// The room for all of it taken at once, the pretty copy and the answer
// itself written into it side by side, stretch by stretch; the known
// stretches' copies are taken as they are.
void write_success_result(std::string& out, std::string_view compact, std::size_t parts,
                          const pretty_text::Known* known) {
  std::optional<KnownPlan> pieces;
  if (known && !known->stretches.empty()) pieces = plan_known(compact, *known, parts);
  PrettyPlan plan;
  if (!pieces) plan = plan_pretty(compact, parts);
  const std::size_t pretty_size = pieces ? pieces->size : plan.size();
  const std::size_t at = out.size();
  const std::size_t pretty_at = at + kHead.size();
  const std::size_t compact_at = pretty_at + pretty_size + kMiddle.size();
  const std::size_t size = compact_at + compact.size() + 1;
  // Callers close their own wrapper after it: room for that too.
  if (!spare_room::reserve(out, size + 64)) prefault(out);
  out.resize(size);
  char* const base = out.data();
  std::memcpy(base + at, kHead.data(), kHead.size());
  std::memcpy(base + pretty_at + pretty_size, kMiddle.data(), kMiddle.size());
  if (pieces) {
    const std::vector<KnownPlan::Piece>& all = pieces->pieces;
    parallel::for_parts(all.size(), std::clamp<std::size_t>(parts, 1, std::max<std::size_t>(all.size(), 1)),
                        [&](std::size_t, std::size_t begin, std::size_t end) {
                          for (std::size_t i = begin; i < end; ++i) {
                            const KnownPlan::Piece& p = all[i];
                            char* to = base + pretty_at + p.offset;
                            if (p.known)
                              std::memcpy(to, p.known->pretty.data(), p.known->pretty.size());
                            else
                              pretty_text::write(to, compact, p.begin, p.end, p.at);
                          }
                          if (begin < end) {
                            const std::size_t b = all[begin].begin, e = all[end - 1].end;
                            std::memcpy(base + compact_at + b, compact.data() + b, e - b);
                          }
                        });
  } else {
    write_planned(base + pretty_at, compact, plan, [&](std::size_t k) {
      const std::size_t b = plan.cuts[k], e = plan.cuts[k + 1];
      std::memcpy(base + compact_at + b, compact.data() + b, e - b);
    });
  }
  base[size - 1] = '}';
}

namespace {

// Tools whose MCP result the host adds to or reads from the tree: their
// answers are never taken as text.
bool host_reads_tree(std::string_view tool) {
  static constexpr std::array<std::string_view, 7> kTree = {
      "list_activity", "list_calendar_events", "get_item", "show_item", "show_items", "read_attachment",
      "run_code_task"};
  return tools::is_release_tool(tool) || std::find(kTree.begin(), kTree.end(), tool) != kTree.end();
}

// The answer of one call: its tree, or with `as_text` and a tool with a
// text writer, its compact text.
struct Answered {
  json::Value value;
  std::optional<std::string> text;
  // The stretches of `text` whose pretty copy the tool kept.
  pretty_text::Known known;
  // Asked in pieces: the compact text and its pretty copy as the tool
  // wrote them, in place of `text`.
  std::optional<tools::PiecedText> pieces;
};
using CallOutcome = Result<Answered, std::string>;

ToolOutcome run_code_task_call(Store& store, McpSession& session, std::string_view acting, const json::Value& args) {
  if (!session.code_host) return std::string("tool run_code_task needs the host and is not available here");
  Caller call = session.caller;
  if (!acting.empty()) call.set_author(acting);
  return store.as(call, [&]() -> ToolOutcome {
    std::vector<code::RunReport> reports;
    if (args.contains("id") && args["id"].is_string()) {
      auto id = tools::resolve_id(store, args["id"].get_ref<const std::string&>());
      if (!id.ok()) return id.error().message;
      reports.push_back(run_code_task_by_id(store, *session.code_host, *id));
    } else {
      reports = run_due_code_tasks(store, *session.code_host);
    }
    json::Value runs = json::Value::array();
    for (const code::RunReport& r : reports)
      runs.push_back({{"item", r.item}, {"function", r.function}, {"ok", r.ok}, {"message", r.message}});
    return json::Value{{"runs", std::move(runs)}};
  });
}

}  // namespace

bool is_read_call(std::string_view tool, const json::Value& args) {
  if (std::find(kReadTools.begin(), kReadTools.end(), tool) != kReadTools.end()) return true;
  if (tool == "whats_next" || tool == "heartbeat") {
    return args.is_object() && args.contains("no_lock") && args["no_lock"].is_boolean() &&
           args["no_lock"].get<bool>();
  }
  return false;
}

std::optional<KeyKind> effective_key_kind(const Store& store, const ConnectionContext& connection) {
  if (connection.key_kind) return connection.key_kind;
  if (!connection.participant) return std::nullopt;
  auto p = participants::get_participant(store, *connection.participant);
  if (!p) return std::nullopt;
  return p->type == ParticipantType::Human ? KeyKind::Person : KeyKind::Agent;
}

Result<std::string, Refusal> acting_participant(const Store& store, const McpSession& session,
                                                    const ConnectionContext& connection, std::string_view tool,
                                                    bool is_read) {
  if (!valid_profile(store, connection)) {
    if (is_read) return std::string();
    return Refusal{std::string(kNoProfile)};
  }
  const std::string& owner = *connection.participant;
  // A service's facts pass for its own word (the bridge's markers): only the
  // runner that runs it writes as it, never a connection.
  if (!is_read && participants::is_service(store, owner)) return Refusal{std::string(kServiceConnection)};
  const std::optional<KeyKind> kind = effective_key_kind(store, connection);
  if (kind != KeyKind::Shared) return owner;
  auto declared = [&]() -> Result<std::string, Refusal> {
    const std::optional<Declaration>& d = session.declared;
    if (!d || d->key != connection.declaration_key()) return Refusal{std::string(kSharedUndeclared)};
    if (declarations::lapsed(*d, store.now())) return Refusal{std::string(kLapsed)};
    auto member = declarations::roster_member(store, kind, owner, d->participant);
    if (!member.ok()) return Refusal{refusal_text(member.error())};
    return *member;
  }();
  if (declared.ok()) return declared;
  // Reads and naming the session act as the owner; document reads do not.
  if ((is_read || tool == "name_session") && !is_document_read(tool)) return owner;
  return declared;
}

ToolOutcome declare_identity(Store& store, McpSession& session, const ConnectionContext& connection,
                             const json::Value& args) {
  if (!valid_profile(store, connection)) return std::string(kNoProfile);
  std::string agent;
  if (args.contains("agent") && args["agent"].is_string()) agent = args["agent"].get<std::string>();
  const std::optional<KeyKind> kind = effective_key_kind(store, connection);
  auto made = declarations::declare_as(store, kind, *connection.participant, connection.declaration_key(), agent);
  if (!made.ok()) return refusal_text(made.error());
  auto p = participants::require_participant(store, made->participant);
  if (!p.ok()) return refusal_text(p.error());
  session.declared = std::move(made).value();
  return json::Value{
      {"signing_as", {{"id", p->id}, {"name", p->name}, {"type", std::string(json::word(p->type))}}},
      {"key_kind", kind ? json::Value(std::string(json::word(*kind))) : json::Value(nullptr)},
      {"lapses_after_hours", 3},
      {"note", "Your next writes are signed as this participant; call declare_identity again to switch."}};
}

std::string client_surface(std::string_view client_name) {
  const std::string lowered = ascii_lower(client_name);
  auto has = [&](std::string_view part) { return lowered.find(part) != std::string::npos; };
  if (has("claude") && has("code")) return "Claude Code";
  if (has("claude") && has("desktop")) return "Claude Desktop";
  if (has("claude")) return "Claude";
  if (has("codex")) return "Codex";
  if (has("chatgpt") || has("openai")) return "ChatGPT";
  return std::string(trim_white_space(client_name));
}

namespace {

// The surface record_session_surface would write; none when it writes nothing.
std::optional<std::string> surface_to_record(const Store& store, const McpSession& session,
                                             std::string_view client_name, const ConnectionContext& connection) {
  if (!valid_profile(store, connection) || !session.caller.session()) return std::nullopt;
  std::string surface = client_surface(client_name);
  if (trim_white_space(surface).empty()) return std::nullopt;
  if (sessions::session_surface(store, *session.caller.session()) == surface) return std::nullopt;
  return surface;
}

}  // namespace

bool session_surface_to_record(const Store& store, const McpSession& session, std::string_view client_name,
                               const ConnectionContext& connection) {
  return surface_to_record(store, session, client_name, connection).has_value();
}

void record_session_surface(Store& store, McpSession& session, std::string_view client_name,
                            const ConnectionContext& connection) {
  const std::optional<std::string> surface = surface_to_record(store, session, client_name, connection);
  if (!surface) return;
  const std::string entity = "session:" + *session.caller.session();
  Rows rows;
  if (!entities::kind_of(store, entity)) rows.emplace_back("kind", "session");
  rows.emplace_back("surface", *surface);
  auto wrote = store.as(session.caller.as_author(*connection.participant),
                        [&] { return store.write(entity, std::move(rows)); });
  if (!wrote.ok() && session.log)
    *session.log << "orvane-runner: session surface FAILED: " << wrote.error().message() << "\n" << std::flush;
}

namespace {

CallOutcome run_call(Store& store, McpSession& session, std::string_view tool, const json::Value& args,
                     const ConnectionContext& connection, bool as_text, bool pieced = false) {
  if (!args.is_object()) return std::string("tool arguments must be an object");
  if (args.contains("author") || args.contains("participant"))
    return std::string("author and participant are determined by the connection, not tool arguments");
  const bool is_read = is_read_call(tool, args);
  if (tool == "declare_identity") {
    ToolOutcome declared = declare_identity(store, session, connection, args);
    if (!declared.ok()) return std::move(declared).error();
    return Answered{std::move(declared).value(), std::nullopt, {}, std::nullopt};
  }
  auto acting_r = acting_participant(store, session, connection, tool, is_read);
  if (!acting_r.ok()) return std::move(acting_r).error().text;
  std::string acting = std::move(acting_r).value();

  json::Value copy = args;
  // Only a person resolves a decision request: the connection's own
  // participant, whatever it declared.
  if (tool == "resolve_decision" && connection.participant) acting = *connection.participant;
  if (connection.local_node && (tool == "whats_next" || tool == "heartbeat" || tool == "queue_next"))
    copy["assigned_only"] = true;

  Caller host = session.caller;
  host.set_key_kind(effective_key_kind(store, connection));
  // A project's delivery settings answer only to a person's own key or app.
  // A stdio connection has neither: its kind is the environment's word.
  if (tool == "set_stavel" && connection.principal == "stdio") host.set_key_kind(std::nullopt);
  CallOutcome outcome = [&]() -> CallOutcome {
    if (tools::is_release_tool(tool)) {
      // The tools take the store only between their GitHub exchanges: a
      // host that shares it lets it go for the call and locks each step.
      std::optional<ReleaseToolAnswer> called;
      if (session.handle && session.handle->held_here()) {
        StoreHandle& handle = *session.handle;
        handle.let_go([&] {
          called.emplace(call_release_tool([&](const StoreStep& step) { handle.with([&](Store& s) { step(s); }); },
                                           host, tool, copy, acting));
        });
      } else {
        called.emplace(call_release_tool([&](const StoreStep& step) { step(store); }, host, tool, copy, acting));
      }
      ReleaseToolAnswer answer = std::move(*called);
      if (!answer.ok()) return std::move(answer).error();
      return Answered{std::move(answer).value(), std::nullopt, {}, std::nullopt};
    }
    if (tool == "run_code_task") {
      ToolOutcome ran = run_code_task_call(store, session, acting, copy);
      if (!ran.ok()) return std::move(ran).error();
      return Answered{std::move(ran).value(), std::nullopt, {}, std::nullopt};
    }
    if (as_text && !host_reads_tree(tool) && tools::has_text_handler(tool)) {
      pretty_text::Known known;
      tools::PiecedText pieces;
      auto written = tools::execute_text_in_session(store, host, acting, tool, copy, known, pieced ? &pieces : nullptr);
      if (!written.ok()) return written.error().message;
      if (!pieces.compact.pieces.empty()) return Answered{json::Value(), std::nullopt, {}, std::move(pieces)};
      return Answered{json::Value(), std::move(written).value(), std::move(known), std::nullopt};
    }
    tools::Answer answer = tools::execute_in_session(store, host, acting, tool, copy);
    if (!answer.ok()) return answer.error().message;
    json::Value value = std::move(answer).value();
    if (tool == "list_activity" && copy.contains("id") && copy["id"].is_string()) {
      const std::string& id = copy["id"].get_ref<const std::string&>();
      if (id.rfind("job:", 0) == 0 && value.is_object()) add_job_runs_to_answer(session.data_dir, id.substr(4), value);
    }
    return Answered{std::move(value), std::nullopt, {}, std::nullopt};
  }();
  if (outcome.ok() && tool == "name_session" && copy.contains("name") && copy["name"].is_string())
    session.caller.set_session_name(copy["name"].get_ref<const std::string&>());
  if (outcome.ok() && !is_read) declarations::touch_declaration(store, session.declared, connection.declaration_key());
  return outcome;
}

// Refresh, the grant gate, the call and its log line.
CallOutcome gated_call(Store& store, McpSession& session, const ConnectionContext& connection, std::string_view tool,
                       const json::Value& args, bool as_text, bool pieced = false) {
  // Facts other processes appended count from this call on; a failed read
  // leaves the store as it was.
  if (!session.shared_read) (void)store.refresh();
  CallOutcome outcome = [&]() -> CallOutcome {
    if (auto refusal = gate(connection, tool, args)) {
      if (auto release = release_permission_refusal(tool)) return *release;
      return *refusal;
    }
    return run_call(store, session, tool, args, connection, as_text, pieced);
  }();
  // One write a line: other request threads log beside it. A read served
  // again with the store to itself logs once, then.
  if (session.log && !(session.shared_read && shared_read::refused()))
    *session.log << ("orvane-runner: tool " + log_safe(tool) + " by " + log_safe(connection.principal) + " session " +
                     log_safe(connection.session_label) + (outcome.ok() ? " ok" : " error") + "\n")
                 << std::flush;
  return outcome;
}

json::Value tree_result(Store& store, const ConnectionContext& connection, std::string_view tool, json::Value value) {
  tools::hide_occurrences_without_get_item(connection.granted_tools, tool, value);
  json::Value result = success_result(std::move(value));
  const std::string reader = connection.participant ? *connection.participant : std::string();
  if (auto meta = apps_result_meta(store, reader, tool, result)) result["_meta"] = std::move(*meta);
  if (tool == "read_attachment") attach_image_content(result);
  return result;
}

}  // namespace

ToolOutcome call_tool(Store& store, McpSession& session, std::string_view tool, const json::Value& args,
                      const ConnectionContext& connection) {
  CallOutcome outcome = run_call(store, session, tool, args, connection, false);
  if (!outcome.ok()) return std::move(outcome).error();
  return std::move(outcome->value);
}

json::Value call_tool_for_mcp(Store& store, McpSession& session, const ConnectionContext& connection,
                              std::string_view tool, const json::Value& args) {
  CallOutcome outcome = gated_call(store, session, connection, tool, args, false);
  if (!outcome.ok()) return failure_result(outcome.error());
  return tree_result(store, connection, tool, std::move(outcome->value));
}

namespace {

// The result of a call asked as text, appended to `out`.
void write_outcome(std::string& out, Store& store, const ConnectionContext& connection, std::string_view tool,
                   CallOutcome& outcome) {
  if (!outcome.ok())
    json::write_to(out, failure_result(outcome.error()));
  else if (outcome->text) {
    write_success_result(out, *outcome->text, parallel::parts_for(outcome->text->size(), kPrettyPartBytes),
                         &outcome->known);
    // Copied: its room serves the next answer's text.
    spare_room::give_back(std::move(*outcome->text));
  }
  else
    json::write_to(out, tree_result(store, connection, tool, std::move(outcome->value)));
}

}  // namespace

void call_tool_for_mcp_text(std::string& out, Store& store, McpSession& session, const ConnectionContext& connection,
                            std::string_view tool, const json::Value& args) {
  CallOutcome outcome = gated_call(store, session, connection, tool, args, true);
  write_outcome(out, store, connection, tool, outcome);
}

void call_tool_for_mcp_pieces(TextStretches& out, Store& store, McpSession& session, const ConnectionContext& connection,
                              std::string_view tool, const json::Value& args) {
  CallOutcome outcome = gated_call(store, session, connection, tool, args, true, true);
  if (outcome.ok() && outcome->pieces) {
    // write_success_result's bytes, its two texts as they were written.
    out.add(kHead);
    out.add_all(outcome->pieces->pretty);
    out.add(kMiddle);
    out.add_all(outcome->pieces->compact);
    out.add("}");
    return;
  }
  std::string text;
  write_outcome(text, store, connection, tool, outcome);
  out.add_own(std::move(text));
}

}  // namespace orvane::runner
