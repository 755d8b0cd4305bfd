// Recurring series: reading them (store/time/series_reads.cpp), their chains
// and histories (store/time/series_chain.cpp) and completing their occurrences
// (store/time/series_completion.cpp). The repair pass is in store/time/series_repair.h.
#pragma once

#include "store/store.h"

namespace orvane::series {

// The completions of the item's series: its own, led by the folded
// history of earlier items (`series_prior`), with the count of earlier
// completions folded into that first entry.
std::pair<std::vector<Completion>, std::uint64_t> series_completions(const Store& store, std::string_view id);

// The occurrence a completion now would complete; none without a rule.
std::optional<Interval> occurrence_to_complete(const Store& store, std::string_view id);

// Per series key, the one open occurrence served now: among the live,
// not closed items with a rule, the greatest (occurrence rank, creation
// time, id).
std::map<std::string, std::string> served_occurrences(const Store& store);

// An item of no series, or the one its series serves (never an archived
// one).
bool served_in_series(const Store& store, std::string_view id, const std::map<std::string, std::string>& served);

std::optional<Recurrence> recurrence_of(const Store& store, std::string_view id);

// `occurrence` when it is a non-negative integer.
std::optional<std::uint64_t> occurrence_rank(const Store& store, std::string_view id);

// `occurrence_start` when it is a non-negative integer.
std::optional<std::int64_t> instance_occurrence_start(const Store& store, std::string_view id);

// The item's own completions (`completion/<occurrence>`), by occurrence.
std::vector<Completion> completions_of(const Store& store, std::string_view id);

// Series readers (store/time/series_reads.cpp). Each answers none for an
// absent or unreadable attribute.
// The winning `previous` text: the occurrence before this one.
std::optional<std::string> previous_occurrence(const Store& store, std::string_view id);

// The winning `instance_of` text (the template of the earlier model).
std::optional<std::string> template_of(const Store& store, std::string_view id);

// template_of, else the latest `instance_of` fact that holds a text.
std::optional<std::string> former_template(const Store& store, std::string_view id);

// The first item of the chain the item belongs to, following former
// templates and `previous` links, each item once.
std::optional<std::string> series_key(const Store& store, std::string_view id);
// That walk alone, from any item: the item itself when it links to none.
std::string series_root(const Store& store, std::string_view id);

// The id of the late-completion log entry of one occurrence; every
// device derives the same.
std::string late_log_id(const Store& store, std::string_view id, std::int64_t occurrence);

// A yearly series that follows an event: a holiday (its key and the
// year its id names) or, without a key, a first-frost event.
struct EventSeries {
  std::optional<std::string> holiday;
  std::int64_t year = 0;
  std::int64_t offset_ms = 0;  // of the due reference
};

// What series_next found: no event series at all, or the next
// occurrence of one (none when it has ended).
struct SeriesNext {
  bool is_series = false;
  std::optional<Interval> next;
};

// Only for a due-based yearly rule whose due is the result of a holiday
// or of a live first-frost event.
std::optional<EventSeries> event_series(const Store& store, std::string_view id, RecurrenceBase base,
                                        RecurrenceUnit unit);

// Occurrence i (0, 1, ...) of an event series, `interval` years apart.
std::optional<Interval> series_occurrence(const Store& store, std::string_view id, std::uint32_t interval,
                                          const EventSeries& series, std::uint64_t i);

// The first occurrence of the event series whose season no completion
// has reached yet; looks at 500 candidates at most.
SeriesNext series_next(const Store& store, std::string_view id, const Recurrence& rule,
                       const std::vector<Completion>& completions);

// The occurrence widened to the period of the item's fixed due, when it
// names one (a season: the one the start falls in).
Interval fit_period(const Store& store, std::string_view id, std::int64_t start, std::int64_t end);

// The occurrence to complete next of a series with these completions
// (`extra` earlier ones folded into the first); none when the series has
// ended or its origin has no date.
std::optional<Interval> occurrence_with(const Store& store, std::string_view id, const Recurrence& rule,
                                        const std::vector<Completion>& completions, std::uint64_t extra);

// (store/time/series_chain.cpp, store/time/series_completion.cpp, store/time/series_repair.cpp)

// A series' history before an item: how many completions, the latest
// occurrence start and the latest completion time.
struct Prior {
  std::uint64_t count = 0;
  std::int64_t occurrence = 0;
  std::int64_t done_at = 0;
  json::Value to_json() const;
};

// An open chaining item of a series, as the series repair orders them.
struct OpenOccurrence {
  std::uint32_t rank = 0;
  std::int64_t created = 0;
  std::string id;
  // Spelled out: the web view's standard library has no <=> on strings.
  bool operator==(const OpenOccurrence&) const = default;
  bool operator<(const OpenOccurrence& o) const {
    if (rank != o.rank) return rank < o.rank;
    if (created != o.created) return created < o.created;
    return id < o.id;
  }
};

// How an item is carried out: its prompt, who does it and its script.
struct Execution {
  std::optional<std::string> prompt;
  Executor executor;
  std::optional<Script> script;
};

// The item's successor id: the same on every device that holds its
// `kind` fact.
std::string successor_id(const Store& store, std::string_view id);

// The successor when it names the item as `previous` and is not deleted.
std::optional<std::string> live_successor(const Store& store, std::string_view id);

// The live item a former occurrence or template leads to; none on a cycle.
std::optional<std::string> migration_active(const Store& store, std::string_view id);

std::optional<std::string> migration_active_seen(const Store& store, std::string_view id,
                                                 std::set<std::string>& visited);

// The former instance of a template that carries its chain on.
std::optional<std::string> migrated_head(const Store& store, std::string_view id);

std::optional<std::string> migrated_head_seen(const Store& store, std::string_view id, std::set<std::string>& visited);

// Series key -> its open chaining items, in the order met.
std::map<std::string, std::vector<OpenOccurrence>> open_occurrences_by_series(const Store& store);

// The `series_prior` that holds a prior record.
std::optional<Prior> prior_of(const Store& store, std::string_view id);

// The prior record a successor of the item carries.
std::optional<Prior> prior_after(const Store& store, std::string_view id);

// The history of the listed items, less the active item's own completions.
std::optional<Prior> migration_prior(const Store& store, const std::vector<std::string>& ids, std::string_view active);

// Writes the survivor's folded `series_prior` when it changes.
Result<void> fold_prior(Store& store, const std::vector<std::string>& others, std::string_view survivor);

// A `rule_from` fact, or a `recurrence` fact written together with a
// `previous` or `rule_from` fact of the same entity.
bool is_rule_copy(const Store& store, const Fact& fact);

// The latest `recurrence` fact of the item that is no rule copy.
const Fact* own_rule_edit(const Store& store, std::string_view id);

Execution execution(const Store& store, std::string_view id);

std::optional<Script> execution_part(const Store& store, std::string_view id);

// Completing occurrences (store/time/series_completion.cpp), called by set_status.
// Records the completion of [start, end] and moves the series on.
Result<void> complete_occurrence(Store& store, std::string_view id, std::int64_t start, std::int64_t end);

// NextOccurrenceTouched when the successor was changed or commented.
Result<void> reopen_allowed(const Store& store, std::string_view id);

// After a completed chain item was reopened: its completion undone, its
// late entry and its successor withdrawn.
Result<void> chain_reopened(Store& store, std::string_view id);

// A recurring item outside the system list with no custom script and no
// script (store/time/series_chain.cpp reads the script).
bool chains(const Store& store, std::string_view id);

}  // namespace orvane::series
