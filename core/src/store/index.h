// Index: the read-model snapshot of a store. Live and archived items with
// their status groups, short codes, comments, the reverse sides of
// relations, the children of every parent and the current contexts.
//
// A snapshot never changes once built: the store hands it out as a
// shared_ptr and builds the next one beside it when facts arrive, sharing
// every part that did not change (the parts are copy-on-write blocks), so a
// caller may keep reading an old snapshot while the store moves on.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sym.h"
#include "model/contexts.h"
#include "model/enums.h"
#include "model/item.h"
#include "store/chunked.h"

namespace orvane {

using IdList = std::vector<std::string>;

// One item of the live or the archived list.
struct IndexedItem {
  Sym id;  // the log's own copy of the id
  StatusGroup group = StatusGroup::Preparation;
};

// Parent id -> ids of its live children, each list in id order.
class ChildrenMap {
 public:
  // The empty map.
  static const ChildrenMap& none();
  // Empty for an id with no live child.
  const IdList& of(std::string_view parent) const;
  bool empty() const { return map_.empty(); }
  std::size_t parents() const { return map_.size(); }
  template <class F>
  void for_each(F f) const {
    map_.for_each(f);
  }

 private:
  friend class IndexState;
  ShardedMap<IdList> map_;
};

// The context values of one item: its own `context/` members, then the
// values it takes from its projects, its parent and its list, kind by
// kind: the values of a context come from the nearest source that has
// any, and none when the item has its own.
struct ItemContexts {
  IdList own;
  std::vector<InheritedContext> inherited;

  bool empty() const { return own.empty() && inherited.empty(); }
  bool operator==(const ItemContexts&) const = default;
};

// The short code of every item entity, and the full codes in code order.
struct CodeTables {
  ShardedMap<ShortCode, 4096, Sym> short_codes;
  SortedChunks<CodeEntry> codes;
};

// Code tables made the first time they are read, once, by whichever
// thread asks first: a listing never reads them, so the first build
// leaves them to this.
class LazyCodeTables {
 public:
  explicit LazyCodeTables(std::function<void(CodeTables&)> make) : make_(std::move(make)) {}
  const CodeTables& get() {
    std::call_once(once_, [this] {
      make_(tables_);
      make_ = nullptr;
    });
    return tables_;
  }

 private:
  std::once_flag once_;
  std::function<void(CodeTables&)> make_;
  CodeTables tables_;
};

class Index {
 public:
  using ItemList = SortedChunks<IndexedItem>;

  // In id order (bytewise).
  const ItemList& live() const { return live_; }
  const ItemList& archived() const { return archived_; }
  // The status group of a live (or archived) item; none for any other id.
  std::optional<StatusGroup> live_group(std::string_view id) const;
  std::optional<StatusGroup> archived_group(std::string_view id) const;
  bool is_live(std::string_view id) const { return live_group(id).has_value(); }

  // The short code (4 to 16 characters) of any item entity, deleted and
  // archived ones included; empty for an id that names no item.
  std::string_view short_code(std::string_view id) const;
  // The item entities (deleted and archived included) whose full code
  // begins with `code` (upper case, 1 to 16 characters), in code order.
  // A binary search: no digest is computed.
  std::vector<std::string> ids_with_code(std::string_view code) const;

  // The live items that carry `legacy_id/<id>` = true, in id order.
  const IdList& legacy(std::string_view normalised) const;

  // Ordered by (time, id); empty when none.
  const std::vector<Comment>& comments(std::string_view item) const;
  // Items that name the id in `blocked_by/` (any block kind).
  const IdList& blocked_items(std::string_view blocker) const;
  // The same, with the block kind implementation only.
  const IdList& implementation_blocks(std::string_view blocker) const;
  // Items that name the id in `related_to/`.
  const IdList& related_from(std::string_view item) const;
  // Items whose `duplicate_of` names the id.
  const IdList& duplicates(std::string_view item) const;

  const ChildrenMap& children() const { return *children_; }
  const std::shared_ptr<const ChildrenMap>& children_ptr() const { return children_; }
  const IdList& children_of(std::string_view parent) const { return children_->of(parent); }

  // The entities whose `kind` is this word, deleted ones included, in id
  // order. Built-in entities without facts are not listed. The ids are the
  // log's own copies: a loop over them binds `const Sym&`, not a string.
  const SortedChunks<Sym>& of_kind(std::string_view kind) const;

  // The live contexts: the three built-in ones, then the stored ones in id
  // order.
  const std::vector<std::string>& context_ids() const { return *context_ids_; }
  // The five built-in context values.
  const std::array<BuiltinContextValue, 5>& builtin_values() const;
  // Context id -> id of its current value, for the store.
  const std::map<std::string, std::string>& current_contexts() const { return *current_; }
  // The same for one participant; none for an id that is no participant.
  const std::map<std::string, std::string>* participant_contexts(std::string_view participant) const;
  // The current values a reader goes by: the store's for no reader, the
  // participant's own for one, none for an id that is no participant.
  const std::map<std::string, std::string>* reader_contexts(const std::optional<std::string>& reader) const;
  // The context values of a live (or archived) item; the shared empty
  // entry for an item without any and for any other id.
  const ItemContexts& context_for(std::string_view item) const;

 private:
  friend class IndexState;
  const CodeTables& code_tables() const { return lazy_codes_ ? lazy_codes_->get() : codes_; }
  ItemList live_;
  ItemList archived_;
  CodeTables codes_;  // unless still to be made (lazy_codes_)
  std::shared_ptr<LazyCodeTables> lazy_codes_;
  ShardedMap<std::vector<Comment>> comments_;
  ShardedMap<IdList> blocked_;
  ShardedMap<IdList> implementation_;
  ShardedMap<IdList> related_from_;
  ShardedMap<IdList> duplicates_;
  ShardedMap<IdList> legacy_;
  ShardedMap<ItemContexts> item_contexts_;
  std::map<std::string, SortedChunks<Sym>, std::less<>> kinds_;
  std::shared_ptr<const std::vector<std::string>> context_ids_;
  std::shared_ptr<const ChildrenMap> children_;
  std::shared_ptr<const std::map<std::string, std::string>> current_;
  std::shared_ptr<const std::map<std::string, std::map<std::string, std::string>, std::less<>>> participants_;
};

}  // namespace orvane
