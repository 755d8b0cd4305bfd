// Web links of items: the links an item shows and adding one
// (store/web_links.cpp).
#pragma once

#include "store/store.h"

namespace orvane::web_links {

// The winning `web_link/` values that read as links, by attribute.
std::vector<WebLink> web_links_of(const Store& store, std::string_view id);

// The records of this section (SavedView, NodeState, NodeRequest) are in
// store/links.h.

// Web links (store/web_links.cpp). The links an item shows: the readable
// `web_link/` values with their pull-request facts, one link per pull
// request (the smallest id), without the links a removal under the pull
// request's key hides; by link id. Never fails.
std::vector<WebLink> grouped_web_links(const Store& store, std::string_view item);

// Adds an http or https address, or an address of our own items, to the
// item and gives the new link's id. Anything else (other schemes, white
// space, a bad host part) is InvalidValue on "web_links".
Result<std::string> add_web_link(Store& store, std::string_view item, std::string_view address,
                                 std::optional<std::string_view> title);

}  // namespace orvane::web_links
