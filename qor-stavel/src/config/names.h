// The name tables of the small sections: tracker kinds and notification
// channels, and the notification entries turned back into TOML tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "config/raw_records.h"

namespace qor_stavel {

enum class TrackerKind { Linear, Orvane };
enum class NotifyChannel { Telegram, Email, GoogleChat };

// Exact, case-sensitive lookups by the names the file writes.
std::optional<TrackerKind> tracker_kind_named(std::string_view name);
std::optional<NotifyChannel> notify_channel_named(std::string_view name);
std::string_view tracker_kind_name(TrackerKind kind);
std::string_view notify_channel_name(NotifyChannel channel);

// Each name in double quotes, in table order: for the validation's messages.
std::vector<std::string> tracker_kind_choices();
std::vector<std::string> notify_channel_choices();

// One table per entry, in order, with the keys of the fields that are set.
std::vector<toml::table> notify_entries_to_toml(std::vector<RawNotify> entries);

}  // namespace qor_stavel
