/*
 * Looks on GitHub for the pull requests and branches that carry an item's short id, and gives what
 * it finds a JSON form. The host takes next_request, performs it and passes the answer to feed,
 * until next_request gives none. Hits gather in seen_ while page_ moves on, and the last page
 * moves them to found_, whose presence marks the end for both methods. An error from feed changes
 * neither the page nor the hits, so the same request can be sent again.
 */
#include "model/github_search.h"

#include <algorithm>

#include "base/text.h"
#include "model/github_items.h"
#include "model/json_extra.h"

namespace orvane::github {

namespace {

using json::def;
using json::member;
using json::opt;
using json::req;
using json::text_member;

// Used both in the requests and in the test for a last page. The two must agree, as a page with
// fewer entries than this ends the search.
constexpr int kPerPage = 100;

// Bytes of multi-byte characters are not counted as letters, so a short id right after "é" still
// stands as a whole token.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool bool_member(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  return m && m->is_boolean() && m->get<bool>();
}

}  // namespace

json::JResult<FoundPr> FoundPr::read_json(json::In in) {
  FoundPr p;
  ORV_TRY(json::read_struct(in, "FoundPr",
                            {req("repository", p.repository), req("number", p.number), def("title", p.title),
                             req("state", p.state), req("url", p.url), def("draft", p.draft),
                             def("merged", p.merged)}));
  return p;
}

json::Value FoundPr::to_json() const {
  return json::ObjectWriter()
      .put("repository", repository)
      .put("number", number)
      .put("title", title)
      .put("state", state)
      .put("url", url)
      .put("draft", draft)
      .put("merged", merged)
      .done();
}

json::JResult<FoundBranch> FoundBranch::read_json(json::In in) {
  FoundBranch b;
  ORV_TRY(json::read_struct(in, "FoundBranch",
                            {req("repository", b.repository), req("name", b.name), req("url", b.url),
                             opt("sha", b.sha)}));
  return b;
}

json::Value FoundBranch::to_json() const {
  return json::ObjectWriter()
      .put("repository", repository)
      .put("name", name)
      .put("url", url)
      .put("sha", sha)
      .done();
}

// For "AB-1" in "Fix AB-12, ab-1" the hit at 4 fails because "2" follows it; the one at 11 has a
// space before it and ends the text, so it counts. An empty short id names nothing.
bool names_short_id(std::string_view text, std::string_view short_id) {
  if (short_id.empty() || text.size() < short_id.size()) return false;
  const std::string hay = ascii_lower(text);
  const std::string needle = ascii_lower(short_id);
  // Goes on one past the start of a hit, not past its end, so overlapping hits are seen: "1-1" in
  // "a1-1-1" fails at 1 but holds at 3.
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) {
    const bool open = at == 0 || !ascii_alnum(hay[at - 1]);
    const std::size_t end = at + needle.size();
    const bool close = end == hay.size() || !ascii_alnum(hay[end]);
    if (open && close) return true;
  }
  return false;
}

LinkedPrSearch::LinkedPrSearch(std::string short_id, std::string api_endpoint, std::string web_host)
    : short_id_(std::string(trim_white_space(short_id))),
      endpoint_(std::move(api_endpoint)),
      web_host_(std::move(web_host)) {
  // A quote would end the phrase of the query; no short id holds one.
  std::erase(short_id_, '"');
  // With nothing to search for, the result is ready and empty from the start, and no request is
  // offered.
  if (short_id_.empty()) found_.emplace();
}

// For "AB-1" on page 2 the path ends in
// "q=%22AB-1%22%20type%3Apr%20in%3Atitle%2Cbody&per_page=100&page=2". The quotes make the short id
// one phrase.
std::optional<HttpRequest> LinkedPrSearch::next_request(std::string_view token) const {
  if (found_) return std::nullopt;
  const std::string query = "\"" + short_id_ + "\" type:pr in:title,body";
  return api_get(token, "/search/issues?q=" + url_encode(query) + "&per_page=" + std::to_string(kPerPage) +
                            "&page=" + std::to_string(page_),
                 endpoint_);
}

Result<void> LinkedPrSearch::feed(const HttpResponse& answer) {
  if (found_) return {};
  ORV_ASSIGN(json::Value v, api_json(answer));
  const json::Value* items = member(v, "items");
  if (!items || !items->is_array()) return Error::sync("github: unreadable response (no search items)");
  for (const json::Value& item : *items) {
    const std::optional<std::string> url = text_member(item, "html_url");
    const std::optional<GithubRef> ref = url ? parse_link(*url, web_host_) : std::nullopt;
    // The entry needs both a pull request link on the configured host and a "pull_request" member;
    // others are skipped without failing the page.
    if (!ref || ref->kind != GithubKind::Pull || !member(item, "pull_request")) continue;
    const std::string title = text_member(item, "title").value_or("");
    if (!names_short_id(title, short_id_) && !names_short_id(text_member(item, "body").value_or(""), short_id_))
      continue;
    FoundPr pr;
    pr.repository = ref->owner + "/" + ref->repo;
    pr.number = ref->number;
    pr.title = title;
    pr.url = *url;
    pr.draft = bool_member(item, "draft");
    // Cannot be null, as the filter above has already asked for this member.
    const json::Value* pull = member(item, "pull_request");
    pr.merged = text_member(*pull, "merged_at").has_value();
    pr.state = pr.merged ? "merged" : text_member(item, "state") == "closed" ? "closed" : "open";
    // Results can shift between two page requests and bring a pull request back, so repository and
    // number together decide whether it is new.
    const bool known = std::any_of(seen_.begin(), seen_.end(), [&](const FoundPr& p) {
      return p.repository == pr.repository && p.number == pr.number;
    });
    if (!known) seen_.push_back(std::move(pr));
  }
  const json::Value* total = member(v, "total_count");
  // A full page alone does not mean more: with total_count 200, page 2 ends the search, and with
  // 201 it goes on to page 3. Without a usable total, a full page is enough to go on.
  const bool more = items->size() >= static_cast<std::size_t>(kPerPage) &&
                    (!total || !total->is_number() || total->get<double>() > page_ * kPerPage);
  // At the page limit the search ends normally with what it has, so a result may be partial.
  if (!more || page_ >= kPrSearchPages) {
    found_ = std::move(seen_);
  } else {
    ++page_;
  }
  return {};
}

LinkedBranchSearch::LinkedBranchSearch(std::string short_id, std::string_view repository, std::string api_endpoint,
                                       std::string web_host)
    : short_id_(std::string(trim_white_space(short_id))),
      endpoint_(std::move(api_endpoint)),
      web_host_(std::move(web_host)) {
  // web_host_ is already set here, so links to the configured host are read as repositories too.
  const std::optional<std::string> repo = normalize_repo(trim_white_space(repository), web_host_);
  if (repo) repository_ = *repo;
  if (!repo || short_id_.empty()) found_.emplace();
}

// repository_ was split-checked by normalize_repo, and a failed one has set found_, so the slash
// is there to cut at.
std::optional<HttpRequest> LinkedBranchSearch::next_request(std::string_view token) const {
  if (found_) return std::nullopt;
  const std::size_t slash = repository_.find('/');
  return api_get(token,
                 "/repos/" + url_encode(repository_.substr(0, slash)) + "/" + url_encode(repository_.substr(slash + 1)) +
                     "/branches?per_page=" + std::to_string(kPerPage) + "&page=" + std::to_string(page_),
                 endpoint_);
}

Result<void> LinkedBranchSearch::feed(const HttpResponse& answer) {
  if (found_) return {};
  ORV_ASSIGN(json::Value v, api_json(answer));
  if (!v.is_array()) return Error::sync("github: unreadable response (not a list of branches)");
  for (const json::Value& branch : v) {
    const std::optional<std::string> name = text_member(branch, "name");
    if (!name || name->empty() || !names_short_id(*name, short_id_)) continue;
    FoundBranch b;
    b.repository = repository_;
    b.name = *name;
    // encode_ref keeps the slashes of the branch name and escapes the rest: "feat/#1" becomes
    // "feat/%231".
    b.url = "https://" + web_host_ + "/" + repository_ + "/tree/" + encode_ref(*name);
    if (const json::Value* commit = member(branch, "commit")) b.sha = text_member(*commit, "sha");
    seen_.push_back(std::move(b));
  }
  // The list carries no total, so exactly 100 branches cost a second request, whose empty page
  // ends the search. The cap of 24 pages bounds the reading at 2400 branches.
  if (v.size() < static_cast<std::size_t>(kPerPage) || page_ >= kBranchPages) {
    found_ = std::move(seen_);
  } else {
    ++page_;
  }
  return {};
}

}  // namespace orvane::github
