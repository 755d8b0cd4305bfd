// Documents: the export, one Markdown file per document the caller reads,
// under the title of its first folder.
#include <algorithm>
#include <set>
#include <tuple>

#include "base/fold_text.h"
#include "base/text.h"
#include "base/zip.h"
#include "store/documents/documents.h"
#include "store/documents/documents_internal.h"
#include "store/reads.h"

namespace orvane::documents {
namespace {

// A title as one piece of a path: no separators, controls or characters
// the usual file systems refuse, no leading or trailing dots and spaces,
// at most 100 characters.
std::string path_piece(std::string_view title) {
  std::string out;
  std::size_t i = 0, n = 0;
  while (i < title.size() && n < 100) {
    const char32_t c = next_scalar(title, i);
    if (c < 0x20 || c == 0x7F || std::u32string_view(U"/\\:*?\"<>|").find(c) != std::u32string_view::npos)
      out += '-';
    else
      append_utf8(out, c);
    ++n;
  }
  std::size_t a = 0, b = out.size();
  while (a < b && (out[a] == ' ' || out[a] == '.')) ++a;
  while (b > a && (out[b - 1] == ' ' || out[b - 1] == '.')) --b;
  out = out.substr(a, b - a);
  return out.empty() ? "untitled" : out;
}

std::string front_matter(const Document& d) {
  json::Value props = json::Value::object();
  for (const auto& p : d.properties) props[p.name] = p.value;
  // JSON values are YAML too, so every text comes out escaped.
  std::string out = "---\n";
  out += "id: " + json::write(d.id) + "\n";
  out += "title: " + json::write(d.title) + "\n";
  out += "folders: " + json::write(d.folders) + "\n";
  out += "links: " + json::write(d.links) + "\n";
  out += "properties: " + json::write(props) + "\n";
  out += std::string("archived: ") + (d.archived ? "true" : "false") + "\n";
  out += "---\n\n";
  return out;
}

}  // namespace

json::Value DocumentExport::to_json() const {
  json::Value list = json::Value::array();
  for (const auto& f : files) list.push_back(json::Value{{"path", f.path}, {"id", f.id}, {"title", f.title}});
  json::Value v = json::Value::object();
  v["documents"] = files.size();
  v["files"] = std::move(list);
  return v;
}

Result<std::string> DocumentExport::zip() const {
  std::vector<zip::Entry> entries;
  entries.reserve(files.size());
  for (const auto& f : files) {
    zip::Entry e;
    e.path = f.path;
    e.data = f.content;
    std::tie(e.dos_date, e.dos_time) = zip::dos_date_time(f.updated_at);
    entries.push_back(std::move(e));
  }
  return zip::write(entries);
}

DocumentExport export_documents(const Store& store, const DocCaller& caller, const std::optional<std::string>& folder) {
  DocumentExport out;
  std::set<std::string> taken;
  for (const DocumentRow& row : documents_for(store, caller, folder, true)) {
    auto d = document_for(store, caller, row.summary.id);
    if (!d.ok()) continue;
    // The folder it is filed under: the one asked for, else its first live
    // folder by folded title; none for the inbox.
    std::optional<std::string> under;
    if (folder) {
      under = reads::str_attr(store, *folder, "title").value_or("");
    } else {
      std::vector<std::pair<std::string, std::string>> named;
      for (const auto& f : d->folders)
        if (detail::is_live_folder(store, f)) {
          std::string title = reads::str_attr(store, f, "title").value_or("");
          named.emplace_back(fold_text(title) + '\x01' + f, std::move(title));
        }
      if (!named.empty()) under = std::min_element(named.begin(), named.end())->second;
    }
    const std::string stem = (under ? path_piece(*under) + "/" : "") + path_piece(d->title);
    std::string path = stem + ".md";
    for (int n = 2; taken.count(fold_text(path)); ++n) path = stem + " (" + std::to_string(n) + ").md";
    taken.insert(fold_text(path));
    DocumentExport::File f;
    f.path = std::move(path);
    f.id = d->id;
    f.title = d->title;
    f.content = front_matter(*d) + d->body;
    f.updated_at = d->updated_at;
    out.files.push_back(std::move(f));
  }
  return out;
}

}  // namespace orvane::documents
