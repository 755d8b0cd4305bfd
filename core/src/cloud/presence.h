// Presence: the record each device publishes in the cloud folder
// ("presence/<device>.json"), and the health verdict and node list the web
// view builds from the records of the other devices.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_read.h"
#include "log/sync_state.h"

namespace orvane {

// A word outside the table reads as unknown.
enum class UpdateStatus { Ok, UpToDate, Disabled, RolledBack, Failed, Unknown };

// The outcome of the writer's last self-update, as its presence carries it.
struct UpdateResult {
  UpdateStatus status = UpdateStatus::Unknown;
  std::optional<std::string> version;
  std::int64_t at = 0;
  std::optional<std::string> reason;

  static json::JResult<UpdateResult> read_json(json::In in);
  // The record of a file written by the self-update step; other members
  // are skipped.
  static json::JResult<UpdateResult> from_json(std::string_view text);
};

struct Checks {
  std::optional<SelfProbe> self_probe;
  std::optional<UpdateResult> update;
  std::optional<SyncCheck> sync;

  static json::JResult<Checks> read_json(json::In in);
};

struct Presence {
  std::string device;
  std::int64_t at = 0;
  std::string version;
  std::string role;
  std::optional<std::string> host;
  Checks checks;

  // The presence file: two spaces a level, no line feed after the last "}".
  std::string to_json() const;
  // The same members on one line.
  std::string to_compact_json() const;
  // Members in any order, unknown ones skipped; a repeated or missing
  // required member, a wrong type or anything after the record refuses it.
  static json::JResult<Presence> from_json(std::string_view text);
  static json::JResult<Presence> read_json(json::In in);
};

bool operator==(const UpdateResult& a, const UpdateResult& b);
bool operator==(const Checks& a, const Checks& b);
bool operator==(const Presence& a, const Presence& b);

// The store's presence map: device -> (revision of the file it came from,
// record).
using PresenceMap = std::map<std::string, std::pair<std::string, Presence>>;

// "presence/<device>.json"
std::string presence_path(std::string_view device);

enum class HealthStatus { Ok, Stale, Failing };

struct HealthReason {
  std::string code;
  std::optional<std::string> detail;
};

struct NodeHealth {
  HealthStatus status = HealthStatus::Ok;
  std::int64_t since_ms = 0;
  std::vector<HealthReason> reasons;
  std::optional<std::string> resting;

  std::string to_json() const;
};

// What the node list needs of a device known from the facts.
struct KnownDevice {
  std::string id;
  std::optional<std::string> name;
  std::string label;
  bool archived = false;
};

struct NodeStatus {
  std::string device;
  std::string label;
  NodeHealth health;
  std::optional<std::int64_t> notify_at;
  Presence presence;
};

namespace presence {

inline constexpr std::int64_t kQuietLimitMs = 1800000;
inline constexpr std::int64_t kSilenceNoticeMs = 21600000;

// The verdict on one record at `now`. Pure.
NodeHealth evaluate(const Presence& record, std::int64_t now);
// The other devices of the map with their verdicts, by label then device:
// neither `own_device` nor a device whose known entry is archived.
std::vector<NodeStatus> node_list(const PresenceMap& map, const std::vector<KnownDevice>& devices,
                                  std::string_view own_device, std::int64_t now);
// The list as one compact JSON array.
std::string node_list_json(const std::vector<NodeStatus>& list);

}  // namespace presence

}  // namespace orvane

template <>
struct orvane::json::EnumWords<orvane::UpdateStatus> {
  static constexpr std::array<std::string_view, 6> words = {"ok",          "up_to_date", "disabled",
                                                            "rolled_back", "failed",     "unknown"};
};
template <>
struct orvane::json::EnumWords<orvane::HealthStatus> {
  static constexpr std::array<std::string_view, 3> words = {"ok", "stale", "failing"};
};
