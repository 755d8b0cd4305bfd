/*
 * Finds the items and lists that fit a typed text. parse splits the text into plain words, "#"
 * tags and "@" people; the tags and people filter the live items, and then every plain word must
 * occur in at least one place of an item. ItemTexts gives the folded text of each place,
 * term_score rates each hit, and an item's score adds up the best weighted hit of each word. Lists
 * are matched by name only, and only when the text has no filter.
 */
#include "store/search.h"

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>

#include "base/text.h"
#include "store/create.h"
#include "store/lists.h"
#include "store/participants.h"
#include "store/projects.h"

namespace orvane {
namespace {

// A prefix longer than the text gives false, because substr stops at the end.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The scalar that ends just before byte `at` of a UTF-8 text.
char32_t scalar_before(std::string_view s, std::size_t at) {
  // Steps back over continuation bytes to the lead byte: for a two-byte letter that ends before
  // byte 2 it passes byte 1 and stops at 0. Callers need `at` above 0.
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

// The folded texts of one item, read when first asked for.
class ItemTexts {
 public:
  // Keeps references and a view of the id, so it must not outlive any of them; search makes one
  // per item inside its loop.
  ItemTexts(const Store& store, const Index& index, std::string_view id) : store_(store), index_(index), id_(id) {}

  const std::string& place(std::size_t i) {
    // A separate flag is needed because an empty text is a valid result and would otherwise be
    // read again.
    if (!done_[i]) {
      texts_[i] = read(i);
      done_[i] = true;
    }
    return texts_[i];
  }

 private:
  std::string read(std::size_t i) const {
    const std::string_view place = search::kPlaces[i].name;
    std::string raw;
    auto add = [&](std::string_view t) {
      // The line break keeps a word from matching across two parts, such as "ab" over the tags "a"
      // and "b".
      if (!raw.empty()) raw.push_back('\n');
      raw.append(t);
    };
    if (place == "code") {
      add(projects::prefix_of(store_, id_) + "-" + std::string(index_.short_code(id_)));
    } else if (place == "title") {
      if (auto t = store_.str_view(id_, "title")) add(*t);
    } else if (place == "description") {
      if (auto t = store_.str_view(id_, "description")) add(*t);
    } else if (place == "tag") {
      for (const std::string& t : store_.members(id_, "tag/")) add(t);
    } else if (place == "comment") {
      for (const Comment& c : index_.comments(id_)) add(c.text);
    } else if (place == "web_link") {
      for (const auto& af : store_.log().attrs_with_prefix(id_, "web_link/")) {
        // Ends the walk at the first attribute outside the prefix, so the matching ones must come
        // first in the range.
        if (!starts_with(af.attr, "web_link/")) break;
        if (!af.fact.v.is_object()) continue;
        for (const char* key : {"url", "title"})
          if (auto v = af.fact.v.find(key); v != af.fact.v.end() && v->is_string())
            add(v->get_ref<const std::string&>());
      }
    } else if (place == "list") {
      if (auto l = store_.str_view(id_, "list"))
        if (auto name = store_.str_view(*l, "name")) add(*name);
    } else if (place == "project") {
      for (const std::string& p : store_.members(id_, "project/"))
        if (auto t = store_.str_view(p, "title")) add(*t);
    }
    // Folded in the same way as the words in parse; otherwise the plain byte search would miss
    // differences in case.
    return fold_text(raw);
  }

  const Store& store_;
  const Index& index_;
  std::string_view id_;
  std::array<std::string, std::size(search::kPlaces)> texts_;
  std::array<bool, std::size(search::kPlaces)> done_{};
};

struct Query {
  std::vector<std::string> words;  // folded
  std::vector<std::string> tags;
  std::vector<std::string> people;  // participant ids; an unknown name gives none
  // Set by any "#" or "@" word, even one that names nothing.
  bool filtered = false;
  // No item can fit, so search returns empty results.
  bool impossible = false;
};

// The participant whose whole name without spaces, or one word of it,
// is the folded text.
std::vector<std::string> people_named(const Store& store, std::string_view folded) {
  std::vector<std::string> out;
  for (const Participant& p : participants::list_participants(store)) {
    const std::string name = fold_text(p.name);
    // A name folded to "ann lee" is hit by "annlee", "ann" and "lee". Several people may share a
    // word, and all of them are returned.
    bool hit = without_spaces(name) == folded;
    for (std::string_view w : text_words(name)) hit = hit || w == folded;
    if (hit) out.push_back(p.id);
  }
  return out;
}

Query parse(const Store& store, std::string_view text) {
  Query q;
  for (std::string_view w : text_words(text)) {
    // A lone "#" or "@" has no name after it and is searched for as a plain word.
    if (w.size() > 1 && w.front() == '#') {
      q.filtered = true;
      auto tag = store::normalize_tag(w.substr(1));
      if (!tag.ok()) {
        q.impossible = true;
        continue;
      }
      q.tags.push_back(*tag);
    } else if (w.size() > 1 && w.front() == '@') {
      q.filtered = true;
      std::vector<std::string> people = people_named(store, fold_text(w.substr(1)));
      // The flag is never cleared, so a later "@" word that fills the empty list again cannot
      // revive the query.
      if (people.empty()) q.impossible = true;
      // Several "@" words each narrow further.
      if (q.people.empty()) {
        q.people = std::move(people);
      } else {
        // If the first word gives people 1 and 2 and the second gives 2 and 3, only 2 remains.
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

// Gives 2 for a hit at the start of a word, 1 for a hit inside one and 0 for none: "port" scores 1
// in "report" and 2 in "report port".
std::uint32_t search::term_score(std::string_view text, std::string_view term) {
  // An empty term would be found at position 0 and score 2 in every text.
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
  // Empty input gives nothing, while a filter without words passes and lists each fitting item
  // with a score of 0.
  if (q.impossible || (q.words.empty() && !q.filtered)) return out;
  const auto index = store.index();

  struct Ranked {
    bool closed;
    bool triage;
    std::uint32_t score;
    Hit hit;
  };
  std::vector<Ranked> ranked;
  for (const IndexedItem& entry : index->live()) {
    const std::string_view id = entry.id;
    if (!q.tags.empty()) {
      bool all = true;
      for (const std::string& t : q.tags) {
        const json::Value* v = store.value_of(id, "tag/" + t);
        // The tag must be stored as true; a missing value or false rules the item out.
        all = all && v && v->is_boolean() && v->get<bool>();
      }
      if (!all) continue;
    }
    if (!q.people.empty()) {
      auto a = store.str_view(id, "assignee");
      if (!a || std::find(q.people.begin(), q.people.end(), *a) == q.people.end()) continue;
    }
    ItemTexts texts(store, *index, id);
    std::uint32_t total = 0;
    std::uint32_t best_weight = 0;
    std::string_view matched;
    bool all = true;
    for (const std::string& w : q.words) {
      std::uint32_t term_best = 0;
      // Goes through all places, since a later one may score higher: a word start at weight 5
      // gives 10 and beats a hit inside a word at weight 8.
      for (std::size_t i = 0; i < std::size(kPlaces); ++i) {
        const std::uint32_t s = term_score(texts.place(i), w);
        if (!s) continue;
        term_best = std::max(term_best, s * kPlaces[i].weight);
        // Names the heaviest place hit by any word, which need not be the one that scored best.
        // The first place wins a tie, and without words it stays empty.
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
    ranked.push_back(Ranked{entry.group == StatusGroup::Closed, store.type_of(id) == ItemType::Triage, total,
                            Hit{std::string(id), std::string(matched), total}});
  }
  // Open items come before closed ones, and triage items after the others. The scores are swapped
  // between the sides to put the highest first, and the id settles ties so that the order is
  // stable between searches.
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
      // The words may stand anywhere in the name and in any order. There is at least one, since an
      // unfiltered query without words has already returned.
      for (const std::string& w : q.words) all_words = all_words && name.find(w) != std::string::npos;
      if (all_words) out.lists.push_back(ListHit{l.id, l.name});
    }
  return out;
}

}  // namespace orvane
