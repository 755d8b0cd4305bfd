/*
 * Finds a remote name's folder by trying each known prefix in turn.
 */
#include "log/cloud_folder.h"

#include <array>

namespace orvane::cloud {

std::optional<Folder::Kind> Folder::of(std::string_view name) {
  // The order must follow Kind's numbers, as the index is cast to it: "archive/" at 4 gives
  // Archive.
  static constexpr std::array<std::string_view, 6> kPrefixes = {"facts/",      "blobs/",   "presence/",
                                                                "regrouped/", "archive/", "packs/"};
  for (std::size_t i = 0; i < kPrefixes.size(); ++i)
    if (name.substr(0, kPrefixes[i].size()) == kPrefixes[i]) return static_cast<Kind>(i);
  return std::nullopt;
}

}  // namespace orvane::cloud
