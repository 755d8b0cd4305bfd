/*
 * Gives a running process a numbered slot with a lasting device id, finds the machine's name, and
 * locks the data folder for a single HTTP node. claim_device_slot takes the first free lock file
 * and, while holding it, reads or creates the id stored beside it. HostNameLookup may start a
 * child process in its constructor and collects the answer in take(), so the caller can do other
 * work in between.
 */
#include "common/device_slots.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "base/digest.h"
#include "base/text.h"
#include "common/env.h"

extern char** environ;

namespace orvane::runner {

namespace fs = std::filesystem;

namespace {

// A missing, unreadable or badly encoded file gives none, which claim_device_slot treats like an
// empty id and replaces.
std::optional<std::string> read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = s.str();
  if (!valid_utf8(text)) return std::nullopt;
  return text;
}

// Writes through a sibling and a rename, so a crash never leaves half an id
// that a later process would take for a device id.
TextResult<> write_id_file(const fs::path& path, const std::string& id) {
  fs::path tmp = path;
  // "3.id" is written as "3.id.tmp" in the same folder, so the rename stays within one file
  // system.
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return failure(tmp.string() + ": " + std::strerror(errno));
    out << id;
    // Flushed here so that a failed write shows before the rename puts the file in place.
    out.flush();
    if (!out) return failure(tmp.string() + ": " + std::strerror(errno));
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) return failure(path.string() + ": " + ec.message());
  return {};
}

}  // namespace

std::string new_uuid_v4() {
  std::uint8_t b[16];
  digest::random_bytes(b, sizeof b);
  // Sets the UUID's version to 4 in the high half of byte 6 (0xAB becomes 0x4B); the next line
  // sets the top two bits of byte 8 to 10 (0xFF becomes 0xBF).
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string hex = digest::hex(b, sizeof b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

TextResult<DeviceSlot> claim_device_slot(const fs::path& data_dir) {
  fs::path devices = data_dir / "devices";
  std::error_code ec;
  fs::create_directories(devices, ec);
  if (ec) return failure(devices.string() + ": " + ec.message());

  std::optional<DeviceSlot> slot;
  // The lowest free number wins, so a new process takes over the id of one that has ended instead
  // of adding another.
  for (unsigned n = 0; n < kDeviceSlots && !slot; ++n) {
    const fs::path lock_file = devices / (std::to_string(n) + ".lock");
    // An error ends the search, while an empty value means the slot is taken and the next one is
    // tried.
    auto lock = FileLock::try_acquire(lock_file.string(), LockMode::Exclusive);
    if (!lock.ok()) return failure(lock_file.string() + ": " + lock.error().text());
    if (lock.value()) slot = DeviceSlot{std::move(*lock.value()), n, {}};
  }
  if (!slot) return failure("more than 1024 simultaneous orvane-runner processes");

  fs::path id_file = devices / (std::to_string(slot->number) + ".id");
  auto text = read_text_file(id_file);
  std::string id = text ? std::string(trim_white_space(*text)) : std::string();
  if (id.empty()) {
    id = new_uuid_v4();
    ORV_TRY(write_id_file(id_file, id));  // the slot's lock closes with `slot`
  }
  slot->device_id = std::move(id);
  return std::move(*slot);
}

HostNameLookup::HostNameLookup() {
  // A name from the environment saves starting a child. A value of only white space is passed
  // over.
  for (const char* var : {"COMPUTERNAME", "HOSTNAME"}) {
    if (auto v = env_text(var)) {
      std::string_view t = trim_white_space(*v);
      if (!t.empty()) {
        named_ = std::string(t);
        return;
      }
    }
  }
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; only the copy made as its
  // standard output survives. The parent closes its write end after the spawn, or the read in
  // take() would never reach the end.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  char arg0[] = "hostname";
  char* argv[] = {arg0, nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "hostname", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return;
  }
  pid_ = pid;
  out_ = fds[0];
}

// Gives the name once. Blocks until the child closes its output, and a second call returns none.
std::optional<std::string> HostNameLookup::take() {
  if (named_) return std::exchange(named_, std::nullopt);
  if (out_ < 0) return std::nullopt;
  std::string out;
  char buf[256];
  for (;;) {
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  end();
  std::string name(trim_white_space(utf8_lossy(out)));
  if (name.empty()) return std::nullopt;
  return name;
}

// Can be called repeatedly, as take() and the destructor both do. The pipe is closed before the
// wait, so a child still writing cannot block on a full pipe, and waitpid keeps it from staying a
// zombie.
void HostNameLookup::end() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
  if (pid_ <= 0) return;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

HostNameLookup::~HostNameLookup() { end(); }

std::optional<std::string> host_name() { return HostNameLookup().take(); }

TextResult<FileLock> lock_http_node(const fs::path& data_dir) {
  std::error_code ec;
  if (!data_dir.empty()) fs::create_directories(data_dir, ec);  // empty: the current folder
  if (ec) return failure(ec.message());
  // Does not wait for a lock held elsewhere. The caller must keep the returned lock for as long as
  // the node runs.
  auto lock = FileLock::try_acquire((data_dir / "mcp-http.lock").string(), LockMode::Exclusive);
  if (!lock.ok()) return failure(lock.error().text());
  if (!lock.value())
    return failure(std::string("an HTTP MCP node is already running or cannot lock its data: ") +
                   std::strerror(EWOULDBLOCK));
  return std::move(*lock.value());
}

}  // namespace orvane::runner
