/*
 * Answers look-ups on a finished snapshot, mostly by one search in a map keyed by id. A miss is no
 * error: it gives a shared empty value, an empty optional or a null pointer. References, views and
 * pointers to entries lead into the snapshot, so a caller must hold its shared_ptr while using
 * them. Code look-ups go through code_tables(), which may first have to build the tables.
 */
#include "store/index.h"

namespace orvane {
namespace {
const IdList kNoIds;
const std::vector<Comment> kNoComments;
const ItemContexts kNoContexts;
}  // namespace

const IdList& ChildrenMap::of(std::string_view parent) const {
  const IdList* l = map_.find(parent);
  return l ? *l : kNoIds;
}

const ChildrenMap& ChildrenMap::none() {
  static const ChildrenMap empty;
  return empty;
}

std::optional<StatusGroup> Index::live_group(std::string_view id) const {
  if (const IndexedItem* i = live_.find(id)) return i->group;
  return std::nullopt;
}

std::optional<StatusGroup> Index::archived_group(std::string_view id) const {
  if (const IndexedItem* i = archived_.find(id)) return i->group;
  return std::nullopt;
}

std::string_view Index::short_code(std::string_view id) const {
  const ShortCode* c = code_tables().short_codes.find(id);
  return c ? c->view() : std::string_view();
}

std::vector<std::string> Index::ids_with_code(std::string_view code) const {
  std::vector<std::string> out;
  // Every code begins with the empty text, so without this check the result would be all item
  // entities.
  if (code.empty()) return out;
  const SortedChunks<CodeEntry>& codes = code_tables().codes;
  // The empty id sorts first among equal codes, so the search lands on the first possible match.
  // For "AB" it collects "AB12…" and "ABXY…" and stops at "AC00…".
  for (auto it = codes.lower_bound(std::pair<std::string_view, std::string_view>(code, {})); it != codes.end(); ++it) {
    if (it->code_view().substr(0, code.size()) != code) break;
    out.push_back(it->id);
  }
  return out;
}

const std::vector<Comment>& Index::comments(std::string_view item) const {
  const auto* c = comments_.find(item);
  return c ? *c : kNoComments;
}

// The key is the id being named and the list holds the items that name it.
#define ORV_ID_LIST(name, member)                            \
  const IdList& Index::name(std::string_view id) const {    \
    const IdList* l = member.find(id);                       \
    return l ? *l : kNoIds;                                  \
  }
ORV_ID_LIST(blocked_items, blocked_)
ORV_ID_LIST(implementation_blocks, implementation_)
ORV_ID_LIST(related_from, related_from_)
ORV_ID_LIST(duplicates, duplicates_)
ORV_ID_LIST(legacy, legacy_)
#undef ORV_ID_LIST

const SortedChunks<Sym>& Index::of_kind(std::string_view kind) const {
  static const SortedChunks<Sym> none;
  auto it = kinds_.find(kind);
  return it == kinds_.end() ? none : it->second;
}

const std::array<BuiltinContextValue, 5>& Index::builtin_values() const { return builtin_context_values(); }

const std::map<std::string, std::string>* Index::participant_contexts(std::string_view participant) const {
  auto it = participants_->find(participant);
  // Null means no such participant; one without current values has an empty map instead.
  return it == participants_->end() ? nullptr : &it->second;
}

const std::map<std::string, std::string>* Index::reader_contexts(const std::optional<std::string>& reader) const {
  if (!reader) return &current_contexts();
  // An unknown reader gets null, not the store's values.
  return participant_contexts(*reader);
}

const ItemContexts& Index::context_for(std::string_view item) const {
  const ItemContexts* c = item_contexts_.find(item);
  return c ? *c : kNoContexts;
}

}  // namespace orvane
