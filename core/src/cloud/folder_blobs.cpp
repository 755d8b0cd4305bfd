/*
 * Stores each blob in a file named by its hash, writing to a temporary file that is then renamed,
 * so a reader meets the old content or the whole new one.
 */
#include "cloud/folder_blobs.h"

#include <unistd.h>

#include "base/text.h"
#include "log/fs.h"

namespace orvane {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// Hex digits alone cannot form a slash or "..", so the path stays inside the folder.
Result<std::string> FolderBlobs::file_of(std::string_view hash) const {
  bool ok = hash.size() == 64;
  for (char c : hash) ok = ok && is_hex(c);
  if (!ok) return Error::journal("invalid hash: " + std::string(hash));
  return folder_ + "/" + std::string(hash);
}

Result<void> FolderBlobs::put(std::string_view hash, std::string_view bytes) {
  ORV_ASSIGN(std::string file, file_of(hash));
  ORV_ASSIGN(auto kept, fs::read_file_if_exists(file));
  // The name may use upper-case digits, hence the lowering before the comparison.
  if (kept && blobs::content_hash(*kept) == ascii_lower(hash)) return {};
  // The process id keeps two writers of one blob off each other's file.
  const std::string tmp = file + "." + std::to_string(::getpid()) + ".tmp";
  ORV_TRY(fs::write_synced(tmp, bytes));
  return fs::rename_over(tmp, file);
}

Result<std::optional<std::string>> FolderBlobs::read(std::string_view hash) {
  ORV_ASSIGN(std::string file, file_of(hash));
  return fs::read_file_if_exists(file);
}

}  // namespace orvane
