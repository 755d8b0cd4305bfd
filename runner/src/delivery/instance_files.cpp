/*
 * Lays out and writes the files the program reads for each project, below one folder of the data
 * directory. Every per-project path goes through the folder name check before it is joined, so a
 * name cannot lead outside its parent. A hand-off writes two files, the repository's configuration
 * and the instance settings with the store's socket and project added, each by way of a temporary
 * file and a rename.
 */
#include "delivery/instance_files.h"

#include <sstream>

#include <toml++/toml.h>

#include "base/text.h"
#include "common/secrets.h"
#include "log/fs.h"

namespace orvane::runner::delivery {

namespace fsys = std::filesystem;

namespace {

// Spelled out as ASCII ranges, so the answer does not depend on the locale as isalnum would.
bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

TextResult<fsys::path> folder_below(const fsys::path& data, std::string_view kind, std::string_view name) {
  // Must come before the join: "AB" gives projects/AB, while "..", "a/b" and an empty name are
  // refused.
  ORV_TRY(check_folder_name(name));
  return program_folder(data) / std::string(kind) / std::string(name);
}

// Looks at the entry itself without following a link, so a link to a directory gives false, as
// does a path that does not exist.
bool real_folder(const fsys::path& p) {
  std::error_code ec;
  return fsys::symlink_status(p, ec).type() == fsys::file_type::directory;
}

}  // namespace

fsys::path program_folder(const fsys::path& data) { return data / "qor-stavel"; }

fsys::path store_socket_path(const fsys::path& data) { return program_folder(data) / "orvane.sock"; }

TextResult<> check_folder_name(std::string_view name) {
  bool ok = !name.empty();
  for (char c : name) ok &= name_char(c);
  if (!ok) return failure("a project's folder name is one name of the letters A-Z and a-z, digits, \"_\" and \"-\"");
  return {};
}

TextResult<fsys::path> project_instance_folder(const fsys::path& data, std::string_view name) {
  return folder_below(data, "projects", name);
}

TextResult<fsys::path> doctor_folder(const fsys::path& data, std::string_view name) {
  return folder_below(data, "doctor", name);
}

TextResult<fsys::path> project_config_path(const fsys::path& data, std::string_view name) {
  ORV_ASSIGN(fsys::path folder, project_instance_folder(data, name));
  return folder / "config.toml";
}

TextResult<std::string> with_tracker_instance(std::string_view settings, const fsys::path& socket,
                                              std::string_view project) {
  toml::parse_result parsed = toml::parse(settings);
  if (!parsed) {
    return failure("the project's QOR-STAVEL settings are not TOML: " +
                   std::string(parsed.error().description()));
  }
  toml::table doc = std::move(parsed).table();
  toml::node* tracker = doc.get("tracker");
  // Settings without a [tracker] get an empty one, so the two keys below always have a table to go
  // into.
  if (tracker == nullptr) tracker = doc.insert("tracker", toml::table{}).first->second.as_table();
  toml::table* table = tracker->as_table();
  if (table == nullptr) return failure("the project's QOR-STAVEL settings have a [tracker] that is not a table");
  // Replaces any socket or project the settings already name. The path is made valid UTF-8 because
  // TOML text has to be.
  table->insert_or_assign("socket", utf8_lossy(socket.string()));
  table->insert_or_assign("project", std::string(project));
  std::ostringstream out;
  // The document is written out anew from the parsed table, so comments and layout of the settings
  // are not kept.
  out << doc << "\n";
  return out.str();
}

TextResult<> write_file_replacing(const fsys::path& path, std::string_view bytes) {
  const fsys::path folder = path.parent_path();
  // A bare file name such as "config.toml" has no parent path and is refused.
  if (folder.empty()) return failure("a file has a directory");
  std::error_code ec;
  fsys::create_directories(folder, ec);
  if (ec) return failure(folder.string() + ": " + ec.message());
  const fsys::path tmp = atomic_sibling(path);
  if (auto w = fs::write_synced(tmp.string(), bytes); !w.ok()) return failure(tmp.string() + ": " + w.error().text());
  // The target changes only once the new bytes are fully written, so a failed write leaves the old
  // file as it was.
  if (auto r = fs::rename_over(tmp.string(), path.string()); !r.ok())
    return failure(path.string() + ": " + r.error().text());
  return {};
}

TextResult<> write_project_instance(const fsys::path& data, std::string_view name, std::string_view project,
                                    std::string_view configuration, std::string_view settings) {
  ORV_ASSIGN(fsys::path folder, project_instance_folder(data, name));
  // Made before either file is written, so settings that do not parse leave the earlier hand-off
  // untouched.
  ORV_ASSIGN(std::string instance, with_tracker_instance(settings, store_socket_path(data), project));
  ORV_TRY(write_file_replacing(folder / "config.instance.toml", instance));
  // Written last: on a first hand-off, a config.toml that exists means its instance settings are
  // already beside it.
  return write_file_replacing(folder / "config.toml", configuration);
}

void remove_project_instance(const fsys::path& data, std::string_view name) {
  auto folder = project_instance_folder(data, name);
  // A refused name removes nothing.
  if (!folder.ok()) return;
  // remove_all takes a link it meets for a file; a link in the folders
  // above would lead it elsewhere, so those must be folders themselves.
  const fsys::path programs = program_folder(data);
  if (!real_folder(programs) || !real_folder(programs / "projects")) return;
  std::error_code ec;
  // A folder that is already gone is no error, and other errors are dropped: removal is a best
  // effort and the caller gets no result.
  fsys::remove_all(*folder, ec);
}

}  // namespace orvane::runner::delivery
