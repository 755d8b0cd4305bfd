// What a GitHub search found for an item, linked to it: each pull request
// or branch under a key of its own, so the same one found twice, on two
// devices or after a person removed its link, is never linked again.
#include "store/items/found_links.h"

#include <algorithm>
#include <optional>

#include "base/json_read.h"
#include "base/text.h"
#include "model/github.h"
#include "model/github_items.h"
#include "model/github_search.h"
#include "store/entities.h"
#include "store/items/web_links.h"

namespace orvane::found_links {

namespace {

// Titles come from GitHub: no control characters, a bounded length.
constexpr std::size_t kTitleChars = 500;

// Replaces each control character with one space and copies other characters byte for byte, so
// "Fix\tbug\n" comes out as "Fix bug". The cut to kTitleChars comes before the trim, so a title
// with leading spaces may end up shorter than the limit. A title of nothing but spaces or control
// characters gives none, and the link then has no title.
std::optional<std::string> clean_title(std::string_view title) {
  std::string out;
  for (std::size_t i = 0; i < title.size();) {
    const std::size_t at = i;
    const char32_t c = next_scalar(title, i);
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
      out.push_back(' ');
    } else {
      out.append(title.substr(at, i - at));
    }
  }
  std::string t(trim_white_space(first_chars(out, kTitleChars)));
  if (t.empty()) return std::nullopt;
  return t;
}

template <class T>
Result<std::vector<T>> read_found(std::string_view text) {
  auto v = json::parse(text);
  if (!v.ok()) return store::invalid("found", "not JSON: " + v.error().message);
  auto r = json::read<std::vector<T>>(json::In(v.value()));
  if (!r.ok()) return store::invalid("found", r.error().message);
  return std::move(r).value();
}

// Both callers set link.id to key. link_new relies on that when it compares the id of a link
// already made with the key of the next candidate.
struct Candidate {
  std::string key;
  WebLink link;
};

// Writes the candidates not shown yet and not removed, in one write.
Result<std::vector<WebLink>> link_new(Store& store, std::string_view item, std::vector<Candidate> candidates,
                                      const auto& shown_already) {
  const std::vector<store::detail::ShownLink> shown = store::detail::visible_links(store, item);
  Rows rows;
  std::vector<WebLink> made;
  for (Candidate& c : candidates) {
    // Linked before under this key, or removed since: the winning fact stands.
    if (store.log().winner(item, "web_link/" + c.key)) continue;
    if (std::any_of(shown.begin(), shown.end(), [&](const store::detail::ShownLink& l) { return shown_already(l, c); }))
      continue;
    // The shown links were read before the loop and the rows are written after it, so neither
    // reveals a repeat inside the same `found` array. This comparison keeps the first of them and
    // drops the rest.
    if (std::any_of(made.begin(), made.end(), [&](const WebLink& l) { return l.id == c.key; })) continue;
    // The row is built before the next line moves the link away; the other order would store an
    // emptied link.
    rows.emplace_back("web_link/" + c.key, c.link.to_json());
    made.push_back(std::move(c.link));
  }
  if (!rows.empty()) ORV_TRY(store.write(item, std::move(rows)));
  return made;
}

}  // namespace

// Owner and repo ignore case, the branch name does not: "Acme", "Site" and "main" give
// "gh-branch-acme.site.main", the same key as for "acme" and "site".
std::string branch_link_key(std::string_view owner, std::string_view repo, std::string_view branch) {
  return "gh-branch-" + ascii_lower(owner) + "." + ascii_lower(repo) + "." + url_encode(branch);
}

Result<std::vector<WebLink>> link_found_prs(Store& store, std::string_view item, std::string_view found) {
  ORV_TRY(entities::require_item(store, item));
  ORV_ASSIGN(std::vector<github::FoundPr> prs, read_found<github::FoundPr>(found));
  std::vector<Candidate> candidates;
  for (const github::FoundPr& pr : prs) {
    const std::optional<github::GithubRef> ref = github::parse_link(pr.url);
    // parse_link also recognises addresses that are not pull requests, hence the test of the kind.
    // Returning from inside the loop leaves the store untouched, even when only the last record is
    // bad, because link_new runs after every record has passed.
    if (!ref || ref->kind != github::GithubKind::Pull)
      return store::invalid("found", "not a GitHub pull request link: " + pr.url);
    // The pull request's own page, whatever else the found address carried.
    ORV_ASSIGN(std::string url, web_links::check_web_link("https://" + std::string(github::kWebHost) + "/" + ref->owner +
                                                          "/" + ref->repo + "/pull/" + std::to_string(ref->number)));
    Candidate c{github::pr_link_id(*ref), WebLink{}};
    c.link.id = c.key;
    c.link.url = std::move(url);
    c.link.title = clean_title(pr.title);
    candidates.push_back(std::move(c));
  }
  // Compares the shown link's pr_key and not its id, so a link stored under some other id still
  // counts as this pull request.
  return link_new(store, item, std::move(candidates),
                  [](const store::detail::ShownLink& l, const Candidate& c) { return l.pr_key == c.key; });
}

Result<std::vector<WebLink>> link_found_branches(Store& store, std::string_view item, std::string_view found) {
  ORV_TRY(entities::require_item(store, item));
  ORV_ASSIGN(std::vector<github::FoundBranch> branches, read_found<github::FoundBranch>(found));
  std::vector<Candidate> candidates;
  for (const github::FoundBranch& b : branches) {
    const std::optional<github::BranchRef> ref = github::parse_branch_link(b.url);
    if (!ref) return store::invalid("found", "not a GitHub branch link: " + b.url);
    ORV_ASSIGN(std::string url, web_links::check_web_link(b.url));
    Candidate c{branch_link_key(ref->owner, ref->repo, ref->branch), WebLink{}};
    c.link.id = c.key;
    c.link.url = std::move(url);
    c.link.title = clean_title(b.name);
    candidates.push_back(std::move(c));
  }
  // Equal normalised addresses settle it at once. Otherwise both are split into parts: owner and
  // repo match in any case, the branch only exactly. A shown link that is no branch address parses
  // to none and cannot match in this second step.
  auto same_branch = [](const store::detail::ShownLink& l, const Candidate& c) {
    if (store::norm_link_url(l.link.url) == store::norm_link_url(c.link.url)) return true;
    const auto a = github::parse_branch_link(l.link.url);
    const auto b = github::parse_branch_link(c.link.url);
    return a && b && ascii_lower(a->owner) == ascii_lower(b->owner) && ascii_lower(a->repo) == ascii_lower(b->repo) &&
           a->branch == b->branch;
  };
  return link_new(store, item, std::move(candidates), same_branch);
}

}  // namespace orvane::found_links
