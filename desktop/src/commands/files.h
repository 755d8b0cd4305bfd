// The data folder's stores as the web interface reaches them: the fact
// journal, the blob and archive-copy folders and desktop.json. Each part
// has its own lock, so commands on different parts never wait for each
// other; across processes the journal's own lock file and whole-file
// renames keep the runner and the desktop apart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/fact.h"
#include "base/json.h"
#include "common/failure.h"
#include "log/file_journal.h"

namespace orvane::desktop {

using runner::TextResult;

struct Files {
  explicit Files(std::filesystem::path data);

  const std::filesystem::path data_dir;
  std::mutex journal_lock;
  std::unique_ptr<FileJournal> journal;  // under journal_lock
  // Per device file, how far facts_append has read it and the highest row
  // of each device seen there (under journal_lock).
  struct FileTop {
    std::uint64_t offset = 0;
    std::string tail;  // up to 64 bytes before offset
    std::map<std::string, std::uint64_t> highest;
  };
  std::map<std::string, FileTop> tops;
  std::mutex blobs_lock;
  const std::filesystem::path blobs_dir;
  std::mutex archive_lock;
  const std::filesystem::path archive_dir;
  std::mutex meta_lock;  // every read-modify-write of desktop.json
};

// Creates D/facts, D/blobs and D/archive (with missing parents); the first
// failure as "fact folder: …", "blob folder: …" or "archive copies folder: …".
TextResult<std::unique_ptr<Files>> open_files(const std::filesystem::path& data);

// The journal commands; facts travel as JSON arrays in the journal's form.
TextResult<std::string> facts_load(Files& f);
TextResult<std::string> facts_new(Files& f);
TextResult<std::string> facts_read(Files& f);
// A retried flush: facts already stored equal under their (dev, seq) count
// as written, so a list that reached the disk once is not refused later.
TextResult<> facts_append(Files& f, const std::vector<Fact>& facts);
TextResult<std::uint64_t> facts_remove(Files& f, const std::vector<Fact>& facts);

// Blobs are named by the SHA-256 of their bytes, which is checked both
// ways: a put whose bytes do not match is refused, and so is a stored file
// that no longer matches its name.
TextResult<> blob_put(Files& f, const std::string& hash, const std::string& base64);
TextResult<std::optional<std::string>> blob_get(Files& f, const std::string& hash);
std::vector<std::string> blob_list(Files& f);

// "archive/<ticket>/<32 hex>.jsonl"
bool valid_archive_path(std::string_view path);
TextResult<> archive_copy_put(Files& f, const std::string& path, const std::string& content);
TextResult<std::vector<std::pair<std::string, std::string>>> archive_copies_get(
    Files& f, const std::vector<std::string>& paths);

// desktop.json: missing reads as an empty object.
json::Object read_desktop_meta(const std::filesystem::path& data);
// Sets (or, for null, removes) one key. The file is written 0600, flushed,
// then renamed into place. One that cannot be read or is not a JSON object
// is not overwritten: it is moved aside to "desktop.json.broken" and this
// write fails, so its keys are kept for the person to recover.
TextResult<> write_desktop_meta(Files& f, const std::string& key, const json::Value& value);
json::Value meta_get(const std::filesystem::path& data, const std::string& key);

}  // namespace orvane::desktop
