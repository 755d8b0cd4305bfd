// The desktop's side of the session relay: the sessions the runner's hook
// keeps in D/mirror, their transcripts, and the files that answer them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "common/failure.h"

namespace orvane::desktop {

using runner::TextResult;

// Where the coding agent keeps its transcripts: "$CLAUDE_CONFIG_DIR/projects",
// else "$HOME/.claude/projects". None without either.
std::optional<std::filesystem::path> transcript_folder();

// [{"session", "listening", "ask"}], the latest updated first.
json::Value mirror_sessions(const std::filesystem::path& data);
// New whole lines of the session's transcript from `offset`. The
// transcript must be a regular ".jsonl" file inside the agent's transcript
// folder: session.json is written from hook input, and its path must not
// make the desktop read any other file.
TextResult<json::Value> mirror_read(const std::filesystem::path& data, const std::string& session,
                                    std::uint64_t offset);
TextResult<> mirror_reply(const std::filesystem::path& data, const std::string& session, const std::string& text);
TextResult<> mirror_answer(const std::filesystem::path& data, const std::string& session, const std::string& id,
                           bool allow);
TextResult<> mirror_listen(const std::filesystem::path& data, const std::string& session, bool on);

}  // namespace orvane::desktop
