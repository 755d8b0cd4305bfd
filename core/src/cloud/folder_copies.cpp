#include "cloud/folder_copies.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "cloud/archive_files.h"
#include "log/fs.h"

namespace orvane {

namespace {

struct Place {
  std::string dir;
  std::string file;
  std::string hash;
};

Result<Place> place_of(const std::string& folder, std::string_view path) {
  auto split = copies::split_path(path);
  if (!split) return Error::journal("not an archive file: " + std::string(path));
  std::string dir = folder + "/" + std::string(split->first);
  return Place{dir, dir + "/" + std::string(split->second) + ".jsonl", std::string(split->second)};
}

bool is_regular(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Result<void> FolderCopies::put(std::string_view path, std::string_view text) {
  ORV_ASSIGN(Place p, place_of(folder_, path));
  // A kept copy is not written again while it matches its name; a damaged
  // one (torn, changed) is replaced by a text that does.
  if (::access(p.file.c_str(), F_OK) == 0) {
    auto kept = fs::read_file_if_exists(p.file);
    if (!kept.ok() || !*kept || archive::named_after_its_content(path, **kept) ||
        !archive::named_after_its_content(path, text))
      return {};
  }
  std::error_code ec;
  std::filesystem::create_directories(p.dir, ec);
  if (ec) return Error::journal(ec.message());
  // The process id keeps two writers of one copy off each other's file.
  const std::string tmp = p.dir + "/" + p.hash + "." + std::to_string(::getpid()) + ".tmp";
  ORV_TRY(fs::write_synced(tmp, text));
  return fs::rename_over(tmp, p.file);
}

Result<CopyRead> FolderCopies::read(std::string_view path) {
  ORV_ASSIGN(Place p, place_of(folder_, path));
  ORV_ASSIGN(auto text, fs::read_file_if_exists(p.file));
  if (!text) return CopyRead::missing();
  if (!valid_utf8(*text)) return Error::journal("stream did not contain valid UTF-8");
  return CopyRead::of(std::move(*text));
}

CopyState FolderCopies::state(std::string_view path) {
  auto p = place_of(folder_, path);
  return p.ok() && is_regular(p.value().file) ? CopyState::Kept : CopyState::Absent;
}

}  // namespace orvane
