/*
 * Pulls a few facts out of TOML and workflow YAML by walking trimmed lines, without building a
 * document tree. For TOML, one section walker hands key and value pairs to small callbacks, which
 * take a value only when toml_string can read it. For YAML, workflow_jobs turns a file into job
 * records, which read_publish and read_called turn into ExpectedJob entries through expect.
 * read_publish also gives the paths of called files, and the text of such a file is what
 * read_called takes. named compares a run's job name with an expected one. No state is kept
 * between calls.
 */
#include "model/release_workflows.h"

#include "base/text.h"
#include "model/line_scan.h"
#include "model/json_extra.h"

namespace orvane {

namespace {

// Calls f(key, value) for each key line of the sections whose header is
// exactly `header`.
template <class F>
void section_keys(std::string_view config, std::string_view header, F f) {
  // Every line that starts with "[" decides this anew, so [release.extra] ends [release], and a
  // header that comes again opens the section again.
  bool inside = false;
  for (const std::string_view raw : line_scan::lines(config)) {
    const std::string_view line = trim_white_space(raw);
    if (line.starts_with('[')) {
      inside = line == header;
      continue;
    }
    if (!inside) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    f(trim_white_space(line.substr(0, eq)), trim_white_space(line.substr(eq + 1)));
  }
}

// Counts bytes, a tab as one. It needs the raw line, since a trimmed one would give 0.
std::size_t indent_of(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\v' ||
                             line[i] == '\f'))
    ++i;
  return i;
}

}  // namespace

namespace release {

std::optional<std::string> toml_string(std::string_view value) {
  if (value.empty() || (value[0] != '"' && value[0] != '\'')) return std::nullopt;
  const std::size_t close = value.find(value[0], 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view inner = value.substr(1, close - 1);
  if (inner.find('\\') != std::string_view::npos) return std::nullopt;
  return std::string(inner);
}

std::vector<std::string> release_angles(std::string_view config) {
  std::vector<std::string> out;
  section_keys(config, "[[release.angles]]", [&](std::string_view key, std::string_view value) {
    if (key != "key") return;
    if (auto s = toml_string(value)) out.push_back(std::move(*s));
  });
  return out;
}

}  // namespace release

std::optional<std::string> release::changelog_dir(std::string_view config) {
  std::optional<std::string> dir;
  section_keys(config, "[release]", [&](std::string_view key, std::string_view value) {
    // The last changelog_dir line wins even when its value does not read: it then sets the result
    // back to none.
    if (key == "changelog_dir") dir = release::toml_string(value);
  });
  return dir;
}

ReleaseWorkflows ReleaseWorkflows::from_config(std::string_view config) {
  ReleaseWorkflows w;
  section_keys(config, "[release]", [&](std::string_view key, std::string_view value) {
    std::string* target = key == "cut_workflow"       ? &w.cut
                          : key == "gate_workflow"    ? &w.gate
                          : key == "publish_workflow" ? &w.publish
                                                      : nullptr;
    if (target == nullptr) return;
    // Unlike in changelog_dir, an unreadable value is passed over, so the target keeps its default
    // or what an earlier line gave it.
    if (auto s = release::toml_string(value)) *target = std::move(*s);
  });
  return w;
}

json::JResult<ReleaseWorkflows> ReleaseWorkflows::read_json(json::In in) {
  ReleaseWorkflows w;
  ORV_TRY(json::read_struct(in, "ReleaseWorkflows",
                            {json::req("cut", w.cut), json::req("gate", w.gate), json::req("publish", w.publish)}));
  return w;
}

json::Value ReleaseWorkflows::to_json() const {
  return json::ObjectWriter().put("cut", cut).put("gate", gate).put("publish", publish).done();
}

json::JResult<ExpectedJob> ExpectedJob::read_json(json::In in) {
  ExpectedJob j;
  ORV_TRY(json::read_struct(in, "ExpectedJob",
                            {json::req("name", j.name), json::opt("caller", j.caller), json::req("file", j.file),
                             json::opt("part", j.part), json::req("bookkeeping", j.bookkeeping)}));
  return j;
}

json::Value ExpectedJob::to_json() const {
  return json::ObjectWriter()
      .put("name", name)
      .put("caller", caller)
      .put("file", file)
      .put("part", part)
      .put("bookkeeping", bookkeeping)
      .done();
}

namespace release_parts {

// A quoted scalar gives the text up to its matching quote, and a bare one loses a trailing
// comment: Build # main gives Build, while a#b stays whole because the "#" must follow a space. A
// quote that does not close falls through to the bare case and stays in the text.
std::string unquote(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  for (const char q : {'"', '\''}) {
    if (!t.empty() && t[0] == q) {
      const std::size_t close = t.find(q, 1);
      if (close != std::string_view::npos) return std::string(t.substr(1, close - 1));
    }
  }
  const std::size_t comment = t.find(" #");
  if (comment != std::string_view::npos) return std::string(trim_white_space(t.substr(0, comment)));
  return std::string(t);
}

// Tells jobs, properties and deeper lines apart by indent alone. The first key line under jobs:
// sets the job indent, and the first one under each job sets that job's property indent. With jobs
// at 2 and properties at 4, a step's name at 8 matches neither, so it cannot overwrite the job's
// own name.
std::vector<WorkflowJob> workflow_jobs(std::string_view file) {
  std::vector<WorkflowJob> jobs;
  constexpr std::size_t kNone = std::string_view::npos;
  bool in_jobs = false;
  std::size_t job_indent = kNone;
  std::size_t prop_indent = kNone;
  std::size_t block_indent = kNone;  // the property line of an open "if" block
  for (const std::string_view raw : line_scan::lines(file)) {
    const std::string_view line = trim_white_space(raw);
    // Skipped before the indent is looked at, so a blank line or a comment at column zero ends
    // neither the jobs section nor an open "if" block.
    if (line.empty() || line.starts_with('#')) continue;
    const std::size_t indent = indent_of(raw);
    if (indent == 0) {
      block_indent = kNone;
      in_jobs = line == "jobs:";
      job_indent = kNone;
      prop_indent = kNone;
      continue;
    }
    if (!in_jobs) continue;
    // Each deeper line is joined with a space before it, so "always() &&" and "ready" become "
    // always() && ready". The first line that is not deeper closes the block and is then read as
    // an ordinary line.
    if (block_indent != kNone) {
      if (indent > block_indent && !jobs.empty()) {
        jobs.back().condition += ' ';
        jobs.back().condition += line;
        continue;
      }
      block_indent = kNone;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (job_indent == kNone) job_indent = indent;
    const std::string_view key_part = line.substr(0, colon);
    const std::string_view value = trim_white_space(line.substr(colon + 1));
    if (indent == job_indent) {
      jobs.push_back(WorkflowJob{unquote(key_part), {}, std::nullopt, std::nullopt});
      prop_indent = kNone;
      continue;
    }
    if (jobs.empty()) continue;
    if (prop_indent == kNone) prop_indent = indent;
    if (indent != prop_indent) continue;
    const std::string_view key = trim_white_space(key_part);
    WorkflowJob& job = jobs.back();
    if (key == "if") {
      if (value.starts_with('>') || value.starts_with('|'))
        block_indent = indent;
      else
        job.condition = unquote(value);
    } else if (key == "name") {
      job.name = unquote(value);
    } else if (key == "uses") {
      job.uses = unquote(value);
    }
  }
  return jobs;
}

namespace {

// Gives web for inputs.part == 'web'. A != test gives none, as does a comparison with anything but
// a quoted text.
std::optional<std::string> part_of(std::string_view condition) {
  const std::size_t at = condition.find("inputs.part");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = condition.substr(at + 11);
  auto skip_space = [&] {
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\n' || rest[0] == '\r')) rest.remove_prefix(1);
  };
  skip_space();
  const bool equal = rest.starts_with("==");
  if (!equal && !rest.starts_with("!=")) return std::nullopt;
  rest.remove_prefix(2);
  skip_space();
  if (rest.empty() || (rest[0] != '"' && rest[0] != '\'')) return std::nullopt;
  const std::size_t close = rest.find(rest[0], 1);
  if (close == std::string_view::npos || !equal) return std::nullopt;
  return std::string(rest.substr(1, close - 1));
}

std::string_view after_last_slash(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

ExpectedJob expect(const WorkflowJob& job, const std::optional<std::string>& caller, std::string_view file) {
  ExpectedJob e;
  e.name = job.name.value_or(job.key);
  e.part = part_of(job.condition);
  // The caller is kept only for a job that no part identifies.
  if (!e.part) e.caller = caller;
  e.file = std::string(file);
  const std::string& c = job.condition;
  // All three texts must occur, as in always() && needs.build.result == 'failure'; always() alone
  // is not enough.
  e.bookkeeping = c.find("always()") != std::string::npos && c.find("needs.") != std::string::npos &&
                  c.find(".result") != std::string::npos;
  return e;
}

PublishParts read_publish(std::string_view file) {
  PublishParts out;
  for (const WorkflowJob& job : workflow_jobs(file)) {
    if (!job.uses) {
      out.expected.push_back(expect(job, std::nullopt, ""));
    } else if (job.uses->starts_with("./")) {
      out.called.emplace_back(job.name.value_or(job.key), job.uses->substr(2));
    }
  }
  return out;
}

std::vector<ExpectedJob> read_called(std::string_view file, std::string_view caller, std::string_view path) {
  std::vector<ExpectedJob> out;
  const std::optional<std::string> by{std::string(caller)};
  for (const WorkflowJob& job : workflow_jobs(file))
    if (!job.uses) out.push_back(expect(job, by, after_last_slash(path)));
  return out;
}

std::string_view last_segment(std::string_view job_name) {
  const std::size_t at = job_name.rfind(" / ");
  return at == std::string_view::npos ? job_name : job_name.substr(at + 3);
}

// Cuts the expected name at its placeholders and looks for the fixed pieces in order. "Build ${{
// os }} (${{ arch }})" gives "Build ", " (" and ")". The run job "Build linux (arm)" starts with
// the first, ends with the last and has " (" in the "linux (arm" between them, so it matches.
bool named(std::string_view run_job, std::string_view expected) {
  const std::string_view j = last_segment(run_job);
  if (expected.find("${{") == std::string_view::npos) return j == expected;
  std::vector<std::string_view> pieces;
  std::string_view rest = expected;
  while (true) {
    const std::size_t open = rest.find("${{");
    if (open == std::string_view::npos) {
      pieces.push_back(rest);
      break;
    }
    pieces.push_back(rest.substr(0, open));
    const std::size_t close = rest.find("}}", open + 3);
    if (close == std::string_view::npos) {
      // A placeholder that does not close takes the rest of the name: the last piece is empty and
      // any ending passes.
      pieces.push_back({});
      break;
    }
    rest = rest.substr(close + 2);
  }
  const std::string_view first = pieces.front();
  const std::string_view last = pieces.back();
  // The length test keeps the first and last pieces from sharing characters, or "ab${{ x }}ba"
  // would accept "aba" and the length computed below would wrap around.
  if (j.size() < first.size() + last.size() || !j.starts_with(first) || !j.ends_with(last)) return false;
  std::string_view middle = j.substr(first.size(), j.size() - first.size() - last.size());
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const std::size_t at = middle.find(pieces[i]);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + pieces[i].size());
  }
  return true;
}

}  // namespace release_parts
}  // namespace orvane
