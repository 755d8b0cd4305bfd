// The weighted item search (store/activity/search.cpp): every word of the query
// must occur, folded, in an item's searchable text; "#tag" keeps the items
// with that tag and "@name" those assigned to that person.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

namespace orvane::search {

struct Hit {
  std::string id;
  // The place of the best match: "code", "title", "tag", "description",
  // "comment", "web_link", "list" or "project"; empty for a filter alone.
  std::string matched;
  std::uint32_t score = 0;
};
struct ListHit {
  std::string id;
  std::string name;
};
struct Results {
  // Open items first, triage candidates last in their group, then the
  // higher score, then the id.
  std::vector<Hit> items;
  // Lists whose name holds every word; none when the query has a filter.
  std::vector<ListHit> lists;
};

// The places a word is looked for, with their weights.
struct Place {
  std::string_view name;
  std::uint32_t weight;
};
inline constexpr Place kPlaces[] = {{"code", 8},        {"title", 6},    {"tag", 4},  {"description", 2},
                                    {"comment", 1},     {"web_link", 1}, {"list", 1}, {"project", 1}};

// 2 when the word starts a word of the text (the scalar before it is no
// letter or digit), 1 when it occurs only inside words, 0 when it does not
// occur. Both texts folded.
std::uint32_t term_score(std::string_view text, std::string_view term);

Results search(const Store& store, std::string_view query);

// The key under which texts compare without regard to case, accents and
// spacing: fold_text with every white-space character removed.
std::string compact(std::string_view text);

}  // namespace orvane::search
