// The daemon's wait between ticks on Dropbox: a long poll on the folder's
// cursor that answers as soon as another device changes something.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace orvane::runner {

struct NoWatch {};
struct WatchError {
  std::string text;
};
// No watch, whether Dropbox reports changes, or why it could not watch.
using WatchResult = std::variant<NoWatch, bool, WatchError>;

// One long poll from the cursor the last pass saved. A backoff the answer
// asks for is slept through `sleep` before returning.
WatchResult dropbox_long_poll(const std::filesystem::path& data, std::string_view device,
                              const std::function<void(std::chrono::seconds)>& sleep);

}  // namespace orvane::runner
