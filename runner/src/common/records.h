// JSON forms of the runner's own records: the self-update outcome and skip
// record, the state word of a relayed session, the text of a pending sync
// retry, the fields of the release views its release tools answer with, the
// session hand-over with its identity declaration, the entries of an import
// file, and the key kinds and tool lists of agent keys and OAuth clients.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "common/failure.h"
#include "model/enums.h"
#include "model/recurrence.h"
#include "model/relay.h"
#include "model/release_state.h"
#include "model/release_view.h"
#include "model/when.h"
#include "store/people/declarations.h"

namespace orvane::runner {

enum class UpdateStatus { Ok, UpToDate, Failed, RolledBack, Disabled };

// The outcome of one self-update run ("update-result.json", and
// "update-skip.json" after a rollback).
struct UpdateResult {
  UpdateStatus status = UpdateStatus::Failed;
  std::optional<std::string> version;
  std::optional<std::string> previous;
  std::int64_t at = 0;  // ms since the Unix epoch
  std::optional<std::string> reason;

  // Pretty JSON in field order ("status", "version", "previous", "at",
  // "reason"), two spaces of indentation, none written as null, no line
  // feed after the closing brace.
  std::string to_text() const;
  static json::JResult<UpdateResult> read_json(json::In in);
};

// The reading of "update-skip.json": "at" is required, "status" and other
// keys are ignored.
struct Skipped {
  std::optional<std::string> version;
  std::optional<std::string> previous;
  std::int64_t at = 0;
  std::optional<std::string> reason;

  static json::JResult<Skipped> read_json(json::In in);
};

// The state of a relayed coding-agent session, read as its exact word.
using MirrorState = orvane::MirrorState;

// "{name} could not be read or applied ({n} sync[s] in a row), it will be
// retried: {last failure}"
std::string pending_retry_text(std::string_view name, std::uint64_t passes, std::string_view last_failure);

// ------------------------------------------------------------- release views

// Each sets one key of a release view answer under construction (an
// object): "candidates", "waiting_reasons", and a list of jobs under the
// given key ("jobs", "project_steps").
void put_candidates(json::Value& answer, const std::vector<CandidateView>& candidates);
void put_waiting_reasons(json::Value& answer, const std::vector<WaitingReason>& reasons);
void put_jobs(json::Value& answer, std::string_view key, const std::vector<RunJob>& jobs);

// ------------------------------------------------------------- agent sessions

// Who a shared connection said it embodies; read as none from null.
using orvane::Declaration;

// The state of one agent session as a hand-over carries it.
struct AgentSession {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::vector<std::string> held_locks;
  std::optional<Declaration> declared;

  static json::JResult<AgentSession> read_json(json::In in);
};

// A stdio session passed on to a new process of the program. Keys outside
// the seven are refused.
struct Handover {
  std::uint32_t version = 0;
  AgentSession session;
  std::string device;
  std::uint32_t slot = 0;
  std::optional<std::int32_t> lock_fd;
  std::string tools_fingerprint;
  std::vector<std::uint8_t> pending;  // input read and not yet handled

  static json::JResult<Handover> read_json(json::In in);
};

inline constexpr std::uint32_t kHandoverVersion = 1;

// The record of a hand-over file, or "unreadable handover: ..." or
// "handover version {} (this binary reads 1)".
TextResult<Handover> parse_handover_record(std::string_view text);

// Null is none; else "agent", "person" or "shared".
json::JResult<std::optional<KeyKind>> read_key_kind(json::In in);
// Null is none; else a list of tool names.
json::JResult<std::optional<std::vector<std::string>>> read_tool_list(json::In in);

// ------------------------------------------------------------- import file

// A web link of an imported item.
struct ImportLink {
  std::string url;
  std::optional<std::string> title;

  static json::JResult<ImportLink> read_json(json::In in);
};

// One item of an import file, with the entries created under it. Read as
// written: the checks of an entry come after the whole file was read.
struct ImportEntry {
  std::optional<std::string> type;  // none: a task
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> priority;
  std::vector<std::string> tags;
  std::optional<time::When> due;
  std::optional<Recurrence> recurrence;
  std::optional<std::uint32_t> estimated_minutes;
  std::optional<std::string> assignee;
  std::vector<ImportLink> links;
  std::vector<ImportEntry> children;

  static json::JResult<ImportEntry> read_json(json::In in);
};

// A participant the entries of an import file may be assigned to; its type
// is checked by the import, after the whole file was read.
struct ImportParticipant {
  std::string name;
  std::string type;

  static json::JResult<ImportParticipant> read_json(json::In in);
};

struct ImportList {
  std::string name;
  std::string color;
  std::vector<ImportEntry> items;

  static json::JResult<ImportList> read_json(json::In in);
};

// An "orvane-import/1" document.
struct ImportFile {
  std::string format;
  std::optional<std::string> group;
  std::vector<ImportParticipant> participants;
  std::vector<ImportList> lists;

  static json::JResult<ImportFile> read_json(json::In in);
};

}  // namespace orvane::runner

namespace orvane::json {
template <>
struct EnumWords<runner::UpdateStatus> {
  static constexpr std::array<std::string_view, 5> words = {"ok", "up_to_date", "failed", "rolled_back", "disabled"};
};
}  // namespace orvane::json
