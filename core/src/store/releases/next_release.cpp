/*
 * Works out a project's next release from one reading of its repository and the store's items.
 * next_release sorts the commits into bookkeeping, ticketed, dependabot and unlinked ones, using
 * commit_items to find the items each commit names. From the tickets it then draws readiness, the
 * notes to publish and warnings about them, and from the commits a version and a patch offer.
 * cut_notes serves both the full cut and patch_notes, so the two build their entries the same way.
 * Nothing is kept between calls; the answer depends on the source and the store as they stand.
 */
#include "store/releases/next_release.h"

#include <algorithm>

#include "base/text.h"
#include "model/line_scan.h"
#include "model/json_extra.h"
#include "model/release_notes.h"
#include "model/release_state.h"
#include "store/items/checklist.h"
#include "store/items/lookups.h"
#include "store/entities.h"
#include "store/items/status.h"
#include "store/reads.h"

namespace orvane {

// Only release_branch and base may be missing from the input; without any other member the read
// fails.
json::JResult<ReleaseSource> ReleaseSource::read_json(json::In in) {
  ReleaseSource s;
  ORV_TRY(json::read_struct(
      in, "ReleaseSource",
      {json::req("repo", s.repo), json::req("default_branch", s.default_branch), json::req("releases", s.releases),
       json::opt("release_branch", s.release_branch), json::opt("base", s.base),
       json::req("changelog_folder", s.changelog_folder), json::req("commits", s.commits),
       json::req("truncated", s.truncated), json::req("fetched_at", s.fetched_at)}));
  return s;
}

json::Value ReleaseSource::to_json() const {
  return json::ObjectWriter()
      .put("repo", repo)
      .put("default_branch", default_branch)
      .put("releases", releases)
      .put("release_branch", release_branch)
      .put("base", base)
      .put("changelog_folder", changelog_folder)
      .put("commits", commits)
      .put("truncated", truncated)
      .put("fetched_at", fetched_at)
      .done();
}

json::Value Readiness::to_json() const {
  return json::ObjectWriter()
      .put("done", done)
      .put("open", open)
      .put("post_deploy_done", post_deploy_done)
      .put("post_deploy_open", post_deploy_open)
      .done();
}

json::Value ReleaseTicket::to_json() const {
  return json::ObjectWriter()
      .put("id", id)
      .put("commits", commits)
      .put("prs", prs)
      .put("readiness", readiness)
      .put("dependabot", dependabot)
      .done();
}

json::Value PatchPull::to_json() const {
  return json::ObjectWriter().put("number", number).put("title", title).put("tickets", tickets).done();
}

json::Value PatchOffer::to_json() const {
  return json::ObjectWriter().put("production", production).put("version", version).put("pulls", pulls).done();
}

json::Value NextRelease::to_json() const {
  json::Value warnings = json::Value::object();
  for (const auto& [id, p] : note_warnings) warnings[id] = p.to_json();
  return json::ObjectWriter()
      .put("repo", repo)
      .put("default_branch", default_branch)
      .put("base", base)
      .put("release_branch", release_branch)
      .put("version", version)
      .put("version_options", version_options)
      .put("tickets", tickets)
      .put("unlinked", unlinked)
      .put("dependabot", dependabot)
      .put("bookkeeping", bookkeeping)
      .put("truncated", truncated)
      .put("fetched_at", fetched_at)
      .put("cut_notes", cut_notes)
      .put("note_warnings", warnings)
      .put("patch", patch)
      .done();
}

namespace next_release {

namespace {

// Keeps the order of first appearance, which a set would lose.
void add_once(std::vector<std::string>& list, std::string id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(std::move(id));
}

// "post deploy" (or "post-deploy") as a heading's text.
bool post_deploy_heading(std::string_view text) {
  // The whole heading has to match: " Post-Deploy " does, "Post deploy steps" does not.
  std::string t = ascii_lower(trim_white_space(text));
  std::replace(t.begin(), t.end(), '-', ' ');
  return t == "post deploy";
}

std::optional<std::string> description_of(const Store& store, std::string_view id) {
  return reads::str_attr(store, id, "description");
}

}  // namespace

// Candidates are gathered from the strongest sign to the weakest and filtered only at the end. The
// order matters to callers: next_release takes the first id as the ticket behind a version bump.
std::vector<std::string> commit_items(const Store& store, std::string_view repo, const ReleaseCommit& commit) {
  std::vector<std::string> candidates;
  if (commit.pr)
    for (std::string& id : lookups::find_by_web_link(
             store, "https://github.com/" + std::string(repo) + "/pull/" + std::to_string(*commit.pr)))
      candidates.push_back(std::move(id));

  std::vector<std::string> texts{commit.title};
  const std::vector<std::string_view> lines = line_scan::lines(commit.message);
  if (auto branch = store::releases::merged_branch(commit.title)) {
    // Slashes become spaces so that an id in the branch stands as a word of its own: "fix/abc-12"
    // is read as "fix abc-12".
    std::replace(branch->begin(), branch->end(), '/', ' ');
    texts.push_back(*branch);
    // A merge commit's title speaks of the branch, so the first line with text below it is read as
    // well. Counting starts at 1 because the title is already in the list.
    for (std::size_t i = 1; i < lines.size(); ++i)
      if (!trim_white_space(lines[i]).empty()) {
        texts.emplace_back(lines[i]);
        break;
      }
  }
  // Other body lines are read only when they are marked as references, so a word in plain prose
  // that looks like an id links nothing. The item address may stand anywhere in the line, while
  // the heads must open it, in either case.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = trim_white_space(lines[i]);
    const std::string lower = ascii_lower(line);
    bool names = line.find("orvane://item/") != std::string_view::npos;
    for (const char* head : {"refs", "closes", "fixes", "resolves", "linear:"}) names = names || lower.starts_with(head);
    if (names) texts.emplace_back(line);
  }
  for (const std::string& text : texts)
    for (const std::string& word : id_tokens(text)) {
      const ShortIdLookup found = lookups::find_by_short_id(store, word);
      // Any other outcome of the lookup is dropped without an error, so a token that settles on no
      // single item adds nothing.
      if (const auto* one = std::get_if<ShortIdLookup::Found>(&found.v)) candidates.push_back(one->id);
    }

  std::vector<std::string> out;
  for (std::string& id : candidates) {
    // The first mention keeps its place. An item linked by its pull request and named again in the
    // title appears once, at the front.
    if (std::find(out.begin(), out.end(), id) != out.end()) continue;
    if (!entities::is_live_item(store, id)) continue;
    const ItemType type = entities::type_of(store, id);
    if (type == ItemType::Project || type == ItemType::Release) continue;
    out.push_back(std::move(id));
  }
  return out;
}

// Sums three sources: checkboxes in the description, live children and blockers. An item that
// cannot be read gives all zeros, which looks the same as a ticket with no work listed.
Readiness readiness(const Store& store, std::string_view ticket) {
  Readiness r;
  auto item = store.get_item(ticket);
  if (!item.ok()) return r;
  const std::vector<std::string_view> lines = line_scan::lines(item->description);
  bool fenced = false;
  bool post_deploy = false;
  for (const std::string_view line : lines) {
    if (line.starts_with("```") || line.starts_with("~~~")) {
      // Either marker flips the state, and lines between them are skipped, so sample checkboxes or
      // headings in a code block count for nothing.
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    if (line.starts_with('#')) {
      std::size_t n = 0;
      while (n < line.size() && line[n] == '#') ++n;
      if (n < line.size() && line[n] == ' ') {
        // Each heading decides anew, whatever its level: boxes after "## Post deploy" are counted
        // apart until the next heading, even a deeper one. A line such as "#tag", with no space,
        // is no heading and leaves the section as it is.
        post_deploy = post_deploy_heading(line.substr(n + 1));
        continue;
      }
    }
    const auto box = checklist::checkbox(line);
    if (!box || checklist::is_linked_line(line)) continue;
    if (post_deploy)
      ++(box->checked ? r.post_deploy_done : r.post_deploy_open);
    else
      ++(box->checked ? r.done : r.open);
  }
  for (const std::string& child : store.children_index()->of(item->id))
    if (entities::is_live_item(store, child)) ++(status::status_group(store, child) == StatusGroup::Closed ? r.done : r.open);
  const auto& blockers = item->blockers;
  // A blocked_by entry that is not among the item's blockers counts as done. With blocked_by A, B,
  // C and blockers holding only B, done grows by two and open by one.
  for (const std::string& b : item->relations.blocked_by)
    if (std::find(blockers.begin(), blockers.end(), b) == blockers.end()) ++r.done;
  r.open += static_cast<std::uint32_t>(blockers.size());
  return r;
}

// Tickets without a description or a note section are passed over. With no notes at all the result
// is the text of an empty array, which differs from the missing value next_release leaves when
// there is no changelog folder.
std::string cut_notes(const Store& store, const std::vector<std::string>& tickets) {
  json::Value entries = json::Value::array();
  json::Value internal = json::Value::array();
  for (const std::string& id : tickets) {
    const auto description = description_of(store, id);
    if (!description) continue;
    const auto section = release::release_note_of(*description);
    if (!section) continue;
    // A published entry is tried first, and an internal note only when that fails, so a ticket
    // adds at most one of the two. Internal notes wait in their own list because they must follow
    // the maintenance entry.
    if (auto entry = release::parsed_note(*section)) {
      entries.push_back(entry->to_json());
    } else if (auto note = release::internal_note(*section)) {
      auto item = store.get_item(id);
      internal.push_back(json::Value{{"ticket", item.ok() ? item->short_id : id}, {"internal", *note}});
    }
  }
  if (!internal.empty()) {
    entries.push_back(changelog::maintenance_entry().to_json());
    for (auto& n : internal) entries.push_back(std::move(n));
  }
  return json::write(entries);
}

std::optional<std::string> patch_notes(const Store& store, const ReleaseSource& source,
                                       const std::vector<std::uint64_t>& pulls) {
  if (!source.changelog_folder) return std::nullopt;
  // Tickets come in the order of the chosen pulls, then of the commits, and one shared by two
  // pulls is noted once. A pull number that no commit carries adds nothing.
  std::vector<std::string> tickets;
  for (const std::uint64_t n : pulls)
    for (const ReleaseCommit& c : source.commits)
      if (c.pr == std::optional<std::uint64_t>(n) && !store::releases::is_bookkeeping(c.title))
        for (std::string& id : commit_items(store, source.repo, c)) add_once(tickets, std::move(id));
  return cut_notes(store, tickets);
}

NextRelease next_release(const Store& store, const ReleaseSource& source) {
  NextRelease out;
  out.repo = source.repo;
  out.default_branch = source.default_branch;
  out.base = source.base;
  out.release_branch = source.release_branch;
  out.truncated = source.truncated;
  out.fetched_at = source.fetched_at;

  for (const ReleaseCommit& c : source.commits) {
    // Tested before the items are looked up, so a bookkeeping commit is only counted, even when it
    // names a ticket.
    if (store::releases::is_bookkeeping(c.title)) {
      ++out.bookkeeping;
      continue;
    }
    const std::vector<std::string> ids = commit_items(store, source.repo, c);
    const bool bot = store::releases::is_dependabot(c);
    if (ids.empty()) {
      (bot ? out.dependabot : out.unlinked).push_back(c);
      continue;
    }
    // A commit that names two items is listed under both, so the tickets' commit lists can add up
    // to more than the source holds.
    for (const std::string& id : ids) {
      auto t = std::find_if(out.tickets.begin(), out.tickets.end(), [&](const ReleaseTicket& x) { return x.id == id; });
      if (t == out.tickets.end()) {
        // The flag starts true and the first commit not from dependabot clears it for good.
        // Readiness is worked out once, when the ticket first appears.
        out.tickets.push_back(ReleaseTicket{id, {}, {}, readiness(store, id), true});
        // Adding to the vector may move its elements, so the iterator is taken again.
        t = out.tickets.end() - 1;
      }
      if (!bot) t->dependabot = false;
      if (c.pr && std::find(t->prs.begin(), t->prs.end(), *c.pr) == t->prs.end()) t->prs.push_back(*c.pr);
      t->commits.push_back(c);
    }
  }

  // Once a release branch exists no version is proposed, and both version and version_options stay
  // empty.
  if (!source.release_branch) {
    out.version_options = store::releases::version_options(source.base, source.commits);
    if (out.version_options && out.version_options->proposed) {
      const VersionOptions& o = *out.version_options;
      // A proposal that is neither "major" nor "minor" falls to patch. With "minor" proposed and
      // o.minor at "1.5.0", the version is "v1.5.0".
      out.version = "v" + (*o.proposed == "major" ? o.major : *o.proposed == "minor" ? o.minor : o.patch);
      const store::releases::Bump bump = store::releases::bump_of(source.commits);
      // Only a breaking change or a feature has a commit to point at; for any other reason the
      // options name no ticket from here.
      const ReleaseCommit* why = o.why == "breaking" ? bump.breaking : o.why == "feat" ? bump.feature : nullptr;
      if (why) {
        const auto ids = commit_items(store, source.repo, *why);
        if (!ids.empty())
          if (auto item = store.get_item(ids.front()); item.ok()) out.version_options->ticket = item->short_id;
      }
    }
  }

  // Tickets touched by dependabot alone need no note, so they are left out of both the cut notes
  // and the warnings.
  std::vector<std::string> noted;
  for (const ReleaseTicket& t : out.tickets)
    if (!t.dependabot) noted.push_back(t.id);
  if (source.changelog_folder) out.cut_notes = cut_notes(store, noted);
  // Warnings are made even without a changelog folder. A missing description is judged like a
  // description without a note section.
  for (const std::string& id : noted) {
    const auto description = description_of(store, id);
    const auto problem = release::note_problem(description ? release::release_note_of(*description) : std::nullopt);
    if (problem) out.note_warnings.emplace(id, *problem);
  }

  // Releases come newest first, so the first one that is not a prerelease is taken as production.
  // If its tag gives no number there is no patch offer; older releases are not tried.
  for (const GhRelease& r : source.releases) {
    if (r.prerelease) continue;
    const auto number = store::releases::base_number(r.tag);
    if (number) {
      PatchOffer offer;
      offer.production = r.tag;
      // A production number of 1.4.2 gives "1.4.3", written without the "v" that out.version
      // carries.
      offer.version = std::to_string((*number)[0]) + "." + std::to_string((*number)[1]) + "." +
                      std::to_string((*number)[2] + 1);
      for (const ReleaseCommit& c : source.commits) {
        // A patch is chosen by pull request, so commits without one cannot be offered.
        if (!c.pr || store::releases::is_bookkeeping(c.title)) continue;
        auto p = std::find_if(offer.pulls.begin(), offer.pulls.end(), [&](const PatchPull& x) { return x.number == *c.pr; });
        if (p == offer.pulls.end()) {
          // The title comes from the first commit with this number; later commits of the same pull
          // add only their tickets.
          offer.pulls.push_back(PatchPull{*c.pr, c.title, {}});
          p = offer.pulls.end() - 1;
        }
        for (std::string& id : commit_items(store, source.repo, c)) add_once(p->tickets, std::move(id));
      }
      out.patch = std::move(offer);
    }
    break;
  }
  return out;
}

}  // namespace next_release
}  // namespace orvane
