// Web links of items: the links an item shows, with what is known of the
// pull requests behind them, and the adding of a link.
#include "store/items/web_links.h"

#include <algorithm>
#include <map>

#include "base/text.h"
#include "model/github.h"
#include "model/links.h"
#include "store/people/agent_keys.h"
#include "store/serving/queues.h"
#include "store/serving/views.h"
#include "store/store.h"
#include "store/entities.h"

namespace orvane {
namespace {

// The desktop's deep-link scheme: an item address of ours.
constexpr std::string_view kOwnScheme = "orvane";

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A non-empty JSON text.
std::optional<std::string> text_value(const Fact* f) {
  if (!f || !f->v.is_string()) return std::nullopt;
  const auto& s = f->v.get_ref<const std::string&>();
  // An empty text counts as absent, so callers see no state rather than a blank one.
  if (s.empty()) return std::nullopt;
  return s;
}

// Lower-cased scheme: a letter, then letters, digits, "+", "-" or ".".
std::optional<std::string> scheme_of(std::string_view address) {
  // The scheme ends at the first colon, whatever it was meant for: "example.com:80/x" yields
  // "example.com", since dots are allowed, and check_web_link then refuses it as an unsupported
  // scheme, while "example.com/x" has no scheme and is malformed.
  std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0 || !ascii_alpha(address[0])) return std::nullopt;
  for (char c : address.substr(0, colon))
    if (!ascii_alpha(c) && !ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  return ascii_lower(address.substr(0, colon));
}

}  // namespace

namespace store {

bool valid_link_authority(std::optional<std::string_view> rest) {
  if (!rest || rest->empty()) return false;
  // Without a delimiter the whole rest is the authority; "example.com:80/a?b" gives
  // "example.com:80". Bytes outside ASCII fail the loop below, so an international host name has
  // to arrive in its ASCII form.
  std::string_view authority = rest->substr(0, rest->find_first_of("/?#"));
  if (authority.empty() || authority.front() == '.') return false;
  constexpr std::string_view kExtra = "-.:[]@_~%";
  for (char c : authority)
    if (!ascii_alpha(c) && !ascii_digit(c) && kExtra.find(c) == std::string_view::npos) return false;
  return true;
}

// The qualification is needed: an unqualified call would find this function first and recurse.
std::string lower_text(std::string_view text) { return orvane::lower_text(text); }

}  // namespace store

namespace store::detail {

std::vector<ShownLink> visible_links(const Store& s, std::string_view item) {
  const FactLog& log = s.log();
  // Collect, with the pull-request facts of the item, never the link's own.
  std::vector<ShownLink> out;
  for (const auto& af : log.attrs_with_prefix(item, "web_link/")) {
    if (!af.attr.starts_with("web_link/")) break;
    auto r = json::read<WebLink>(json::In(af.fact.v));
    // An unreadable value drops only its own entry; the rest of the list is still shown.
    if (!r.ok()) continue;
    ShownLink l{std::move(r).value(), std::nullopt};
    l.link.pr_status = text_value(log.winner(item, "pr_status/" + l.link.id));
    l.link.pr_reviews = text_value(log.winner(item, "pr_reviews/" + l.link.id));
    l.link.branch_pr = text_value(log.winner(item, "branch_pr/" + l.link.id));
    if (auto gh = github::parse_link(l.link.url); gh && gh->kind == github::GithubKind::Pull) {
      // A removal under the pull request's key hides what was written up to it.
      std::string key = github::pr_link_id(*gh);
      // remove_web_link writes null under this key. A sibling link that does not beat that null is
      // hidden, while one whose fact beats it, such as a later addition, is shown again.
      const Fact* removal = log.winner(item, "web_link/" + key);
      const Fact* own = log.winner(item, "web_link/" + l.link.id);
      if (removal && removal->v.is_null() && own && !own->beats(*removal)) continue;
      l.pr_key = std::move(key);
    }
    out.push_back(std::move(l));
  }
  return out;
}

// Removal and display must derive the same key from an address, or a removal would not hide the
// sibling links.
std::optional<std::string> pr_key_of(std::string_view address) {
  auto gh = github::parse_link(address);
  if (!gh || gh->kind != github::GithubKind::Pull) return std::nullopt;
  return github::pr_link_id(*gh);
}

}  // namespace store::detail

// Links without a pull-request key pass straight through; the others are gathered by key and
// folded. The kept link supplies the address, title and branch_pr, while status and reviews may
// come from any link of its group.
std::vector<WebLink> web_links::grouped_web_links(const Store& store, std::string_view item) {
  std::vector<WebLink> out;
  std::map<std::string, std::vector<WebLink>> groups;
  for (store::detail::ShownLink& l : store::detail::visible_links(store, item)) {
    if (l.pr_key) {
      groups[*l.pr_key].push_back(std::move(l.link));
    } else {
      out.push_back(std::move(l.link));
    }
  }

  // One link per pull request, with the latest state of any of them.
  auto latest = [&](const std::vector<WebLink>& group, std::string_view prefix) {
    // The facts are read again because the texts already in the links do not tell which was
    // written last. The winning fact decides even when it holds no text: a latest empty status
    // gives none, not an older sibling's status.
    const Fact* best = nullptr;
    for (const WebLink& l : group) {
      const Fact* f = store.log().winner(item, std::string(prefix) + l.id);
      if (f && (!best || f->beats(*best))) best = f;
    }
    return text_value(best);
  };
  for (auto& [key, group] : groups) {
    // A group exists only once a link was put in it, so front() is valid, and after sorting it is
    // the smallest id.
    std::stable_sort(group.begin(), group.end(), [](const WebLink& a, const WebLink& b) { return a.id < b.id; });
    WebLink kept = group.front();
    kept.pr_status = latest(group, "pr_status/");
    kept.pr_reviews = latest(group, "pr_reviews/");
    out.push_back(std::move(kept));
  }

  // Folded links were appended after the loose ones in key order, so the whole list needs sorting
  // again.
  std::stable_sort(out.begin(), out.end(), [](const WebLink& a, const WebLink& b) { return a.id < b.id; });
  return out;
}

Result<std::string> web_links::check_web_link(std::string_view address) {
  const std::string url(trim_white_space(address));
  auto malformed = [&] { return store::invalid("web_links", "malformed URL: " + url); };
  bool white = false;
  // The loop has no step of its own: next_scalar advances i by one whole character. The ends are
  // already trimmed, so this finds white space inside the address.
  for (std::size_t i = 0; i < url.size() && !white;) white = is_white_space(next_scalar(url, i));
  auto scheme = scheme_of(url);
  if (url.empty() || white || !scheme) return malformed();
  // The desktop opens these addresses: only web pages and our own item
  // addresses are links, never script, file or other handlers.
  const bool web = *scheme == "http" || *scheme == "https";
  // The scheme alone is not enough; without an item code in it the address is refused like any
  // unsupported scheme.
  const bool own_item = *scheme == kOwnScheme && links::item_code_from_url(url);
  const std::string lowered = ascii_lower(*scheme);
  const bool mail_or_phone = lowered == "mailto" || lowered == "tel";
  if (!web && !own_item && !mail_or_phone) {
    return store::invalid("web_links", "only http, https, mailto and tel addresses can be linked: " + url);
  }
  std::string_view rest = std::string_view(url).substr(scheme->size() + 1);
  if (mail_or_phone) {
    if (rest.size() < 2) return malformed();
  } else if (!rest.starts_with("//") || !store::valid_link_authority(rest.substr(2))) {
    return malformed();
  }
  return url;
}

// The item and the address are checked before anything is written. Adding one address twice makes
// two links with separate ids; only pull-request links are folded on display.
Result<std::string> web_links::add_web_link(Store& store, std::string_view item, std::string_view address,
                                            std::optional<std::string_view> title) {
  ORV_TRY(entities::require_item(store, item));
  ORV_ASSIGN(const std::string url, web_links::check_web_link(address));

  WebLink link;
  // The id goes into both the value and the attribute name, and visible_links relies on the two
  // agreeing to find the link's own fact.
  link.id = store.new_id_at(store.write_time());
  link.url = url;
  if (title) {
    std::string t(trim_white_space(*title));
    if (!t.empty()) link.title = std::move(t);
  }
  ORV_TRY(store.w1(item, "web_link/" + link.id, link.to_json()));
  return link.id;
}

// Removals under a pull request's key are not applied here, so links that grouped_web_links hides
// are still returned.
std::vector<WebLink> web_links::web_links_of(const Store& store, std::string_view id) {
  std::vector<WebLink> out;
  for (const auto& af : store.log().attrs_with_prefix(id, "web_link/")) {
    if (!af.attr.starts_with("web_link/")) break;
    auto r = json::read<WebLink>(json::In(af.fact.v));
    if (r.ok()) out.push_back(std::move(r).value());
  }
  return out;
}

Result<void> web_links::remove_web_link(Store& store, std::string_view item, std::string_view link) {
  ORV_TRY(entities::require_item(store, item));
  const std::vector<WebLink> own = web_links::web_links_of(store, item);
  // Searching the unfolded links works for a folded one too, as its id is that of a real member of
  // the group.
  auto it = std::find_if(own.begin(), own.end(), [&](const WebLink& l) { return l.id == link; });
  if (it == own.end()) return store::invalid("web_links", "the item has no web link " + std::string(link));
  // For link "b" with pull-request key K, the rows put null at "web_link/b" and "web_link/K".
  // Sibling links keep their values and are hidden through K when read. A link whose id is already
  // K needs just the one row.
  Rows rows;
  rows.emplace_back("web_link/" + it->id, json::Value());
  // The other links to the same pull request go with it.
  if (auto key = store::detail::pr_key_of(it->url); key && *key != it->id)
    rows.emplace_back("web_link/" + *key, json::Value());
  return store.write(item, std::move(rows));
}

}  // namespace orvane
