// Which rows of a kept what's-next answer the facts written since can
// change, when that is a few rows that can be named.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/serving/feed_cache.h"
#include "store/store.h"

namespace orvane::serving {

// Projects, milestones, releases and features: never served themselves.
bool is_container_type(ItemType t);

// The rows to build again after a write: the items whose rows the facts
// appended since may change, and of them the items the facts were written
// to (whose short codes may be new).
struct RowsToBuild {
  std::vector<std::string> rows;
  std::vector<std::string> written;
};

// The rows the facts appended to the log since `kept` was built can reach, when
// each entity they were written to reaches only rows that can be named: an item
// of work, the other ends of its relations (its blockers and what it blocks,
// what it is related to or duplicates, its parent, each goal it was an instance
// of), and of an item of a series but for a lock, the open items of its
// series with a rule, among which the one served is chosen (none when the
// write moved it to another series, or an item made was named before as
// the one before another); a comment, its
// item; a milestone's child, when no item waits on the milestone; a list, a
// group or a container written only where no row reads it (a name, a colour, an
// order, a list deleted or its context values; never the system list), a
// project's prefix (the rows of its members); a list or group made with no more
// than that; a container made (the rows of the items that already named it as
// their parent or project, a peer's, and of those that wait on it); a context
// or a context value, which no row reads; a participant made, renamed or
// retyped, the rows of what it wrote (whom the answer serves, a person or an
// agent, is in its key); its name or type written as they stood, its deletion,
// current context values, heartbeat view, looks, capabilities or archived
// state, none; a tree changed above children (an item or a container moved or
// deleted), the rows under it; an item's type rewritten, its own row (gone once
// it is a container), the rows under it and those its facts reach as an item of
// work's; the system list deleted or made again, the rows of the items naming
// it; a session's label, surface, key or served occurrences, none; a kind
// written again as it stood, none; and of any entity, the rows of each goal it
// ever named (a comment or a list counts for a goal too). None when the log is
// not `kept`'s with facts appended (some perhaps taken back since), or when any
// touched entity fails that test: then every row may have moved; and when more
// than `most` entities were written or rows are reached.
std::optional<RowsToBuild> rows_touched(const Store& store, const KeptFeed& kept, std::size_t most);

// How many entities written, rows reached or rows whose time came at once
// an answer of `answer_rows` rows follows: building rows again costs in
// proportion to them, and past a share of the answer building it whole
// costs less.
std::size_t most_followed(std::size_t answer_rows);

}  // namespace orvane::serving
