/*
 * Converts the Stavel records to and from JSON and holds the text rules around them: versions,
 * refs, logins, keys, TOML strings and the description of a move. The read_json and to_json of a
 * type name the same keys, so a key changed in one must change in the other. parse_stavel_version
 * and ref_numbers share one strict reader of dotted numbers and differ in what they accept around
 * it. StavelSetup compares its free-form answers through same_json, which is stricter than the
 * library's equality. move_description writes its Markdown from its arguments alone, so equal
 * input gives equal text.
 */
#include "model/stavel.h"

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "model/json_extra.h"

namespace orvane {

using json::opt;
using json::req;

namespace {

// Digits, optionally after one "+", fitting 64 bits.
std::optional<std::uint64_t> version_number(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Asks whether n * 10 + d would pass the 64-bit maximum before computing it, so a number that
    // is too long gives none instead of wrapping to a small one.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Gives 1, 2 and 3 for "1.2.3". Each part must be a number, so "1..2", "1." and an empty text give
// none, and a result holds at least one number.
std::optional<std::vector<std::uint64_t>> dotted_numbers(std::string_view text) {
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    auto n = version_number(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (!n) return std::nullopt;
    out.push_back(*n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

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

// A failed read returns the error through ORV_TRY, so a half-filled setup does not reach the
// caller.
json::JResult<StavelSetup> StavelSetup::read_json(json::In in) {
  StavelSetup x;
  ORV_TRY(json::read_struct(in, "StavelSetup",
                            {req("version", x.version), req("minor_line", x.minor_line),
                             req("method_repository", x.method_repository), json::def("app_slug", x.app_slug),
                             req("answers", x.answers), req("branch", x.branch), req("title", x.title),
                             req("body", x.body), req("files", x.files), json::def("error", x.error),
                             json::def("upgrade_files", x.upgrade_files), json::def("caller_refs", x.caller_refs),
                             json::def("no_deploy_label", x.no_deploy_label)}));
  return x;
}

json::Value StavelSetup::to_json() const {
  return json::ObjectWriter()
      .put("version", version)
      .put("minor_line", minor_line)
      .put("method_repository", method_repository)
      .put("app_slug", app_slug)
      .put("answers", answers)
      .put("branch", branch)
      .put("title", title)
      .put("body", body)
      .put("files", files)
      .put("error", error)
      .put("upgrade_files", upgrade_files)
      .put("caller_refs", caller_refs)
      .put("no_deploy_label", no_deploy_label)
      .done();
}

// Written out by hand because answers needs same_json. A new field has to be added here as well,
// or two setups that differ only in it would compare equal.
bool StavelSetup::operator==(const StavelSetup& o) const {
  return version == o.version && minor_line == o.minor_line && method_repository == o.method_repository &&
         app_slug == o.app_slug && stavel::same_json(answers, o.answers) && branch == o.branch && title == o.title &&
         body == o.body && files == o.files && error == o.error && upgrade_files == o.upgrade_files &&
         caller_refs == o.caller_refs && no_deploy_label == o.no_deploy_label;
}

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

// Cuts the text down to its three numbers: "v1.4.2-rc.1+b7" loses the v, then "+b7", then "-rc.1",
// which leaves 1.4.2 marked as not a release. Exactly three numbers are needed, so "1.4" gives
// none.
std::optional<StavelVersion> parse_stavel_version(std::string_view text) {
  std::string_view t = trim_white_space(text);
  while (!t.empty() && t.front() == 'v') t.remove_prefix(1);
  // The build part goes first, so a dash inside it does not count as a pre-release mark:
  // "1.4.2+a-b" is still a release.
  if (auto plus = t.find('+'); plus != std::string_view::npos) t = t.substr(0, plus);
  StavelVersion v;
  if (auto dash = t.find('-'); dash != std::string_view::npos) {
    t = t.substr(0, dash);
    v.is_release = false;
  }
  auto numbers = dotted_numbers(t);
  if (!numbers || numbers->size() != 3) return std::nullopt;
  v.major = (*numbers)[0];
  v.minor = (*numbers)[1];
  v.patch = (*numbers)[2];
  return v;
}

// Text that does not parse counts as too old. The embedded version is dereferenced without a
// check, so that constant must itself parse.
bool stavel_version_at_least_embedded(std::string_view text) {
  auto v = parse_stavel_version(text);
  return v && *v >= *parse_stavel_version(kEmbeddedStavelVersion);
}

// The owner comes first, then the co-owners in their given order. A name found in both appears
// twice.
std::vector<std::string> stavel_owner_names(const std::optional<std::string>& owner,
                                            const std::vector<std::string>& co_owners) {
  std::vector<std::string> out;
  if (owner) out.push_back(*owner);
  out.insert(out.end(), co_owners.begin(), co_owners.end());
  return out;
}

namespace stavel {

// The library's own equality takes 1 and 1.0 as equal. Comparing types first, at every depth,
// keeps them apart.
bool same_json(const json::Value& a, const json::Value& b) {
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_json(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Both objects are walked side by side. The size test above keeps ib from running past its
    // end, and a key that differs at the same position makes them unequal.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
      if (ia.key() != ib.key() || !same_json(ia.value(), ib.value())) return false;
    return true;
  }
  return a == b;
}

std::string toml_str(std::string_view text) {
  std::string json;
  json::write_string(json, text);
  // JSON leaves DEL raw; TOML forbids it in a basic string. It is never part
  // of an escape, so replacing it afterwards is safe.
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    if (c == '\x7f')
      out += "\\u007f";
    else
      out.push_back(c);
  }
  return out;
}

// An empty list gives "[]", and two texts a and b give ["a", "b"]. Quotes inside a text are
// escaped by toml_str, so they cannot end an item early.
std::string toml_str_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += toml_str(texts[i]);
  }
  out += "]";
  return out;
}


// Accepts one to three numbers after at most one "v": "v1" gives 1 and "v1.4" gives 1 and 4. A
// branch name such as "main" gives none. Unlike parse_stavel_version it neither trims nor cuts
// suffixes, so "v1.4.2-rc" is refused.
std::optional<std::vector<std::uint64_t>> ref_numbers(std::string_view text) {
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  auto numbers = dotted_numbers(text);
  if (!numbers || numbers->size() > 3) return std::nullopt;
  return numbers;
}

// From 1 to 39 bytes of ASCII letters, digits and dashes, with a dash allowed anywhere.
bool is_login(std::string_view text) {
  if (text.empty() || text.size() > 39) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_alnum(c) || c == '-'; });
}

// Brings the ways of writing an app's login to one form: "@app/Helper" and "Helper[bot]" both give
// "helper[bot]". A person's login only loses spaces around it and any leading "@" and keeps its
// case, so "@Some-One" gives "Some-One".
std::optional<std::string> coordinator_login(std::string_view text) {
  std::string_view typed = trim_white_space(text);
  while (!typed.empty() && typed.front() == '@') typed.remove_prefix(1);
  const std::string lower = ascii_lower(typed);
  constexpr std::string_view kApp = "app/";
  constexpr std::string_view kBot = "[bot]";
  std::string_view copy = lower;
  if (copy.starts_with(kApp) || (copy.size() >= kBot.size() && copy.ends_with(kBot))) {
    const std::string_view slug =
        copy.starts_with(kApp) ? copy.substr(kApp.size()) : copy.substr(0, copy.size() - kBot.size());
    // The slug must be a plain login once one mark is off. "app/helper[bot]" carries both, keeps
    // its brackets after the prefix is cut, and gives none.
    if (!is_login(slug)) return std::nullopt;
    return std::string(slug) + std::string(kBot);
  }
  if (!is_login(typed)) return std::nullopt;
  return std::string(typed);
}

// Lower case letters, digits and dashes, not starting with a dash. Upper case is refused, not
// folded.
bool is_key(std::string_view text) {
  if (text.empty() || text.front() == '-') return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Makes a name from the part after the last slash: "acme/My_App.web--" gives "my-app-web". Each
// run of other characters becomes one dash, with none at the start or the end. A name without
// ASCII letters or digits gives an empty text, which a caller must expect.
std::string product_from_repo(std::string_view repository) {
  if (auto slash = repository.rfind('/'); slash != std::string_view::npos) repository.remove_prefix(slash + 1);
  const std::string lower = lower_text(repository);
  std::string out;
  for (std::size_t i = 0; i < lower.size();) {
    const unsigned char c = static_cast<unsigned char>(lower[i]);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence_at(lower, i, bad);
    // Steps over a whole UTF-8 character, or over the bad bytes where there is none, so one
    // accented letter counts as one separator. One of the two lengths must be above 0 for the loop
    // to advance.
    i += len ? len : bad;
    if (!out.empty() && out.back() != '-') out.push_back('-');
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::string refs_text(const std::vector<std::string>& refs) {
  // The result is set into the sentence "They name ...", so an empty list needs words that still
  // read there.
  if (refs.empty()) return "their current ref";
  std::string out;
  for (const std::string& r : refs) {
    if (!out.empty()) out += ", ";
    out += "`" + r + "`";
  }
  return out;
}

// Builds the Markdown line by line from the setup's minor line and version, the old refs and the
// moved files. The minor line appears in the goal, the criteria, both release notes and the
// closing marker, all from the same variable, so they cannot disagree.
std::string move_description(std::string_view repo, const MoveSetup& setup, const std::vector<std::string>& from_refs,
                             const std::vector<StavelFile>& files) {
  constexpr std::string_view kProcess = ".qor-stavel/process.md";
  const std::string& line = setup.minor_line;
  const std::string pinned = "`" + setup.method_repository + "@" + line + "`";
  std::string files_text;
  for (const StavelFile& f : files) {
    // The process page has a criterion of its own below, so it is kept out of the list of files
    // whose refs moved.
    if (f.path == kProcess) continue;
    if (!files_text.empty()) files_text += ", ";
    files_text += "`" + f.path + "`";
  }
  std::string out;
  // Ends each line with a newline, the last one too; an empty argument gives the blank line that
  // Markdown needs between blocks.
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
  // The accented letter is written as its UTF-8 bytes. The space after it ends the hex escape; a
  // hex digit placed directly there would be read as part of it.
  put("FR: Les workflows du projet passent \xC3\xA0 QOR-STAVEL " + line + ".");
  put("");
  // An HTML comment does not show in rendered Markdown, yet the text still carries the minor line
  // in a fixed form.
  put("<!-- orvane:stavel-move " + line + " -->");
  return out;
}

}  // namespace stavel

}  // namespace orvane
