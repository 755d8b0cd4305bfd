// Small queries over the fact log that the read model and the store's
// operations are made of: scans of one entity's keyed attributes, folds and
// searches over its facts, and a few helpers that sit with them. Pure reads:
// none writes, none fails; values of the wrong shape are skipped.
//
// The keyed scans look at the winning fact of each attribute under a prefix,
// in ascending attribute order, and stop at the first attribute that does
// not begin with the prefix.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/log.h"
#include "model/enums.h"
#include "model/item.h"
#include "log/ranges.h"

namespace orvane {
class Store;
}

namespace orvane::queries {

using AttrFact = FactLog::AttrFact;

// Every (attribute, winning fact) under the prefix, in order.
template <class F>
void each_under(const FactLog& log, std::string_view e, std::string_view prefix, F&& f) {
  for (const auto& af : log.attrs_with_prefix(e, prefix)) {
    if (af.attr.substr(0, prefix.size()) != prefix) break;
    f(af);
  }
}

// ------------------------------------------------------------- keyed scans

std::vector<AttrFact> non_null_values(const FactLog& log, std::string_view e, std::string_view prefix);
std::vector<AttrFact> object_values(const FactLog& log, std::string_view e, std::string_view prefix);
std::vector<AttrFact> values_equal_to(const FactLog& log, std::string_view e, std::string_view prefix,
                                      std::string_view text);
// The keyed set: attributes whose winning value is true.
std::vector<AttrFact> true_values(const FactLog& log, std::string_view e, std::string_view prefix);
std::vector<std::string> prefixed_text_values(const FactLog& log, std::string_view e, std::string_view prefix);
// The first attribute under the prefix equal to `name`, with its winner.
std::optional<AttrFact> attribute_named(const FactLog& log, std::string_view e, std::string_view prefix,
                                        std::string_view name);
// The ts of the first non-null winner under the prefix later than `than`.
std::optional<std::int64_t> later_non_null(const FactLog& log, std::string_view e, std::string_view prefix,
                                           const Fact& than);

// A key read as an occurrence number: a signed decimal 64-bit integer with
// an optional sign, nothing else.
std::optional<std::int64_t> occurrence_number(std::string_view key);
// (ts, occurrence) of the "completion/" objects with a "done_at" member
// whose fact is at or after `since`.
std::vector<std::pair<std::int64_t, std::int64_t>> completions_since(const FactLog& log, std::string_view e,
                                                                     std::int64_t since);
// The greatest (ts, occurrence) of those and `start`; an equal pair replaces.
std::pair<std::int64_t, std::int64_t> latest_completion_since(const FactLog& log, std::string_view e,
                                                              std::int64_t since,
                                                              std::pair<std::int64_t, std::int64_t> start);
// (occurrence, done_at) of the "completion/" objects whose "done_at" is a
// signed 64-bit integer, in attribute order.
std::vector<std::pair<std::int64_t, std::int64_t>> completion_keys(const FactLog& log, std::string_view e);
std::vector<Attachment> attachments(const FactLog& log, std::string_view e);
std::vector<WebLink> web_links(const FactLog& log, std::string_view e);
// (scope, key) of the non-empty texts under "order/".
std::vector<std::pair<std::string, std::string>> ordering_keys(const FactLog& log, std::string_view e);
// (participant, level) under "access/": "read", "propose" or "write".
std::vector<std::pair<std::string, DocumentAccess>> access_rights(const FactLog& log, std::string_view e);
// Enters (context, value) for each "current_context/<context>" text whose
// value belongs to that context.
void current_context_values(const Store& store, std::string_view e, std::map<std::string, std::string>& into);

// ------------------------------------------------------------- facts of one entity

// The greatest ts among the entity's facts and `start`.
std::int64_t latest_fact_time(const FactLog& log, std::string_view e, std::int64_t start);
// "instance_of" facts with a text value.
const Fact* latest_instance_of_fact(const FactLog& log, std::string_view e);
std::vector<const Fact*> instance_of_facts(const FactLog& log, std::string_view e);
// "archived" facts with a boolean value.
const Fact* latest_archived_fact(const FactLog& log, std::string_view e);
const Fact* first_archived_fact(const FactLog& log, std::string_view e);
// Every "text" fact, in log order.
std::vector<const Fact*> text_facts(const FactLog& log, std::string_view e);
// The first "result_by" fact at `ts` by `by`.
const Fact* result_by_find(const FactLog& log, std::string_view e, std::int64_t ts, std::string_view by);

// Searches over a chained list of facts (a first run, a middle list, a last
// run, visited in that order), as the archive job hands them over.
using FactList = std::vector<const Fact*>;
const Fact* triage_type_find(const FactList& facts);
const Fact* result_find(const FactList& facts);
// The first of the 19 delivery-process settings attributes or
// "stavel_authorization".
const Fact* settings_fact_find(const FactList& facts);
bool any_after(const FactList& facts, std::int64_t ts);
// Over the facts of each entity in turn, in log order: the first that the
// archive step still has to carry, one `covered` says no archive holds yet
// and that is not a fact of `own_device` below 2^52 which `held` says the
// held ranges already hold.
const Fact* facts_of_find_unsealed(const FactLog& log, const std::vector<std::string>& entities,
                                   std::string_view own_device, const std::function<bool(const Fact&)>& covered,
                                   const std::function<bool(const Fact&)>& held);
// A fact that beats `than` and is not the "archived" fact of `entity`.
bool any_newer(const FactList& facts, const Fact& than, std::string_view entity);
bool any_unmatched(const FactList& facts, const std::function<bool(const Fact&)>& seen);

// The latest closing change after `ts`: 2 for `deleted` = true, 0 for an
// attribute of `attrs`, 1 for a `status` in the closed group of the item's
// type; others ignored.
std::optional<std::pair<int, const Fact*>> closing_change_since(const Store& store, std::string_view e,
                                                                std::int64_t ts, const std::set<std::string>& attrs);
// The first attribute that is an item field or under an item prefix, with
// its winning fact.
std::optional<AttrFact> item_content_find(const FactLog& log, std::string_view e);

// ------------------------------------------------------------- scans over ids

// A live item: kind "item" and `deleted` not winning with true.
bool is_live_item(const FactLog& log, std::string_view id);
// The first live item whose full code begins with `code` (normalised).
std::optional<std::string> item_code_match(const FactLog& log, const std::vector<std::string>& ids,
                                           std::string_view code);
// The first live item whose keyed attribute wins with true.
std::optional<std::string> flagged_keyed(const FactLog& log, const std::vector<std::string>& ids,
                                         std::string_view attr);
// The first live entity whose `goal_of` text is `goal`.
std::optional<std::string> goal_instance(const FactLog& log, const std::vector<std::string>& ids,
                                         std::string_view goal);
// The first live participant with a 64-character `avatar`: the digest.
std::optional<std::string> avatar_digest(const FactLog& log, const std::vector<std::string>& ids);
// The first entity of the kind (views: not deleted).
std::optional<std::string> first_of_kind(const FactLog& log, const std::vector<std::string>& ids,
                                         std::string_view kind, bool live_only);
// The scans below resume: each starts at `pos` in `ids` and, on a hit,
// leaves `pos` just past it, so a caller wanting every hit calls again.
using IdRun = std::vector<std::string_view>;
// A live project whose trusted delivery settings have "stavel_enabled"
// true and whose `github_repo` text is not empty.
std::optional<std::string> delivery_repository(const Store& store, const IdRun& ids, std::size_t& pos);
// A live project with a non-empty `posthog_project` text.
struct FlagProject {
  std::int64_t created_at = 0;  // the ts of its `kind` fact
  std::string project;
  std::string posthog_project;
};
std::optional<FlagProject> flag_project(const Store& store, const IdRun& ids, std::size_t& pos);
// A change suggestion as its facts hold it. Texts of another type read as
// none; `value` is null when absent.
struct SuggestionRow {
  std::string id;
  std::string item;
  std::optional<std::string> field;
  json::Value value;
  std::optional<std::string> reason;
  std::optional<std::string> author;
  const Fact* kind = nullptr;  // its winning `kind` fact: when and by whom
  std::optional<std::string> replaces;
  std::optional<json::Value> outcome;  // only an object
};
// A "change_suggestion" entity with an `item` text; with `item` given, one
// on that item, or a merge suggestion whose value's "merged" names it.
std::optional<SuggestionRow> change_suggestion(const FactLog& log, const IdRun& ids, std::size_t& pos,
                                               std::optional<std::string_view> item);
// An id beginning with "node:": the text after it.
std::optional<std::string> node_id(const IdRun& ids, std::size_t& pos);

// The first device with a non-zero total in the two tables, and the total.
std::optional<std::pair<std::string, std::uint64_t>> device_with_rows(
    const std::vector<std::string>& devices, const std::map<std::string, std::uint64_t>& a,
    const std::map<std::string, std::uint64_t>& b);
// The first (device, top) whose set misses some of 1..top, and how many.
std::optional<std::pair<std::string, std::uint64_t>> uncovered_device(
    const std::vector<std::pair<std::string, std::uint64_t>>& tops, const RangeMap& sets);

// ------------------------------------------------------------- small folds

// The greatest `last` (capped at 2^52 - 1) of the pairs [first, last] of
// unsigned integers with first below 2^52, and `start`.
std::uint64_t greatest_range_end(const std::vector<json::Value>& pairs, std::uint64_t start);
// The smallest number among the rows named `name`, and `start`.
std::int64_t smallest_named(const std::vector<std::pair<std::string, std::int64_t>>& rows, std::string_view name,
                            std::int64_t start);
// The position of an equal text, else the text appended.
std::size_t intern(std::vector<std::string>& table, std::string_view text);

// ------------------------------------------------------------- helpers

// The words of the text joined by one space, cut to 160 characters with
// "…" when longer.
std::string feed_excerpt(std::string_view text);
// The UTC year of the time; with `calendar` false a month before July
// counts for the year before.
std::int64_t season_year(std::int64_t ms, bool calendar);

}  // namespace orvane::queries
