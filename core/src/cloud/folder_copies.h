// Archive copies as files of one folder (the data folder's "archive"): the
// copy "archive/<ticket>/<hash>.jsonl" is "<hash>.jsonl" in the ticket's
// sub-folder. Native only.
#pragma once

#include <string>

#include "cloud/copies.h"

namespace orvane {

class FolderCopies final : public ArchiveCopies {
 public:
  explicit FolderCopies(std::string folder) : folder_(std::move(folder)) {}

  // A path that does not split is the journal error "not an archive file: "
  // and the path, before any file is touched. A kept copy is not written
  // again unless it no longer matches its name and the new text does; a
  // copy comes into being whole, through a rename.
  Result<void> put(std::string_view path, std::string_view text) override;
  Result<CopyRead> read(std::string_view path) override;
  CopyState state(std::string_view path) override;

 private:
  std::string folder_;
};

}  // namespace orvane
