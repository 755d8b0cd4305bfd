/*
 * Lists the sessions under the data folder's "mirror" directory, reads their transcripts piece by
 * piece, and leaves replies, permission answers and a listening flag as files in the session's
 * folder. Functions that take a session id pass it through session_dir first, and mirror_read also
 * passes the stored transcript path through checked_transcript. Nothing is cached between calls:
 * the read position belongs to the caller, who hands back the offset of the previous answer.
 */
#include "commands/mirror_commands.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "base/text.h"
#include "common/env.h"
#include "common/secrets.h"
#include "log/fs.h"
#include "mirror/mirror.h"
#include "model/relay.h"

namespace orvane::desktop {

namespace fsys = std::filesystem;
using runner::failure;

namespace {

// With no dot or slash allowed, an id is a single plain folder name: "../x" is refused and cannot
// lead out of "mirror".
bool valid_session(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// Checks only the id's form; the folder itself may not exist.
TextResult<fsys::path> session_dir(const fsys::path& data, const std::string& session) {
  if (!valid_session(session)) return failure("bad session id");
  return data / "mirror" / session;
}


std::int64_t now_ms() {
  using namespace std::chrono;
  // A clock set before 1970 would count negative, so it is held at 0.
  return std::max<std::int64_t>(0, duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// The temporary file sits in the same folder as its target, so the rename stays on one filesystem
// and a reader of the final name does not meet a half-written file.
TextResult<> write_through_tmp(const fsys::path& dir, const char* tmp, const char* name, const json::Value& v) {
  auto w = fs::write_synced((dir / tmp).string(), json::write(v));
  if (!w.ok()) return failure(w.error().text());
  auto r = fs::rename_over((dir / tmp).string(), (dir / name).string());
  if (!r.ok()) return failure(r.error().text());
  return {};
}

// The transcript's real path when it is a regular ".jsonl" file inside the
// agent's transcript folder.
TextResult<fsys::path> checked_transcript(const std::string& path) {
  auto folder = transcript_folder();
  if (!folder) return failure("no transcript folder of the coding agent (HOME is not set)");
  std::error_code ec;
  // Resolves symbolic links and fails for a missing file, so a link inside the folder is judged by
  // its target.
  const fsys::path real = fsys::canonical(path, ec);
  if (ec) return failure(ec.message());
  // The root is resolved too, otherwise a linked home folder would make paths inside it look
  // foreign.
  const fsys::path root = fsys::weakly_canonical(*folder, ec);
  if (ec) return failure(ec.message());
  auto rel = real.lexically_relative(root);
  // The comparison goes by path components, not by text: for the root "projects", the file
  // "projects-old/a.jsonl" becomes "../projects-old/a.jsonl" and is refused.
  if (rel.empty() || *rel.begin() == ".." || real.extension() != ".jsonl" || !fsys::is_regular_file(real, ec))
    return failure("the transcript is not a .jsonl file of the coding agent's transcript folder");
  return real;
}

}  // namespace

std::optional<fsys::path> transcript_folder() {
  if (auto dir = runner::env_nonempty("CLAUDE_CONFIG_DIR")) return fsys::path(*dir) / "projects";
  if (auto home = runner::env_nonempty("HOME")) return fsys::path(*home) / ".claude" / "projects";
  return std::nullopt;
}

// A missing "mirror" folder gives an empty array, and a folder whose session.json does not read is
// skipped, so one bad session does not hide the others.
json::Value mirror_sessions(const fsys::path& data) {
  struct Entry {
    MirrorSession session;
    bool listening;
    std::optional<PermissionAsk> ask;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fsys::directory_iterator it(data / "mirror", ec);
  if (!ec) {
    // Incrementing with an error code ends the listing instead of throwing; sessions gathered so
    // far are still returned.
    for (; it != fsys::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fsys::path dir = it->path();
      auto s = runner::read_json_file<MirrorSession>(dir / "session.json");
      if (!s) continue;
      std::error_code lec;
      entries.push_back({std::move(*s), fsys::exists(dir / "listen", lec),
                         runner::read_json_file<PermissionAsk>(dir / "permission.json")});
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.session.updated_at > b.session.updated_at; });
  json::Value out = json::Value::array();
  for (const Entry& e : entries)
    out.push_back(json::Value{{"session", e.session.to_json()},
                              {"listening", e.listening},
                              {"ask", e.ask ? e.ask->to_json() : json::Value()}});
  return out;
}

TextResult<json::Value> mirror_read(const fsys::path& data, const std::string& session, std::uint64_t offset) {
  ORV_ASSIGN(fsys::path dir, session_dir(data, session));
  auto s = runner::read_json_file<MirrorSession>(dir / "session.json");
  if (!s) return failure("no such session");
  // Checked on every read, since session.json may have changed since the last one.
  ORV_ASSIGN(fsys::path transcript, checked_transcript(s->transcript_path));
  std::ifstream in(transcript, std::ios::binary);
  if (!in) return failure(std::strerror(errno));
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(in.tellg());
  std::string text;
  // An offset at or past the end reads nothing, which also keeps the unsigned size - offset from
  // wrapping.
  if (offset < size) {
    in.seekg(static_cast<std::streamoff>(offset));
    text.resize(size - offset);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // The file may have shrunk since it was measured; keep only what was read.
    text.resize(static_cast<std::size_t>(in.gcount()));
  }
  // A line still being written stays for the next call. With offset 100, 50 bytes read and the
  // last newline at index 39, 40 bytes are parsed, the new offset is 140, and the last 10 are read
  // again.
  const auto end = text.rfind('\n');
  if (end == std::string::npos) return json::Value{{"lines", json::Value::array()}, {"offset", offset}};
  text.resize(end + 1);
  json::Value lines = json::Value::array();
  for (const auto& m : mirror::parse_transcript(utf8_lossy(text))) lines.push_back(m.to_json());
  // Counts the raw bytes of the file; the utf8_lossy copy can differ in length and would shift the
  // offset.
  return json::Value{{"lines", std::move(lines)}, {"offset", offset + text.size()}};
}

TextResult<> mirror_reply(const fsys::path& data, const std::string& session, const std::string& text) {
  const std::int64_t now = now_ms();
  ORV_ASSIGN(fsys::path dir, session_dir(data, session));
  return write_through_tmp(dir, "reply.tmp", "reply.json", json::Value{{"text", text}, {"at", now}});
}

TextResult<> mirror_answer(const fsys::path& data, const std::string& session, const std::string& id, bool allow) {
  ORV_ASSIGN(fsys::path dir, session_dir(data, session));
  return write_through_tmp(dir, "permission-answer.tmp", "permission-answer.json",
                           json::Value{{"id", id}, {"allow", allow}});
}

// The flag is the file's existence, which mirror_sessions reports as "listening"; its content
// stays empty.
TextResult<> mirror_listen(const fsys::path& data, const std::string& session, bool on) {
  ORV_ASSIGN(fsys::path dir, session_dir(data, session));
  if (!on) {
    std::error_code ec;
    fsys::remove(dir / "listen", ec);
    return {};
  }
  // Opening does not create folders, so a session without one fails here.
  std::ofstream out(dir / "listen", std::ios::binary | std::ios::trunc);
  if (!out) return failure(std::string(std::strerror(errno)) + ": " + (dir / "listen").string());
  return {};
}

}  // namespace orvane::desktop
