// The desktop's update: the feed checked, a newer release's file
// downloaded and verified against the built-in minisign keys, kept in
// memory until the web interface asks to install it.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/failure.h"
#include "update/update.h"

namespace orvane::desktop {

using runner::TextResult;

struct UpdateSettings {
  std::string feed_url;  // ".../updates/desktop/latest.json"
  std::string platform_key;
  std::string running_version;
  std::vector<runner::UpdateKey> keys;
};

// The build's feed, keys and version; a failure when the keys do not read.
TextResult<UpdateSettings> builtin_update_settings();

class PendingUpdate {
 public:
  struct Update {
    std::string version;
    std::string bytes;  // verified
  };

  // The version of the update kept, else of one found, downloaded and
  // verified now; none when the feed offers nothing newer or cannot be
  // read (said on `log`). The signed comment must name the feed's version
  // ("version:V"), so the file vouches for being that newer release.
  TextResult<std::optional<std::string>> check(const UpdateSettings& s, std::ostream& log);
  // Takes the kept update out: "no update downloaded" when there is none.
  TextResult<Update> take();

 private:
  std::mutex lock_;
  std::optional<Update> slot_;
};

// Installs on Linux: the release's file is the program itself, put in
// place of `executable` (its mode kept, the old file whole on a failure),
// then started in place of this process with `args`. Returns only on a
// failure.
TextResult<> install_in_place(const PendingUpdate::Update& update, const std::filesystem::path& executable,
                              const std::vector<std::string>& args);

}  // namespace orvane::desktop
