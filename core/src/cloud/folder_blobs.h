// Blobs as files of one folder (the data folder's "blobs"), one file per
// blob named by its hash. Native only.
#pragma once

#include <string>

#include "cloud/blobs.h"

namespace orvane {

class FolderBlobs final : public Blobs {
 public:
  // The folder must exist: the runner makes it when it opens the data folder.
  explicit FolderBlobs(std::string folder) : folder_(std::move(folder)) {}

  // A name that is not 64 hex digits is the journal error "invalid hash: "
  // and the name, before any file is touched. A kept blob whose file still
  // matches its name is left alone; one that does not (torn, damaged) is
  // written again.
  Result<void> put(std::string_view hash, std::string_view bytes) override;
  Result<std::optional<std::string>> read(std::string_view hash) override;

 private:
  Result<std::string> file_of(std::string_view hash) const;

  std::string folder_;
};

}  // namespace orvane
