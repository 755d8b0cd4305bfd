// Web links of items: the links an item shows and adding one
// (store/items/web_links.cpp).
#pragma once

#include "store/store.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "model/item.h"

namespace orvane::store {

// True when the text after "//" starts with a usable authority: up to the
// first "/", "?" or "#", not empty, not starting with ".", and made only of
// ASCII letters, digits and "-.:[]@_~%".
bool valid_link_authority(std::optional<std::string_view> rest);

// The form in which two addresses are compared: trimmed, trailing "/"
// removed, scheme and host lower-cased, path, query and fragment kept.
std::string norm_link_url(std::string_view address);

// For the lookups: an item's readable links with their pull-request facts,
// the hidden ones left out, before the links to one pull request are
// folded into one; with the pull-request key of those that have one.
namespace detail {
struct ShownLink {
  WebLink link;
  std::optional<std::string> pr_key;  // "gh-pr-<owner>.<repo>.<number>"
};
std::vector<ShownLink> visible_links(const Store& s, std::string_view item);
// The key of a GitHub pull-request address; none for anything else.
std::optional<std::string> pr_key_of(std::string_view address);
}  // namespace detail

// Lower case of the letters of the Latin, Greek, Cyrillic and Armenian
// blocks (the scripts host names and view names are written in); every
// other character is kept as it is.
std::string lower_text(std::string_view text);

}  // namespace orvane::store

namespace orvane::web_links {

// The winning `web_link/` values that read as links, by attribute.
std::vector<WebLink> web_links_of(const Store& store, std::string_view id);

// Web links (store/items/web_links.cpp). The links an item shows: the readable
// `web_link/` values with their pull-request facts, one link per pull
// request (the smallest id), without the links a removal under the pull
// request's key hides; by link id. Never fails.
std::vector<WebLink> grouped_web_links(const Store& store, std::string_view item);

// The address trimmed when add_web_link would take it; else its error.
Result<std::string> check_web_link(std::string_view address);

// Adds an http, https, mailto or tel address, or an address of our own
// items, to the item and gives the new link's id. Anything else (other
// schemes, white space, a bad host part, a mail or phone address of less
// than two characters) is InvalidValue on "web_links".
Result<std::string> add_web_link(Store& store, std::string_view item, std::string_view address,
                                 std::optional<std::string_view> title);

// Removes one of the item's own links; a pull-request link takes the other
// links to the same pull request with it.
Result<void> remove_web_link(Store& store, std::string_view item, std::string_view link);

}  // namespace orvane::web_links
