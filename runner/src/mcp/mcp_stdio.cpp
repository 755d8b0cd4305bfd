#include "mcp/mcp_stdio.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/json.h"
#include "base/page_text.h"
#include "base/spare_room.h"
#include "common/build_settings.h"
#include "common/data_dir.h"
#include "common/device_slots.h"
#include "common/env.h"
#include "common/store_open.h"
#include "jobs/code_tasks.h"
#include "log/fd_io.h"

namespace orvane::runner {
namespace {

constexpr std::size_t kReadBlock = 65'536;

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// One compact line and a flush; the system's text on failure.
TextResult<> write_line(std::FILE* out, std::string line) {
  line += '\n';
  const bool written = std::fwrite(line.data(), 1, line.size(), out) == line.size() && std::fflush(out) == 0;
  const int why = errno;
  spare_room::give_back(std::move(line));
  if (!written) return failure(std::string("writing standard output: ") + std::strerror(why));
  return {};
}

// Past this, an answer on a pipe is handed to it where it lies.
constexpr std::size_t kSpliceFrom = 8u << 20;
// Pieces below this are gathered and copied in one write.
constexpr std::size_t kLentFrom = 64u << 10;

enum class Spliced { no, done, failed };

// Copying tens of megabytes into the pipe costs as much again as the host's
// read of them: the pipe takes the pages of the answer's written runs
// instead (vmsplice), and the host reads them from there, whenever it does,
// or passes them on. Those pages are never written again: a lent room lets
// go of them before it serves another text (PageText::lend), so they read
// the same however long they stay held. Every other piece is copied as before.
// Anything but a pipe (a socket too: splicing into one measured slower
// than writing): `no`, nothing written.
Spliced splice_line(int fd, const TextStretches& line) {
  if (line.rooms.empty() || line.size() < kSpliceFrom) return Spliced::no;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return Spliced::no;
  bool lends = true;  // until the pipe refuses pages
  std::string copied;
  std::size_t room = 0;
  for (std::size_t i = 0; i < line.pieces.size(); ++i) {
    std::string_view piece = line.pieces[i];
    while (room < line.rooms.size() && line.rooms[room].first < i) ++room;
    const PageText* pages = room < line.rooms.size() && line.rooms[room].first == i ? line.rooms[room].second : nullptr;
    if (piece.size() < kLentFrom) {
      copied += piece;
      continue;
    }
    if (!fdio::write_all(fd, copied).ok()) return Spliced::failed;
    copied.clear();
    if (!lends || !pages) {
      if (!fdio::write_all(fd, piece).ok()) return Spliced::failed;
      continue;
    }
    pages->lend();
    while (!piece.empty()) {
      iovec part{const_cast<char*>(piece.data()), piece.size()};
      const ssize_t k = ::vmsplice(fd, &part, 1, 0);
      if (k < 0 && errno == EINTR) continue;
      if (k < 0 && (errno == EINVAL || errno == ENOSYS)) {
        lends = false;
        break;
      }
      if (k <= 0) return Spliced::failed;
      piece.remove_prefix(static_cast<std::size_t>(k));
    }
    copied += piece;
  }
  copied += '\n';
  return fdio::write_all(fd, copied).ok() ? Spliced::done : Spliced::failed;
}

// The same for a line in pieces, each written as it lies.
TextResult<> write_line(std::FILE* out, TextStretches line) {
  if (std::fflush(out) != 0) return failure(std::string("writing standard output: ") + std::strerror(errno));
  switch (splice_line(::fileno(out), line)) {
    case Spliced::done:
      return {};
    case Spliced::failed:
      return failure(std::string("writing standard output: ") + std::strerror(errno));
    case Spliced::no:
      break;
  }
  bool written = true;
  for (std::string_view piece : line.pieces)
    if (written) written = std::fwrite(piece.data(), 1, piece.size(), out) == piece.size();
  written = written && std::fputc('\n', out) != EOF && std::fflush(out) == 0;
  const int why = errno;
  if (!written) return failure(std::string("writing standard output: ") + std::strerror(why));
  return {};
}

// Whether the host sent something not yet read (or closed its end).
bool input_waiting(int fd) {
  pollfd p{fd, POLLIN, 0};
  const int n = ::poll(&p, 1, 0);
  return n != 0;
}

// A pipe to the host holds 64 KB by default: an answer of tens of
// megabytes then goes over in thousands of wake-ups of both ends. A bigger
// one where the system allows it; nothing else changes when it does not.
void widen_pipe(int fd) {
#if defined(F_SETPIPE_SZ)
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#else
  (void)fd;
#endif
}

}  // namespace

ConnectionContext stdio_connection() {
  ConnectionContext c;
  c.principal = "stdio";
  c.session_label = "stdio";
  c.participant = env_text("ORVANE_MCP_PARTICIPANT");
  if (auto kind = env_text("ORVANE_MCP_KEY_KIND")) c.key_kind = key_kind_parse(*kind);
  return c;
}

std::optional<Handover> receive_handover(std::ostream& err) {
  const char* named = std::getenv("ORVANE_MCP_HANDOVER");
  if (!named) return std::nullopt;
  const std::string path = named;
  ::unsetenv("ORVANE_MCP_HANDOVER");
  std::ifstream in(path, std::ios::binary);
  std::string text, problem;
  if (!in) {
    problem = std::strerror(errno);
  } else {
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  in.close();
  std::remove(path.c_str());  // used once at most, whatever it held
  if (problem.empty()) {
    auto record = parse_handover_record(text);
    if (record.ok()) return std::move(record).value();
    problem = record.error().text;
  }
  err << "orvane-runner: no session handed over, starting a new one: " << problem << "\n" << std::flush;
  return std::nullopt;
}

void start_session(McpSession& session, const std::optional<Handover>& handover) {
  session.caller.set_session_mode(true);
  if (!handover) {
    std::string id = new_uuid_v4();
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    session.caller.set_session(std::move(id));
    return;
  }
  const AgentSession& s = handover->session;
  session.caller.set_session(s.id);
  session.caller.set_session_name(s.name ? std::optional<std::string_view>(*s.name) : std::nullopt);
  session.caller.own_lock_tokens() = std::set<std::string>(s.held_locks.begin(), s.held_locks.end());
  session.declared = s.declared;
}

TextResult<> run_stdio_session(Store& store, McpSession& session, const ConnectionContext& connection,
                               const std::optional<Handover>& handover, int in_fd, std::FILE* out, std::ostream& err) {
  const std::string fingerprint = tools_fingerprint(connection);
  ::flockfile(out);
  struct Unlock {
    std::FILE* f;
    ~Unlock() { ::funlockfile(f); }
  } unlock{out};

  std::string buffer;
  if (handover) {
    err << "orvane-runner: the session goes on with this binary (" << runner_version() << ")\n" << std::flush;
    if (handover->tools_fingerprint != fingerprint) ORV_TRY(write_line(out, json::write(tools_list_changed_notification())));
    buffer.assign(handover->pending.begin(), handover->pending.end());
  }

  bool ended = false;
  std::vector<char> block(kReadBlock);
  std::size_t scanned = 0;  // bytes of the buffer known to hold no line feed
  for (;;) {
    std::string line;
    const std::size_t lf = buffer.find('\n', scanned);
    if (lf != std::string::npos) {
      line = buffer.substr(0, lf + 1);
      buffer.erase(0, lf + 1);
      scanned = 0;
    } else if (ended) {
      if (buffer.empty()) return {};
      line = std::move(buffer);
      buffer.clear();
    } else {
      scanned = buffer.size();
      // While the host reads the last answer and nothing waits: the rooms
      // its answers lent get ready for the next, one at a time, so a call
      // coming in waits for one room at most.
      while (!input_waiting(in_fd) && PageText::ready_one()) {
      }
      const ssize_t n = ::read(in_fd, block.data(), block.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return failure(std::string("reading standard input: ") + std::strerror(errno));
      }
      if (n == 0)
        ended = true;
      else
        buffer.append(block.data(), static_cast<std::size_t>(n));
      continue;
    }

    const std::string_view text = trim_ascii(line);
    if (text.empty()) continue;
    auto parsed = json::parse(text);
    if (!parsed.ok()) {
      ORV_TRY(write_line(out, json::write(jsonrpc_error(nullptr, -32700, "invalid JSON: " + parsed.error().message))));
    } else if (auto answer = handle_mcp_message_pieces(store, session, *parsed, connection)) {
      ORV_TRY(write_line(out, std::move(*answer)));
    }
  }
}

TextResult<> run_mcp_command(std::ostream& err) {
  // A client that closes its end makes the next write fail, which ends the
  // session with that error instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  widen_pipe(STDOUT_FILENO);
  const std::optional<Handover> handover = receive_handover(err);
  ORV_ASSIGN(RunnerContext ctx, open_runner_store(data_dir(), "mcp"));
  HttpCodeHost code_host;
  McpSession session;
  session.data_dir = data_dir();
  session.code_host = &code_host;
  session.log = &err;
  start_session(session, handover);
  auto served = run_stdio_session(*ctx.store, session, stdio_connection(), handover, STDIN_FILENO, stdout, err);
  ctx.release();
  return served;
}

}  // namespace orvane::runner
