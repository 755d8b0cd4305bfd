/*
 * Converts the runner's records from JSON, and the update outcome, retry message and release view
 * fields into their output forms. A read_json hands read_struct a field list bound to a local
 * record; when that fails, ORV_TRY returns the error and the partly filled local is dropped. Where
 * refuse_unknown is set, an unlisted key fails the whole read, so a key added to such a format is
 * refused by readers that do not list it. Hand-overs pass through parse_handover_record, which
 * adds a version check to the reading of the shape.
 */
#include "common/records.h"

#include "model/json_extra.h"

namespace orvane::runner {

namespace {

// An absent value becomes null instead of a missing key, so the text carries the same five keys
// whatever the outcome.
void write_optional(std::string& out, const std::optional<std::string>& v) {
  if (v) json::write_string(out, *v);
  else out += "null";
}

}  // namespace

std::string UpdateResult::to_text() const {
  // Written by hand: a JSON value would put the keys in byte order.
  std::string out = "{\n  \"status\": ";
  // The word comes from EnumWords in the header, whose list follows the order of the enumerators:
  // RolledBack, the fourth, gives "rolled_back". Reorder both together or neither.
  json::write_string(out, json::word(status));
  out += ",\n  \"version\": ";
  write_optional(out, version);
  out += ",\n  \"previous\": ";
  write_optional(out, previous);
  out += ",\n  \"at\": " + std::to_string(at);
  out += ",\n  \"reason\": ";
  write_optional(out, reason);
  out += "\n}";
  return out;
}

json::JResult<UpdateResult> UpdateResult::read_json(json::In in) {
  UpdateResult r;
  ORV_TRY(json::read_struct(in, "UpdateResult",
                            {json::req("status", r.status), json::opt("version", r.version),
                             json::opt("previous", r.previous), json::req("at", r.at), json::opt("reason", r.reason)}));
  return r;
}

json::JResult<Skipped> Skipped::read_json(json::In in) {
  Skipped s;
  ORV_TRY(json::read_struct(in, "Skipped",
                            {json::opt("version", s.version), json::opt("previous", s.previous), json::req("at", s.at),
                             json::opt("reason", s.reason)}));
  return s;
}

std::string pending_retry_text(std::string_view name, std::uint64_t passes, std::string_view last_failure) {
  // Only a count of exactly one drops the plural: 1 gives "(1 sync in a row)", 2 gives "(2 syncs
  // in a row)", and 0 would take the plural too.
  return std::string(name) + " could not be read or applied (" + std::to_string(passes) + " sync" +
         (passes == 1 ? "" : "s") + " in a row), it will be retried: " + std::string(last_failure);
}

void put_candidates(json::Value& answer, const std::vector<CandidateView>& candidates) {
  answer["candidates"] = json::write_list(candidates);
}

void put_waiting_reasons(json::Value& answer, const std::vector<WaitingReason>& reasons) {
  answer["waiting_reasons"] = json::write_list(reasons);
}

void put_jobs(json::Value& answer, std::string_view key, const std::vector<RunJob>& jobs) {
  answer[std::string(key)] = json::write_list(jobs);
}

json::JResult<AgentSession> AgentSession::read_json(json::In in) {
  AgentSession s;
  // "held_locks" has to be present even for a session that holds none, while the identity fields
  // may be missing.
  ORV_TRY(json::read_struct(in, "AgentSession",
                            {json::opt("id", s.id), json::opt("name", s.name), json::req("held_locks", s.held_locks),
                             json::opt("declared", s.declared)}));
  return s;
}

json::JResult<Handover> Handover::read_json(json::In in) {
  Handover h;
  // "pending" may be left out of an object, not of the positional form.
  auto bytes = [](json::In v) { return json::read<std::vector<std::uint8_t>>(v); };
  ORV_TRY(json::read_struct(
      in, "Handover",
      {json::req("version", h.version), json::req("session", h.session), json::req("device", h.device),
       json::req("slot", h.slot), json::opt("lock_fd", h.lock_fd), json::req("tools_fingerprint", h.tools_fingerprint),
       json::field_with("pending", json::Presence::Optional, h.pending, bytes)},
      {.refuse_unknown = true}));
  return h;
}

TextResult<Handover> parse_handover_record(std::string_view text) {
  // The shape is read before the version is compared. Version 2 with the same keys gets the
  // version message, but a record with an added key is refused as unreadable before its version is
  // looked at.
  auto h = json::read_text<Handover>(text);
  if (!h.ok()) return failure("unreadable handover: " + h.error().message);
  if (h->version != kHandoverVersion)
    return failure("handover version " + std::to_string(h->version) + " (this binary reads " +
                   std::to_string(kHandoverVersion) + ")");
  return std::move(h).value();
}

json::JResult<std::optional<KeyKind>> read_key_kind(json::In in) { return json::read<std::optional<KeyKind>>(in); }

json::JResult<std::optional<std::vector<std::string>>> read_tool_list(json::In in) {
  return json::read<std::optional<std::vector<std::string>>>(in);
}

json::JResult<ImportLink> ImportLink::read_json(json::In in) {
  ImportLink l;
  ORV_TRY(json::read_struct(in, "Link", {json::req("url", l.url), json::def("title", l.title)},
                            {.refuse_unknown = true}));
  return l;
}

json::JResult<ImportEntry> ImportEntry::read_json(json::In in) {
  ImportEntry e;
  // "type" and "priority" stay plain strings, so an unknown word passes here and is left to the
  // later checks. "due", "recurrence" and "estimated_minutes" are read into their own types, so a
  // value that does not fit fails the read of the file.
  ORV_TRY(json::read_struct(
      in, "Entry",
      {json::def("type", e.type), json::req("title", e.title), json::def("description", e.description),
       json::def("priority", e.priority), json::def("tags", e.tags), json::def("due", e.due),
       json::def("recurrence", e.recurrence), json::def("estimated_minutes", e.estimated_minutes),
       json::def("assignee", e.assignee), json::def("links", e.links), json::def("children", e.children)},
      {.refuse_unknown = true}));
  return e;
}

json::JResult<ImportParticipant> ImportParticipant::read_json(json::In in) {
  ImportParticipant p;
  ORV_TRY(json::read_struct(in, "ParticipantDecl", {json::req("name", p.name), json::req("type", p.type)},
                            {.refuse_unknown = true}));
  return p;
}

json::JResult<ImportList> ImportList::read_json(json::In in) {
  ImportList l;
  ORV_TRY(json::read_struct(in, "List",
                            {json::req("name", l.name), json::req("color", l.color), json::def("items", l.items)},
                            {.refuse_unknown = true}));
  return l;
}

json::JResult<ImportFile> ImportFile::read_json(json::In in) {
  ImportFile f;
  // "format" has to be present but is only stored: its value is not compared here, so whoever uses
  // the record has to look at it.
  ORV_TRY(json::read_struct(in, "File",
                            {json::req("format", f.format), json::def("group", f.group),
                             json::def("participants", f.participants), json::req("lists", f.lists)},
                            {.refuse_unknown = true}));
  return f;
}

}  // namespace orvane::runner
