/*
 * Asks Dropbox once whether anything changed after the stored cursor, and blocks while it waits.
 * NoWatch means that there is nothing to poll with, WatchError that the attempt failed, and a
 * plain bool tells whether there are changes.
 */
#include "drive/change_watch.h"

#include <algorithm>
#include <cstdint>

#include "base/json.h"
#include "common/http.h"
#include "drive/cloud_settings.h"
#include "drive/sync_command.h"

namespace orvane::runner {

WatchResult dropbox_long_poll(const std::filesystem::path& data, std::string_view device,
                              const std::function<void(std::chrono::seconds)>& sleep) {
  auto connected = find_connected_cloud(data);
  if (!connected || connected->kind != CloudKind::Dropbox) return NoWatch{};
  auto state = read_cloud_state(data, CloudKind::Dropbox, device);
  if (!state) return NoWatch{};
  auto parsed = json::parse(*state);
  if (!parsed.ok()) return WatchError{parsed.error().message};
  const json::Value& v = parsed.value();
  // The long poll reports changes after a cursor, so without one there is no question to ask.
  if (!v.is_object() || !v.contains("cursor") || !v["cursor"].is_string()) return NoWatch{};
  auto addresses = cloud_addresses();
  if (!addresses.ok()) return WatchError{addresses.error().text};

  orvane::HttpRequest r;
  r.method = "POST";
  r.url = addresses.value().dropbox_notify + "/files/list_folder/longpoll";
  r.headers.emplace_back("Content-Type", "application/json");
  json::Value body = json::Value::object();
  body["cursor"] = v["cursor"];
  // In seconds: with no change, Dropbox holds the request open for about this long before it
  // answers.
  body["timeout"] = 30;
  r.body = body.dump();
  auto answer = http_send(r);
  if (!answer.ok()) return WatchError{answer.error().text};
  if (answer.value().status != 200)
    return WatchError{"Dropbox long poll: HTTP " + std::to_string(answer.value().status)};
  auto a = json::parse(answer.value().body);
  if (!a.ok()) return WatchError{a.error().message};
  const json::Value& o = a.value();
  if (!o.is_object()) return false;
  // A negative, fractional or non-numeric backoff is ignored.
  if (auto it = o.find("backoff"); it != o.end() && it->is_number_unsigned()) {
    // Beyond a year the clock's arithmetic would overflow; nothing asks that.
    const std::uint64_t s = std::min<std::uint64_t>(it->get<std::uint64_t>(), std::uint64_t{365} * 24 * 3600);
    // Waits before returning, so the caller cannot poll again too early; a backoff of 60 sleeps
    // one minute even when there are changes.
    if (s > 0) sleep(std::chrono::seconds(static_cast<std::int64_t>(s)));
  }
  auto changes = o.find("changes");
  // A missing "changes", or one that is not a boolean, counts as no change.
  return changes != o.end() && changes->is_boolean() && changes->get<bool>();
}

}  // namespace orvane::runner
