/*
 * Two constant tables pair each enum value with the name the configuration file uses, and small
 * templates search them in either direction or list their names. The public functions only bind a
 * table to a template, so lookups, displayed names and the choices in messages cannot drift apart.
 * Separately, raw notification entries are turned back into TOML tables.
 */
#include "config/names.h"

#include <array>
#include <utility>

namespace qor_stavel {

namespace {

// The array size must equal the number of rows. A larger size would compile and add a row with an
// empty name, which a lookup of "" would then match.
constexpr std::array<std::pair<TrackerKind, std::string_view>, 2> kTrackerKinds{{
    {TrackerKind::Linear, "linear"},
    {TrackerKind::Orvane, "orvane"},
}};
constexpr std::array<std::pair<NotifyChannel, std::string_view>, 3> kNotifyChannels{{
    {NotifyChannel::Telegram, "telegram"},
    {NotifyChannel::Email, "email"},
    {NotifyChannel::GoogleChat, "google-chat"},
}};

template <class Table>
auto named(const Table& table, std::string_view name) -> std::optional<typename Table::value_type::first_type> {
  for (const auto& [value, n] : table)
    if (n == name) return value;
  return std::nullopt;
}

// A value without a row gives an empty view. Other results point at string literals, so they stay
// valid for the whole run.
template <class Table, class E>
std::string_view name_of(const Table& table, E value) {
  for (const auto& [v, n] : table)
    if (v == value) return n;
  return {};
}

template <class Table>
std::vector<std::string> choices(const Table& table) {
  std::vector<std::string> out;
  for (const auto& row : table) out.push_back("\"" + std::string(row.second) + "\"");
  return out;
}

}  // namespace

std::optional<TrackerKind> tracker_kind_named(std::string_view name) { return named(kTrackerKinds, name); }
std::optional<NotifyChannel> notify_channel_named(std::string_view name) { return named(kNotifyChannels, name); }
std::string_view tracker_kind_name(TrackerKind kind) { return name_of(kTrackerKinds, kind); }
std::string_view notify_channel_name(NotifyChannel channel) { return name_of(kNotifyChannels, channel); }
std::vector<std::string> tracker_kind_choices() { return choices(kTrackerKinds); }
std::vector<std::string> notify_channel_choices() { return choices(kNotifyChannels); }

// Takes the entries by value so their texts can be moved out. An unset field leaves its key out,
// while a set but empty `events` still becomes an empty array.
std::vector<toml::table> notify_entries_to_toml(std::vector<RawNotify> entries) {
  std::vector<toml::table> out;
  out.reserve(entries.size());
  for (auto& e : entries) {
    toml::table t;
    if (e.kind) t.insert("kind", std::move(*e.kind));
    if (e.target) t.insert("target", std::move(*e.target));
    if (e.token) t.insert("token", std::move(*e.token));
    if (e.events) {
      toml::array events;
      for (auto& ev : *e.events) events.push_back(std::move(ev));
      t.insert("events", std::move(events));
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace qor_stavel
