// Code children: a bug or ticket that sits inside a bug or ticket is turned
// into a blocker of its former parent. The repair stamps each fact just
// after the one it corrects, so later edits from other devices still win.
#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "store/caller_binding.h"
#include "store/items/checklist.h"
#include "store/items/lookups.h"
#include "store/items/relations.h"
#include "store/delivery/markers.h"
#include "store/reads.h"
#include "store/store.h"
#include "store/cloud/archiving.h"
#include "store/entities.h"
#include "store/system.h"

namespace orvane {

namespace {

constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

bool is_code_type(ItemType t) { return t == ItemType::Bug || t == ItemType::Ticket; }

std::int64_t winning_ts(const Store& s, std::string_view e, std::string_view a) {
  const Fact* f = s.log().winner(e, a);
  return f ? f->ts : kNoTime;
}

// Each live code item under a live code parent, as the children map pairs
// them (a live item under the text of its winning "parent" fact), read
// from the "parent" winners in parts side by side: the open, where this
// runs, would build the whole map for it alone.
std::vector<std::pair<std::string, std::string>> code_pairs(const Store& store) {
  const FactLog& log = store.log();
  struct alignas(64) Found {
    std::vector<std::pair<std::string, std::string>> pairs;
  };
  std::vector<Found> found(parallel::parts_for(log.entity_count()));
  log.each_winner_of("parent", found.size(), [&](std::size_t k, const Fact& f) {
    const std::optional<std::string_view> parent = f.v.view();
    if (!parent || parent->empty()) return;
    const std::string_view child = f.e.view();
    if (!is_code_type(entities::type_of(store, child)) || !entities::is_item(store, child) ||
        entities::is_deleted(store, child))
      return;
    if (!entities::is_item(store, *parent) || entities::is_deleted(store, *parent) ||
        !is_code_type(entities::type_of(store, *parent)))
      return;
    found[k].pairs.emplace_back(*parent, child);
  });
  std::vector<std::pair<std::string, std::string>> pairs;
  for (Found& part : found) std::move(part.pairs.begin(), part.pairs.end(), std::back_inserter(pairs));
  return pairs;
}

}  // namespace

std::string relations::without_lines_linking(const Store& store, std::string_view text, std::string_view item) {
  std::string out;
  bool first = true;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = text.find('\n', at);
    const std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    bool drop = false;
    if (auto box = checklist::checkbox(line)) {
      for (const std::string& code : checklist::linked_codes(box->text)) {
        const ShortIdLookup found = lookups::find_by_short_id(store, code);
        if (const auto* hit = std::get_if<ShortIdLookup::Found>(&found.v); hit && hit->id == item) {
          drop = true;
          break;
        }
      }
    }
    if (!drop) {
      if (!first) out += '\n';
      out.append(line);
      first = false;
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return out;
}

Result<std::uint64_t> relations::detach_code_children(Store& store) {
  if (!store.in_operation()) return store.atomically([&] { return relations::detach_code_children(store); });
  std::vector<std::pair<std::string, std::string>> pairs = code_pairs(store);
  std::sort(pairs.begin(), pairs.end());

  std::uint64_t done = 0;
  for (const auto& pair : pairs) {
    // Named references: clang 14 lambdas cannot capture structured bindings.
    const std::string& p = pair.first;
    const std::string& c = pair.second;
    // The store writes the repair in its own name.
    Caller system = store.caller().as_author(store::system::kParticipant);
    const Store::Acting as_system = store.acting(system);
    if (archiving::is_archived(store, p) || archiving::is_archived(store, c) || !archiving::archive_loaded(store, p) ||
        store::is_bridge_item(store, c))
      continue;

    const std::string old_text = reads::str_attr(store, p, "description").value_or(std::string());
    std::string new_text = relations::without_lines_linking(store, old_text, c);
    const bool text_changed = new_text != old_text;

    const std::string blocked_attr = "blocked_by/" + c;
    const std::string kind_attr = "blocked_by_kind/" + c;
    const std::vector<std::string> blockers = entities::members(store, p, "blocked_by/");
    const bool already = std::find(blockers.begin(), blockers.end(), c) != blockers.end();
    const bool add_block = !already && !relations::blocks_reach(store, c, p);
    const bool add_kind = add_block && relations::blocked_by_kind(store, p, c) != BlockKind::Release;

    const std::int64_t a = winning_ts(store, c, "parent");
    const auto after = [&](std::string_view attr) { return std::max(a, winning_ts(store, p, attr)) + 1; };

    ORV_TRY(store.in_batch([&]() -> Result<void> {
      if (add_block) ORV_TRY(store.write_at(p, {{blocked_attr, true}}, after(blocked_attr)));
      if (add_kind) ORV_TRY(store.write_at(p, {{kind_attr, "release"}}, after(kind_attr)));
      if (text_changed) ORV_TRY(store.write_at(p, {{"description", std::move(new_text)}}, after("description")));
      return store.write_at(c, {{"parent", json::Value()}}, a + 1);
    }));
    ++done;
  }
  return done;
}

}  // namespace orvane
