// The folders of the shared cloud folder. Every remote file has a logical
// name: a folder prefix, then the file's own name, with '/' separators.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::cloud {

struct Folder {
  enum Kind : std::uint8_t {
    Facts = 0,      // "facts/": fact batch files of every device
    Blobs = 1,      // "blobs/": attachment contents
    Presence = 2,   // "presence/": one presence record per device
    Regrouped = 3,  // "regrouped/": files that replace many small batches
    Archive = 4,    // "archive/": archive files of archived tickets
    Packs = 5,      // "packs/": packs of 1,000 rows of one device
  };

  // The folder whose prefix the name begins with, byte for byte; none for
  // any other name.
  static std::optional<Kind> of(std::string_view name);
};

}  // namespace orvane::cloud
