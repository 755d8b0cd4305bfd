// Blobs: the bytes of attachments and avatars, kept beside the log and
// named by the SHA-256 of their content (64 lower-case hex digits). The
// store owns one Blobs keeper; the runner's keeps files (FolderBlobs), the
// web view's keeps them in memory for its host to store (MemoryBlobs).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace orvane {

class Blobs {
 public:
  virtual ~Blobs() = default;
  // Keeps the bytes under the hash; a blob already kept stays as it is.
  virtual Result<void> put(std::string_view hash, std::string_view bytes) = 0;
  // None when the blob is not kept.
  virtual Result<std::optional<std::string>> read(std::string_view hash) = 0;
};

// A handle: copies share the held map and the queue of new blobs, so the
// host keeps one copy to load and drain while the store uses another.
class MemoryBlobs final : public Blobs {
 public:
  MemoryBlobs();

  // A blob held under the hash stays, unless its bytes do not hash to it
  // and the new ones do.
  Result<void> put(std::string_view hash, std::string_view bytes) override;
  Result<std::optional<std::string>> read(std::string_view hash) override;
  // A blob the host already stores: held, not queued.
  void load(std::string_view hash, std::string bytes);
  // The blobs put since the last drain, in order.
  std::vector<std::pair<std::string, std::string>> drain_new();

 private:
  struct Shared;
  std::shared_ptr<Shared> s_;
};

namespace blobs {

// 64 lower-case hex digits of the SHA-256 of the bytes.
std::string content_hash(std::string_view bytes);
// Only 64 lower-case hex digits name a blob; any other text of an
// attachment's hash or an avatar is no reference.
bool is_reference(std::string_view text);
// Keeps bytes that come from elsewhere only when they hash to their name:
// else the sync error "blob {hash}: content does not match its hash", and
// nothing is kept.
Result<void> put_checked(Blobs& keeper, std::string_view hash, std::string_view bytes);

}  // namespace blobs

}  // namespace orvane
