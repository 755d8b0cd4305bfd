// Finding items by short id, web link, legacy id and code (store/items/lookups.cpp).
// Each walks every entity: for single requests, not for loops over items.
#pragma once

#include "model/participant.h"
#include "store/store.h"

namespace orvane::lookups {

// Lookups (store/items/lookups.cpp). Each walks every entity: for single
// requests, not for loops over items.
// A legacy id first, then the code after the last "-" against the live
// items' full codes. A code of fewer than 4 characters names nothing.
ShortIdLookup find_by_short_id(const Store& store, std::string_view text);

// Live items with a link whose normalised address equals the address's
// or that names the same pull request, or imported under its issue key;
// oldest item first.
std::vector<std::string> find_by_web_link(const Store& store, std::string_view address);

// Live items carrying `legacy_id/<id>` = true (the id already
// normalised), in id order.
std::vector<std::string> find_by_legacy_id(const Store& store, std::string_view legacy_id);

// Ids of the live items whose full code begins with the code (upper
// case), in id order. A search of the snapshot's sorted codes.
std::vector<std::string> items_with_code(const Store& store, std::string_view code);

}  // namespace orvane::lookups
