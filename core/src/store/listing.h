// The per-item test of the item listings and the small predicates it rests
// on. The listing (listing::list_items_scoped, listing.cpp) prepares the
// values of one call, then asks a FilterRun for one passing item after
// another; the run walks the snapshot's items in id order and drops each
// candidate at the first step it fails. Everything here only reads the
// store and its snapshot.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/filter.h"
#include "model/item.h"
#include "model/when.h"
#include "store/index.h"
#include "store/listed_item.h"
#include "store/store.h"

namespace orvane {
class Caller;
class Store;
}

namespace orvane::listing {

// ------------------------------------------------------------- predicates

// The item's own live list is `list`, or, when ancestry counts, the live
// list of one of its project ancestors is.
bool lies_in_list(const Store& s, std::string_view item, std::string_view list, bool ancestry);

// The live projects above the item: its `project/` parents, theirs, and so
// on. The item itself is in the set only when a cycle leads back to it.
std::set<std::string> project_ancestors(const Store& s, std::string_view item);

// Some id of `ids` belongs (by `first`) to a key for which `second` holds a
// value that is not among `ids`. Used to hide an item whose context values
// differ from the reader's current ones.
bool leads_outside(const std::vector<std::string>& ids, const std::map<std::string, std::string>& first,
                   const std::map<std::string, std::string>& second);

// The first of `blockers` whose relation to the item is of the
// implementation kind.
std::optional<std::string> first_implementation_blocker(const Store& s, std::string_view item,
                                                        const std::vector<std::string>& blockers);

// The first id that names a live project.
std::optional<std::string> first_live_project(const Store& s, const std::vector<std::string>& ids);

// Agents' work: assigned to an agent participant, or unassigned with the
// agent executor. An assignee that is no participant is nobody's agent.
bool is_agents_work(const Store& s, const Item& item);

// The items without milestones, releases and features: the plan above the
// work, which a queue and a project's work list leave out.
std::vector<Item> work_items_only(std::vector<Item> items);

// The ids the what's-next feed serves the participant (none: served like
// an agent) at `now`, in feed order, as the caller reads it; takes no lock.
std::vector<std::string> served_ids(const Store& s, const Caller& caller,
                                    const std::optional<std::string>& participant, std::int64_t now);

// ------------------------------------------------------------- the per-item test

// What the listing computes once per call and hands to the test.
struct Prepared {
  std::int64_t now = 0;
  // Last millisecond of the due window (today, next7, this_month); now for
  // overdue, which never reads it.
  std::int64_t window_end = 0;
  // Depth items or tree: projects count through their sub-projects.
  bool deep = false;
  // The filter asks for the System list.
  bool system = false;
  // A human reader leaves agents' work out (personal, inbox).
  bool agents = false;
  // Context id -> the reader's current value id.
  std::map<std::string, std::string> reader_contexts;
  // The caller's author, whom "assigned to me" names; empty for none.
  std::string me;
  // Value id -> its context id; filled only when the filter reads contexts.
  std::map<std::string, std::string> value_contexts;
};

// The reader is the caller's (Caller::reader).
Prepared prepare(const Store& s, const Caller& caller, const Index& index, const Filter& filter, std::int64_t now);

// Steps 12 to 28, the steps on the built item.
bool item_steps_pass(const Store& s, const Filter& filter, const Prepared& prepared, const Item& item);

// The fields item_steps_pass reads for this filter, beyond those always
// built.
ItemParts item_step_parts(const Filter& filter, const Prepared& prepared);

// Walks the snapshot's live items, then its archived ones when the filter
// includes them. The store, snapshot, filter and prepared values must
// outlive the run.
class FilterRun {
 public:
  // The caller's admission test; empty admits every id.
  using Admission = std::function<bool(std::string_view)>;

  // `parts`: the fields built beyond those always built (listed_item.h);
  // the steps on the built item must read only those.
  FilterRun(const Store& store, const Index& index, const Filter& filter, const Prepared& prepared,
            Admission admit, ItemParts parts = kAllItemParts);
  // Only the candidates at places [from, to) of the walk (the live items,
  // then the archived ones when the filter includes them): runs over
  // consecutive ranges give, one after the other, what one run gives.
  FilterRun(const Store& store, const Index& index, const Filter& filter, const Prepared& prepared,
            Admission admit, ItemParts parts, std::size_t from, std::size_t to);
  // Only the candidate `at` of the live items (of the archived ones with
  // `archived`), tested as the whole walk tests it; none at the list's end.
  FilterRun(const Store& store, const Index& index, const Filter& filter, const Prepared& prepared,
            Admission admit, ItemParts parts, Index::ItemList::iterator at, bool archived);
  // How many candidates the whole walk has.
  static std::size_t candidates(const Index& index, const Filter& filter);
  FilterRun(const FilterRun&) = delete;
  FilterRun& operator=(const FilterRun&) = delete;

  // Builds the next candidate that passes every step into `into` (a default
  // Item, or without ItemPart::Rest one built before for the same parts),
  // with its due time in `due` when the test had to resolve it; false once
  // the run is spent.
  bool next(Item& into, std::optional<time::Resolution>& due);
  // Whether the item next() gave last is an archived one.
  bool in_archived() const { return archived_; }
  // One candidate alone (live or archived), tested and built as next()
  // does it, `into` taken as next() takes it: for a caller that walks the
  // candidates in an order of its own. Leaves the walk of next() where it
  // stood.
  bool test(const IndexedItem& entry, Item& into, std::optional<time::Resolution>& due);

 private:
  void ask_ahead();
  bool passes(const IndexedItem& entry, Item& into, std::optional<time::Resolution>& due, bool& used);
  bool id_passes(const IndexedItem& entry, std::optional<time::Resolution>& due) const;
  // False when the facts already show that a step on the built item fails.
  bool facts_may_pass(std::string_view id) const;
  // The item's `list` when it names a live list; the view lives in the log.
  std::optional<std::string_view> live_list(std::string_view id) const;
  // lies_in_list with the item's own live list already read.
  bool in_list(std::string_view id, std::optional<std::string_view> own, std::string_view list) const;
  bool project_matches(std::string_view item, const std::vector<std::string>& own, std::string_view project,
                       std::optional<std::set<std::string>>& ancestors) const;

  const Store& store_;
  const Index& index_;
  const Filter& filter_;
  const Prepared& prepared_;
  Admission admit_;
  ItemParts parts_;
  Index::ItemList::iterator it_;
  Index::ItemList::iterator end_;
  // The candidate whose facts are asked for ahead of its turn.
  static constexpr std::size_t kAhead = 12;
  Index::ItemList::iterator ahead_;
  bool ahead_set_ = false;
  bool archived_ = false;
  std::size_t remaining_ = 0;
  mutable std::map<std::string, bool, std::less<>> live_lists_;
};

}  // namespace orvane::listing

namespace orvane {
struct Filter;
}  // namespace orvane

namespace orvane::listing {

// Item listings (store/listing.cpp, store/listing_filter.cpp). SortKey is
// Sort (model/filter.h); listing.cpp holds the one instantiation. Listing
// never writes and never fails: an item that cannot be built, or whose due
// time cannot be resolved where one is needed, is left out.
// The items that pass the filter and that `scope` accepts, ordered by the
// sort key (the id breaks every tie) and cut at the filter's limit, as
// the caller's reader sees them (its contexts, its kind, "me"), at the
// instant `at` when given, else at the clock's, read once.
template <class SortKey>
std::vector<Item> list_items_scoped(const Store& store, const Caller& caller, const Filter& filter, SortKey sort,
                                    const std::function<bool(std::string_view)>& scope,
                                    std::optional<std::int64_t> at = std::nullopt);

// The same, with each listed item's due time as the listing resolved it in
// `dues` (one per item, none where the listing needed none), so a caller
// that shows it need not resolve it again.
template <class SortKey>
std::vector<Item> list_items_scoped(const Store& store, const Caller& caller, const Filter& filter, SortKey sort,
                                    const std::function<bool(std::string_view)>& scope,
                                    std::vector<std::optional<time::Resolution>>& dues);

// The same over every id.
template <class SortKey>
std::vector<Item> list_items_filtered(const Store& store, const Caller& caller, const Filter& filter, SortKey sort);

// The default filter in manual order: the runner's list command and the
// cloud code.
std::vector<Item> list_items(const Store& store, const Caller& caller);

// list_items_filtered as rows of the item list: the same items in the
// same order, each built only as far as the listing and the row need.
template <class SortKey>
std::vector<ListedItem> list_rows_filtered(const Store& store, const Caller& caller, const Filter& filter,
                                           SortKey sort, std::optional<std::int64_t> at = std::nullopt);

// list_items_scoped with its due times, as rows: the same items in the
// same order, for a caller that builds what it needs of each itself.
template <class SortKey>
std::vector<ListedItem> list_rows_scoped(const Store& store, const Caller& caller, const Filter& filter, SortKey sort,
                                         const std::function<bool(std::string_view)>& scope,
                                         std::vector<std::optional<time::Resolution>>& dues);

// list_rows_scoped for a `scope` that keeps no state and may be asked on
// any thread in any order: the candidates are tested in ranges on several
// threads, the rows put back in order.
template <class SortKey>
std::vector<ListedItem> list_rows_split(const Store& store, const Caller& caller, const Filter& filter, SortKey sort,
                                        const std::function<bool(std::string_view)>& scope,
                                        std::vector<std::optional<time::Resolution>>& dues,
                                        std::optional<std::int64_t> at = std::nullopt);

// list_rows_scoped over the named ids alone (any order, repeats and ids
// of no item allowed): the rows and due times the whole listing gives for
// those of them it lists, in its order (the filter's limit cutting these),
// with no other item walked. For a caller that knows which few rows moved.
template <class SortKey>
std::vector<ListedItem> list_rows_named(const Store& store, const Caller& caller, const Filter& filter, SortKey sort,
                                        const std::vector<std::string>& ids,
                                        const std::function<bool(std::string_view)>& scope,
                                        std::vector<std::optional<time::Resolution>>& dues,
                                        std::optional<std::int64_t> at = std::nullopt);

std::vector<ListedItem> list_rows(const Store& store, const Caller& caller);
// The same rows read in place, for a caller that prints them while the
// store lives.
std::vector<ListedView> list_row_views(const Store& store, const Caller& caller);

// The rows of list_row_views, sorted once and held as one small record a
// row, their views made a range at a time: a caller that prints a long
// listing in rounds never holds every row's views (listing_views.cpp).
// Valid while the store lives and forgets nothing.
class ListedViews {
 public:
  ListedViews();
  ~ListedViews();
  ListedViews(ListedViews&&) noexcept;
  ListedViews& operator=(ListedViews&&) noexcept;

  std::size_t size() const;
  // The views of rows [from, to) into `into` (its earlier content dropped).
  void views(std::size_t from, std::size_t to, std::vector<ListedView>& into) const;

  struct Impl;

 private:
  explicit ListedViews(std::unique_ptr<Impl> impl);
  friend ListedViews list_view_rounds(const Store& store, const Caller& caller);
  std::unique_ptr<Impl> impl_;
};
ListedViews list_view_rounds(const Store& store, const Caller& caller);

// Small reads of the listing, each over the facts.
// The item is no project and its status is in the active group past the
// first active status of its type.
bool is_in_progress(const Store& store, std::string_view item);

// The status word as one of the fixed texts of the status tables (a
// status read is always one of them); any other is kept once for the
// process: a view that lives as long.
std::string_view fixed_status(ItemType type, std::string_view status);

// The item's live list is list-system.
bool in_system_list(const Store& store, std::string_view item);

// The id whose items a board shows: the project, the only project, the
// list, the only list, else "inbox" or "board".
std::string board_container(const Store& store, const Filter& filter);

// The items of the filter under the project (an empty id keeps the
// filter's own), as the caller reads them; milestones, releases and
// features left out.
std::vector<Item> project_work_items(const Store& store, const Caller& caller, const Filter& filter,
                                     std::string_view project);

}  // namespace orvane::listing
