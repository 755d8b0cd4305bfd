// Device slots of a data folder: every runner process that writes the fact
// journal holds one slot ("devices/{n}.lock", locked exclusively for the
// process's life) and writes under that slot's stable device id
// ("devices/{n}.id"). Also the data folder's one HTTP MCP node lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/failure.h"
#include "log/file_lock.h"

namespace orvane::runner {

inline constexpr unsigned kDeviceSlots = 1024;

struct DeviceSlot {
  FileLock lock;  // the slot is free again once this is released
  unsigned number = 0;
  std::string device_id;
};

// Takes the lowest free slot of `data_dir` (creating "devices" with its
// parents) and reads its id, or writes a new one when the id file is
// missing, unreadable or blank. Fails with the system's text, or "more
// than 1024 simultaneous orvane-runner processes"; no slot stays locked
// after a failure.
TextResult<DeviceSlot> claim_device_slot(const std::filesystem::path& data_dir);

// A new random version-4 UUID, lower-case and hyphenated (36 characters).
std::string new_uuid_v4();

// "COMPUTERNAME", then "HOSTNAME" (trimmed, not blank), else what the
// "hostname" command prints; none when nothing gives a name.
std::optional<std::string> host_name();

// host_name() in two steps: the "hostname" command started first, its
// answer read later, so a caller does other work while it runs (an open
// of a big folder outlasts it). The command is waited for at the latest
// when this goes.
class HostNameLookup {
 public:
  HostNameLookup();
  ~HostNameLookup();
  HostNameLookup(const HostNameLookup&) = delete;
  HostNameLookup& operator=(const HostNameLookup&) = delete;
  // What host_name() gives; once.
  std::optional<std::string> take();

 private:
  void end();
  std::optional<std::string> named_;
  int pid_ = -1;
  int out_ = -1;
};

// Locks "mcp-http.lock" of the data folder without waiting; the caller
// keeps the lock for the life of the process.
TextResult<FileLock> lock_http_node(const std::filesystem::path& data_dir);

}  // namespace orvane::runner
