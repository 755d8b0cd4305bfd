#include "model/stavel.h"

#include "model/json_extra.h"

namespace orvane {

using json::opt;
using json::req;

json::JResult<StavelCheck> StavelCheck::read_json(json::In in) {
  StavelCheck c;
  ORV_TRY(json::read_struct(in, "StavelCheck",
                            {req("name", c.name), req("state", c.state), req("detail", c.detail), opt("fix", c.fix)}));
  return c;
}

json::Value StavelCheck::to_json() const {
  return json::ObjectWriter().put("name", name).put("state", state).put("detail", detail).put("fix", fix).done();
}

json::JResult<StavelDoctor> StavelDoctor::read_json(json::In in) {
  StavelDoctor d;
  ORV_TRY(json::read_struct(in, "StavelDoctor",
                            {req("at", d.at), req("version", d.version), req("overlay", d.overlay),
                             req("checks", d.checks)}));
  return d;
}

json::Value StavelDoctor::to_json() const {
  return json::ObjectWriter().put("at", at).put("version", version).put("overlay", overlay).put("checks", checks).done();
}

json::JResult<StavelFile> StavelFile::read_json(json::In in) {
  StavelFile f;
  ORV_TRY(json::read_struct(in, "StavelFile", {req("path", f.path), req("content", f.content)}));
  return f;
}

json::Value StavelFile::to_json() const { return json::ObjectWriter().put("path", path).put("content", content).done(); }

json::JResult<StavelCheckView> StavelCheckView::read_json(json::In in) {
  StavelCheckView v;
  ORV_TRY(json::read_struct(in, "StavelCheckView",
                            {req("name", v.name), req("state", v.state), req("detail", v.detail),
                             opt("gesture", v.gesture), opt("url", v.url)}));
  return v;
}

json::Value StavelCheckView::to_json() const {
  return json::ObjectWriter()
      .put("name", name)
      .put("state", state)
      .put("detail", detail)
      .put("gesture", gesture)
      .put("url", url)
      .done();
}

json::JResult<StavelStep> StavelStep::read_json(json::In in) {
  StavelStep s;
  ORV_TRY(json::read_struct(in, "StavelStep",
                            {req("key", s.key), req("state", s.state), req("checks", s.checks), opt("link", s.link)}));
  return s;
}

json::Value StavelStep::to_json() const {
  return json::ObjectWriter().put("key", key).put("state", state).put("checks", checks).put("link", link).done();
}

json::JResult<StavelPrTicket> StavelPrTicket::read_json(json::In in) {
  StavelPrTicket t;
  ORV_TRY(json::read_struct(in, "StavelPrTicket",
                            {opt("id", t.id), req("title", t.title), req("description", t.description),
                             req("tags", t.tags), opt("assignee", t.assignee)}));
  return t;
}

json::Value StavelPrTicket::to_json() const {
  return json::ObjectWriter()
      .put("id", id)
      .put("title", title)
      .put("description", description)
      .put("tags", tags)
      .put("assignee", assignee)
      .done();
}

json::JResult<StavelPr> StavelPr::read_json(json::In in) {
  StavelPr p;
  ORV_TRY(json::read_struct(in, "StavelPr",
                            {req("kind", p.kind), req("version", p.version), req("minor_line", p.minor_line),
                             req("branch", p.branch), req("title", p.title), req("body", p.body),
                             req("files", p.files), req("from_refs", p.from_refs), opt("ticket", p.ticket)}));
  return p;
}

json::Value StavelPr::to_json() const {
  return json::ObjectWriter()
      .put("kind", kind)
      .put("version", version)
      .put("minor_line", minor_line)
      .put("branch", branch)
      .put("title", title)
      .put("body", body)
      .put("files", files)
      .put("from_refs", from_refs)
      .put("ticket", ticket)
      .done();
}

json::JResult<StavelOpenedPr> StavelOpenedPr::read_json(json::In in) {
  StavelOpenedPr p;
  ORV_TRY(json::read_struct(in, "StavelOpenedPr",
                            {req("url", p.url), req("kind", p.kind), req("minor_line", p.minor_line), req("at", p.at)}));
  return p;
}

json::Value StavelOpenedPr::to_json() const {
  return json::ObjectWriter().put("url", url).put("kind", kind).put("minor_line", minor_line).put("at", at).done();
}

std::vector<std::string> stavel_owner_names(const std::optional<std::string>& owner,
                                            const std::vector<std::string>& co_owners) {
  std::vector<std::string> out;
  if (owner) out.push_back(*owner);
  out.insert(out.end(), co_owners.begin(), co_owners.end());
  return out;
}

namespace stavel {

std::string toml_str(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

std::string toml_str_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    json::write_string(out, texts[i]);
  }
  out += "]";
  return out;
}

std::string refs_text(const std::vector<std::string>& refs) {
  if (refs.empty()) return "their current ref";
  std::string out;
  for (const std::string& r : refs) {
    if (!out.empty()) out += ", ";
    out += "`" + r + "`";
  }
  return out;
}

std::string move_description(std::string_view repo, const MoveSetup& setup, const std::vector<std::string>& from_refs,
                             const std::vector<StavelFile>& files) {
  constexpr std::string_view kProcess = ".qor-stavel/process.md";
  const std::string& line = setup.minor_line;
  const std::string pinned = "`" + setup.method_repository + "@" + line + "`";
  std::string files_text;
  for (const StavelFile& f : files) {
    if (f.path == kProcess) continue;
    if (!files_text.empty()) files_text += ", ";
    files_text += "`" + f.path + "`";
  }
  std::string out;
  auto put = [&](std::string_view l) {
    out += l;
    out += '\n';
  };
  put("## Goal");
  put("");
  put("The workflows of `" + std::string(repo) + "` name `" + line +
      "`, the minor line of the qor-stavel that Orvane's runner embeds (" + setup.version + "), and `" +
      std::string(kProcess) + "` is the page at that ref.");
  put("");
  put("## Why");
  put("");
  put("They name " + refs_text(from_refs) +
      ": the workflows and texts the project runs are not those of the bridge that serves it. A human asked for "
      "this move from the project's page.");
  put("");
  put("## Acceptance criteria");
  put("");
  put("- [x] " + files_text + " name " + pinned + "; only those refs moved.");
  put("- [x] `" + std::string(kProcess) + "` is the page of " + pinned + ": the PR's `guards` checks it.");
  put("");
  put("## Business rules");
  put("");
  put("No new rule.");
  put("");
  put("## Release note");
  put("");
  put("EN: The project's workflows move to QOR-STAVEL " + line + ".");
  put("FR: Les workflows du projet passent \xC3\xA0 QOR-STAVEL " + line + ".");
  put("");
  put("<!-- orvane:stavel-move " + line + " -->");
  return out;
}

}  // namespace stavel

}  // namespace orvane
