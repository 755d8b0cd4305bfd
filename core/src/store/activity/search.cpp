#include "store/activity/search.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <tuple>

#include "base/fold_text.h"
#include "base/parallel.h"
#include "base/text.h"
#include "log/short_id.h"
#include "store/activity/search_state.h"
#include "store/items/create.h"
#include "store/items/lists.h"
#include "store/people/participants.h"
#include "store/items/projects.h"
#include "store/entities.h"
#include "store/reads.h"

namespace orvane {
namespace {

// The scalar that ends just before byte `at` of a UTF-8 text.
char32_t scalar_before(std::string_view s, std::size_t at) {
  std::size_t i = at;
  while (i > 0) {
    --i;
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) break;
  }
  std::size_t j = i;
  return next_scalar(s, j);
}

std::string without_spaces(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out.push_back(c);
  return out;
}

constexpr std::size_t kPlaceCount = std::size(search::kPlaces);
using Texts = std::array<std::string, kPlaceCount>;
constexpr std::size_t kTagPlace = 2;
static_assert(search::kPlaces[kTagPlace].name == std::string_view("tag"));

// One whole line of a text of lines.
bool has_line(std::string_view text, std::string_view line) {
  for (std::size_t at = text.find(line); at != std::string_view::npos; at = text.find(line, at + 1)) {
    const std::size_t end = at + line.size();
    if ((at == 0 || text[at - 1] == '\n') && (end == text.size() || text[end] == '\n')) return true;
  }
  return false;
}

// The folded texts of one item, one per place.
Texts read_texts(const Store& store, const Index& index, std::string_view id) {
  Texts out;
  for (std::size_t i = 0; i < kPlaceCount; ++i) {
    const std::string_view place = search::kPlaces[i].name;
    std::string raw;
    auto add = [&](std::string_view t) {
      if (!raw.empty()) raw.push_back('\n');
      raw.append(t);
    };
    if (place == "code") {
      add(projects::short_id(store, index, id));
    } else if (place == "title") {
      if (auto t = reads::str_view(store, id, "title")) add(*t);
    } else if (place == "description") {
      if (auto t = reads::str_view(store, id, "description")) add(*t);
    } else if (place == "tag") {
      for (const std::string& t : entities::members(store, id, "tag/")) add(t);
    } else if (place == "comment") {
      for (const Comment& c : index.comments(id)) add(c.text);
    } else if (place == "web_link") {
      for (const auto& af : store.log().attrs_with_prefix(id, "web_link/")) {
        if (!af.attr.starts_with("web_link/")) break;
        if (!af.fact.v.is_object()) continue;
        for (const char* key : {"url", "title"})
          if (auto v = af.fact.v.find(key); v != af.fact.v.end() && v->is_string())
            add(v->get_ref<const std::string&>());
      }
    } else if (place == "list") {
      if (auto l = reads::str_view(store, id, "list"))
        if (auto name = reads::str_view(store, *l, "name")) add(*name);
    } else if (place == "project") {
      for (const std::string& p : entities::members(store, id, "project/"))
        if (auto t = reads::str_view(store, p, "title")) add(*t);
    }
    out[i] = fold_text(raw);
  }
  return out;
}

}  // namespace

// The folded texts of the items searched so far, with the point of the log
// they were read at. New facts drop the texts of the items they touch; a
// list renamed, a project retitled or a log that did more than grow (a
// rollback of facts they were read past, an eviction) drops them all.
struct SearchTexts {
  struct Entry {
    std::string id;
    Texts texts;
    bool triage = false;
    bool valid = false;
  };
  std::uint64_t version = 0;
  std::size_t size = 0;
  // In id order, as the snapshot's live items, so one walk reads both.
  std::vector<Entry> items;
};

namespace {

void drop(SearchTexts& cache, std::string_view id) {
  auto it = std::lower_bound(cache.items.begin(), cache.items.end(), id,
                             [](const SearchTexts::Entry& e, std::string_view x) { return e.id < x; });
  if (it != cache.items.end() && it->id == id) it->valid = false;
}

void bring_up_to_date(const Store& store, const Index& index, SearchTexts& cache) {
  const FactLog& log = store.log();
  if (log.version() != cache.version || log.size() != cache.size) {
    const bool grew_only = log.appended_since(cache.version, cache.size);
    if (!grew_only) {
      cache.items.clear();
    } else {
      for (std::size_t p = cache.size; p < log.size() && !cache.items.empty(); ++p) {
        const Fact& f = log.at(p);
        const std::string_view e = f.e, a = f.a;
        if (entities::is_kind(store, e, "list")) {
          cache.items.clear();
          break;
        }
        // What its members show of a project: its title, and its prefix in
        // their codes while it is a live project.
        if (a == "title" || a == "prefix" || a == "type" || a == "deleted" || a == "kind") {
          for (std::string_view member : entities::holders_ever(store, "project/" + std::string(e)))
            drop(cache, member);
        }
        // Each item a comment was ever on: one moved leaves its old item,
        // and a kind written may make or unmake a comment.
        const bool comment = entities::is_kind(store, e, "comment");
        if (comment || a == "kind")
          for (std::string_view item : entities::texts_ever(store, e, "item")) drop(cache, item);
        // An item made (or no longer one) may lengthen or shorten the
        // codes of the items whose codes begin as its does.
        if (a == "kind")
          for (const std::string& near : index.ids_with_code(short_id::min_code(e))) drop(cache, near);
        if (!comment) drop(cache, e);
      }
    }
    cache.version = log.version();
    cache.size = log.size();
  }
  // Lines the entries up with the live items, reading the texts of those
  // new or changed: in place while the same items live.
  bool aligned = cache.items.size() == index.live().size();
  if (aligned) {
    std::size_t j = 0;
    for (const IndexedItem& entry : index.live()) {
      if (cache.items[j++].id != entry.id) {
        aligned = false;
        break;
      }
    }
  }
  if (aligned) {
    for (SearchTexts::Entry& c : cache.items)
      if (!c.valid) {
        c.texts = read_texts(store, index, c.id);
        c.triage = entities::type_of(store, c.id) == ItemType::Triage;
        c.valid = true;
      }
    return;
  }
  std::vector<SearchTexts::Entry> next;
  next.reserve(index.live().size());
  std::size_t j = 0;
  for (const IndexedItem& entry : index.live()) {
    while (j < cache.items.size() && cache.items[j].id < entry.id) ++j;
    if (j < cache.items.size() && cache.items[j].id == entry.id && cache.items[j].valid) {
      next.push_back(std::move(cache.items[j++]));
    } else {
      next.push_back(SearchTexts::Entry{entry.id, read_texts(store, index, entry.id),
                                        entities::type_of(store, entry.id) == ItemType::Triage, true});
    }
  }
  cache.items = std::move(next);
}

struct Query {
  std::vector<std::string> words;  // folded
  std::vector<std::string> tags;
  std::vector<std::string> people;  // participant ids; an unknown name gives none
  bool filtered = false;
  bool impossible = false;
};

// The participant whose whole name without spaces, or one word of it,
// is the folded text.
std::vector<std::string> people_named(const Store& store, std::string_view folded) {
  std::vector<std::string> out;
  for (const Participant& p : participants::list_participants(store)) {
    const std::string name = fold_text(p.name);
    bool hit = without_spaces(name) == folded;
    for (std::string_view w : text_words(name)) hit = hit || w == folded;
    if (hit) out.push_back(p.id);
  }
  return out;
}

Query parse(const Store& store, std::string_view text) {
  Query q;
  for (std::string_view w : text_words(text)) {
    if (w.size() > 1 && w.front() == '#') {
      q.filtered = true;
      auto tag = store::normalize_tag(w.substr(1));
      if (!tag.ok()) {
        q.impossible = true;
        continue;
      }
      q.tags.push_back(fold_text(*tag));
    } else if (w.size() > 1 && w.front() == '@') {
      q.filtered = true;
      std::vector<std::string> people = people_named(store, fold_text(w.substr(1)));
      if (people.empty()) q.impossible = true;
      // Several "@" words each narrow further.
      if (q.people.empty()) {
        q.people = std::move(people);
      } else {
        std::vector<std::string> both;
        for (const std::string& p : q.people)
          if (std::find(people.begin(), people.end(), p) != people.end()) both.push_back(p);
        if (both.empty()) q.impossible = true;
        q.people = std::move(both);
      }
    } else {
      q.words.push_back(fold_text(w));
    }
  }
  return q;
}

}  // namespace

std::uint32_t search::term_score(std::string_view text, std::string_view term) {
  if (term.empty()) return 0;
  std::uint32_t best = 0;
  for (std::size_t at = text.find(term); at != std::string_view::npos; at = text.find(term, at + 1)) {
    if (at == 0 || !is_word_scalar(scalar_before(text, at))) return 2;
    best = 1;
  }
  return best;
}

search::Results search::search(const Store& store, std::string_view text) {
  Results out;
  const Query q = parse(store, text);
  if (q.impossible || (q.words.empty() && !q.filtered)) return out;
  const auto index = store.index();
  const SearchState& state = store.state<SearchState>();
  std::lock_guard<std::mutex> hold(state.mu);
  if (!state.texts) state.texts = std::make_shared<SearchTexts>();
  SearchTexts& cache = *state.texts;
  bring_up_to_date(store, *index, cache);

  struct Ranked {
    bool closed;
    bool triage;
    std::uint32_t score;
    Hit hit;
  };
  // The items matched in parts side by side; the sort below orders them.
  const auto& live = index->live();
  const std::size_t parts = parallel::parts_for(live.size());
  std::vector<std::vector<Ranked>> found(parts);
  parallel::for_parts(live.size(), parts, [&](std::size_t part, std::size_t begin, std::size_t end) {
    std::vector<Ranked>& ranked = found[part];
    auto it = live.at(begin);
    for (std::size_t at = begin; at < end; ++at, ++it) {
      const IndexedItem& entry = *it;
      const SearchTexts::Entry& cached = cache.items[at];
      const Texts& texts = cached.texts;
      const std::string_view id = entry.id;
      if (!q.tags.empty()) {
        // The tag place holds the item's tags folded, one a line.
        bool all = true;
        for (const std::string& t : q.tags) all = all && has_line(texts[kTagPlace], t);
        if (!all) continue;
      }
      if (!q.people.empty()) {
        auto a = reads::str_view(store, id, "assignee");
        if (!a || std::find(q.people.begin(), q.people.end(), *a) == q.people.end()) continue;
      }
      std::uint32_t total = 0;
      std::uint32_t best_weight = 0;
      std::string_view matched;
      bool all = true;
      for (const std::string& w : q.words) {
        std::uint32_t term_best = 0;
        for (std::size_t i = 0; i < std::size(kPlaces); ++i) {
          const std::uint32_t s = term_score(texts[i], w);
          if (!s) continue;
          term_best = std::max(term_best, s * kPlaces[i].weight);
          if (kPlaces[i].weight > best_weight) {
            best_weight = kPlaces[i].weight;
            matched = kPlaces[i].name;
          }
        }
        if (!term_best) {
          all = false;
          break;
        }
        total += term_best;
      }
      if (!all) continue;
      ranked.push_back(Ranked{entry.group == StatusGroup::Closed, cached.triage, total,
                              Hit{std::string(id), std::string(matched), total}});
    }
  });
  std::vector<Ranked> ranked;
  for (auto& part : found) std::move(part.begin(), part.end(), std::back_inserter(ranked));
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return std::make_tuple(a.closed, a.triage, b.score, std::string_view(a.hit.id)) <
           std::make_tuple(b.closed, b.triage, a.score, std::string_view(b.hit.id));
  });
  out.items.reserve(ranked.size());
  for (Ranked& r : ranked) out.items.push_back(std::move(r.hit));

  if (!q.filtered)
    for (const ItemList& l : lists::list_lists(store)) {
      const std::string name = fold_text(l.name);
      bool all_words = true;
      for (const std::string& w : q.words) all_words = all_words && name.find(w) != std::string::npos;
      if (all_words) out.lists.push_back(ListHit{l.id, l.name});
    }
  return out;
}

std::string search::compact(std::string_view text) {
  const std::string folded = fold_text(text);
  std::string out;
  out.reserve(folded.size());
  for (std::size_t i = 0; i < folded.size();) {
    const std::size_t at = i;
    if (!is_white_space(next_scalar(folded, i))) out.append(folded, at, i - at);
  }
  return out;
}

}  // namespace orvane
