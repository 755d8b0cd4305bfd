// Reads through an entity found once: a row that reads a dozen attributes
// of one entity finds it once, and an interned id or attribute is found
// by its number rather than by hashing its text again.
#include "log/log.h"

#include <algorithm>

namespace orvane {

FactLog::EntityRef FactLog::find(const Sym& e) const {
  const std::uint32_t i = entity_of(e);
  return i < entity_count_ && entity(i).id.id() == e.id() ? EntityRef(i) : EntityRef();
}

FactLog::EntityRef FactLog::find_by_text(std::string_view e) const {
  const Entity* ent = find_entity(e);
  return ent ? find(ent->id) : EntityRef();
}

const Fact* FactLog::winner(EntityRef e, std::string_view a) const {
  if (!e) return nullptr;
  const std::uint32_t attr = attr_index(a);
  if (attr == kNone) return nullptr;
  bool found = false;
  const Slot* it = find_slot(entity(e.i_), attr, a, found);
  return found ? &at(it->pos) : nullptr;
}

const Fact* FactLog::winner(EntityRef e, const Sym& a) const {
  if (!e || a.id() >= attr_by_sym_.size()) return nullptr;
  const std::uint32_t attr = attr_by_sym_[a.id()];
  if (attr == kNone) return nullptr;
  bool found = false;
  const Slot* it = find_slot(entity(e.i_), attr, attr_names_[attr], found);
  return found ? &at(it->pos) : nullptr;
}

FactLog::AttrRange FactLog::attrs(EntityRef e) const {
  if (!e) return AttrRange();
  const Winners& w = entity(e.i_).winners;
  if (w.empty()) return AttrRange();
  return AttrRange(this, w.data(), w.data() + w.size());
}

FactLog::AttrRange FactLog::attrs_with_prefix(EntityRef e, std::string_view prefix) const {
  if (!e) return AttrRange();
  const Winners& w = entity(e.i_).winners;
  if (w.empty()) return AttrRange();
  auto lo = std::lower_bound(w.begin(), w.end(), prefix,
                             [this](const Slot& s, std::string_view x) { return attr_names_[s.attr] < x; });
  auto hi = lo;
  while (hi != w.end() && attr_names_[hi->attr].starts_with(prefix)) ++hi;
  return AttrRange(this, lo, hi);
}

}  // namespace orvane
