/*
 * Answers questions about an entity from the log at each call, keeping no state and writing
 * nothing. Questions about the present go through the winning fact of an attribute, while those
 * about the past walk superseded facts too. A kind falls back to the built-in ids, and
 * require_item builds on that test before it reads the type.
 */
#include "store/entities.h"

#include <algorithm>

#include "base/fact.h"
#include "store/reads.h"
#include "store/system.h"

namespace orvane::entities {

std::optional<std::string> kind_of(const Store& store, std::string_view entity) {
  if (auto k = reads::str_view(store, entity, "kind")) return std::string(*k);
  if (auto b = store::system::builtin_kind(entity)) return std::string(*b);
  return std::nullopt;
}

bool is_kind(const Store& store, std::string_view entity, std::string_view kind) {
  if (const Fact* f = store.log().winner(entity, "kind")) {
    // Told in place: unpacking made a string of every item's kind.
    if (f->v.is_string()) return f->v.is_text(kind);
  }
  // Reached when no kind fact wins or the winning one is not text, the same fallback as in
  // kind_of, so the two agree.
  auto b = store::system::builtin_kind(entity);
  return b && *b == kind;
}

bool is_deleted(const Store& store, std::string_view entity) {
  const Fact* f = store.log().winner(entity, "deleted");
  return f && f->v.is_boolean() && f->v.get<bool>();
}

ItemType type_of(const Store& store, std::string_view entity) {
  if (auto t = reads::str_view(store, entity, "type")) {
    auto r = item_type_from_str(*t);
    if (r.ok()) return *r;
  }
  // A missing type and an unknown word both end here, so a successful require_item does not prove
  // that a valid type is stored.
  return ItemType::Task;
}

Result<ItemType> require_item(const Store& store, std::string_view entity) {
  if (!is_item(store, entity)) return Error::item_not_found(std::string(entity));
  return type_of(store, entity);
}

std::vector<std::string> members(const Store& store, std::string_view entity, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& af : store.log().attrs_with_prefix(entity, prefix)) {
    // With "folder/" as the prefix, "folder/abc" set to true gives "abc"; a false or null value
    // drops the key.
    if (!af.attr.starts_with(prefix)) break;
    if (af.fact.v.is_boolean() && af.fact.v.get<bool>()) out.emplace_back(af.attr.substr(prefix.size()));
  }
  return out;
}

std::map<std::string, std::string> keyed_values(const Store& store, std::string_view entity, std::string_view prefix) {
  std::map<std::string, std::string> out;
  for (const auto& af : store.log().attrs_with_prefix(entity, prefix)) {
    if (!af.attr.starts_with(prefix)) break;
    if (af.fact.v.is_string()) out[std::string(af.attr.substr(prefix.size()))] = af.fact.v.get<std::string>();
  }
  return out;
}

// The views borrow the facts' own text, so copy whatever must outlive them.
std::vector<std::string_view> texts_ever(const Store& store, std::string_view entity, std::string_view attr) {
  std::vector<std::string_view> out;
  for (const Fact& f : store.log().facts_of(entity))
    if (std::string_view(f.a) == attr)
      if (auto v = f.v.view()) out.push_back(*v);
  return out;
}

std::vector<std::string_view> holders_ever(const Store& store, std::string_view attr) {
  const std::string_view attrs[] = {attr};
  std::vector<std::string_view> out;
  // An entity appears once for each fact it has of the attribute, so repeats are possible.
  for (const std::uint32_t at : store.log().positions_of(attrs)) out.push_back(store.log().at(at).e);
  return out;
}

std::int64_t created_at(const Store& store, std::string_view entity) {
  const Fact* f = store.log().winner(entity, "kind");
  return f ? f->ts : 0;
}

std::int64_t updated_at(const Store& store, std::string_view entity) {
  std::int64_t out = 0;
  // Facts lie in arrival order, which need not be time order, so the last one cannot stand for the
  // newest.
  for (const Fact& f : store.log().facts_of(entity)) out = std::max(out, f.ts);
  return out;
}

}  // namespace orvane::entities
