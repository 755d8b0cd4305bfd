/*
 * Keeps the per-project issue memory as a JSON file: memory_path names it, read_memory loads it
 * and write_memory replaces it whole. A change to one issue therefore means reading the memory,
 * altering it and writing all of it back. The text is written by hand but read through read_json,
 * so the member names in both places must stay the same.
 */
#include "integrations/sentry_memory.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "log/fs.h"

namespace orvane::runner::sentry {

namespace fsys = std::filesystem;

json::JResult<IssueMemory> IssueMemory::read_json(json::In in) {
  IssueMemory m;
  std::vector<std::string> links;
  // memory_text leaves out unset members, so none of these may become mandatory here.
  ORV_TRY(json::read_struct(in, "IssueMemory",
                            {json::def("resolved_for", links), json::def("resolved_at", m.resolved_at),
                             json::def("ignored_at", m.ignored_at), json::def("came_back_at", m.came_back_at)}));
  // The file holds a list; the set drops duplicates and sorts the ids.
  m.resolved_for.insert(links.begin(), links.end());
  return m;
}

namespace {

// The file's outer object, whose "issues" member holds the whole map.
struct MemoryFile {
  SentryMemory issues;
  static json::JResult<MemoryFile> read_json(json::In in) {
    MemoryFile f;
    ORV_TRY(json::read_struct(in, "SentryMemory", {json::def("issues", f.issues)}));
    return f;
  }
};

// Lower-case letters, digits and "-": the form of the ids this system makes.
bool has_id_form(const std::string& id) {
  // Neither "." nor "/" passes, so "../x" is refused and an id cannot leave its folder. Capitals
  // are refused as well.
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

std::optional<fsys::path> memory_path(const fsys::path& data_dir, const std::string& project) {
  if (!has_id_form(project)) return std::nullopt;
  return data_dir / "sentry" / (project + ".json");
}

SentryMemory read_memory(const fsys::path& path) {
  auto text = fs::read_file(path.string());
  if (!text.ok()) return {};
  auto file = json::read_text<MemoryFile>(text.value());
  if (!file.ok()) return {};
  return std::move(file).value().issues;
}

// Map and set are both sorted, so equal memories give identical text.
std::string memory_text(const SentryMemory& memory) {
  std::string out = "{\n  \"issues\": {";
  bool first = true;
  for (const auto& [id, m] : memory) {
    out += first ? "\n    " : ",\n    ";
    first = false;
    json::write_string(out, id);
    // Members are collected first, so commas fall only between those that are present.
    std::vector<std::string> members;
    if (!m.resolved_for.empty()) {
      std::string links = "\"resolved_for\": [";
      bool first_link = true;
      for (const auto& l : m.resolved_for) {
        links += first_link ? "\n        " : ",\n        ";
        first_link = false;
        json::write_string(links, l);
      }
      members.push_back(links + "\n      ]");
    }
    auto time = [&](const char* name, const std::optional<std::int64_t>& t) {
      if (t) members.push_back("\"" + std::string(name) + "\": " + std::to_string(*t));
    };
    time("resolved_at", m.resolved_at);
    time("ignored_at", m.ignored_at);
    time("came_back_at", m.came_back_at);
    // An issue with nothing recorded is still written, so its id survives the round trip.
    if (members.empty()) {
      out += ": {}";
      continue;
    }
    out += ": {";
    for (std::size_t i = 0; i < members.size(); ++i) out += (i ? ",\n      " : "\n      ") + members[i];
    out += "\n    }";
  }
  // If first is still true there were no issues, and the braces close on the same line as
  // "issues".
  out += first ? "}\n}" : "\n  }\n}";
  return out;
}

std::optional<std::string> write_memory(const fsys::path& path, const SentryMemory& memory) {
  std::error_code ec;
  // A folder that already exists is no error. The error_code form reports failure as a value,
  // which becomes the returned note.
  fsys::create_directories(path.parent_path(), ec);
  if (ec) return path.parent_path().string() + ": " + ec.message();
  auto w = fs::write_atomic(path.string(), memory_text(memory));
  if (!w.ok()) return path.string() + ": " + w.error().message();
  return std::nullopt;
}

}  // namespace orvane::runner::sentry
