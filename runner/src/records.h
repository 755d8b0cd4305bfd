// JSON forms of the runner's own records: the self-update outcome and skip
// record, the state word of a relayed session, and the text of a pending
// sync retry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json_read.h"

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
enum class MirrorState { Working, Idle, Waiting, Permission, Ended };

// "{name} could not be read or applied ({n} sync[s] in a row), it will be
// retried: {last failure}"
std::string pending_retry_text(std::string_view name, std::uint64_t passes, std::string_view last_failure);

}  // namespace orvane::runner

namespace orvane::json {
template <>
struct EnumWords<runner::UpdateStatus> {
  static constexpr std::array<std::string_view, 5> words = {"ok", "up_to_date", "failed", "rolled_back", "disabled"};
};
template <>
struct EnumWords<runner::MirrorState> {
  static constexpr std::array<std::string_view, 5> words = {"working", "idle", "waiting", "permission", "ended"};
};
}  // namespace orvane::json
