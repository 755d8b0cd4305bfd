// The tests that the archive step and the cloud sync passes apply to what
// they walk (entities, facts, device rows, remote paths, read-model
// entries), so that every pass decides alike. Each answers whether one
// element passes; a pass takes the first element that passes, or keeps
// every one that does. Pure reads: nothing is written.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/cloud_folder.h"
#include "base/fact.h"
#include "log/ranges.h"
#include "store/index.h"

namespace orvane {
class FactLog;
class Store;
}  // namespace orvane

namespace orvane::passes {

// A pass's table of remote paths: path -> its flag (done, or whatever the
// pass marks).
using PathFlags = std::map<std::string, bool, std::less<>>;

// True unless `id` is a comment or log entry that depends on `entity` (an
// "item" fact of it names the entity).
bool not_own_note(const Store& s, std::string_view entity, std::string_view id);

// The fact is the device's and the log holds it (noted and not evicted).
bool held_for_device(const FactLog& log, const Fact& f, std::string_view device);

// The entity's archive is not loaded into the log. An entity the store
// counts as archived never passes unless it is in `taken`.
bool archive_not_loaded(const Store& s, std::string_view entity, const std::set<std::string, std::less<>>& taken);

// The pair's set for the device holds the sequence number.
bool device_holds_seq(const std::pair<std::string, RangeMap>& named, std::string_view device, std::uint64_t seq);

// The entity is archived, and some range of `ranges` (device -> set)
// holds a number the log has loaded for that device and not evicted.
bool range_still_held(const Store& s, std::string_view entity, const RangeMap& ranges);

bool path_in_folder(std::string_view path, cloud::Folder::Kind wanted);
// In the folder, and the table has an entry for it whose flag is clear.
bool path_in_folder_not_done(std::string_view path, cloud::Folder::Kind wanted, const PathFlags& done);
// In the folder, and either `ranges` has no entry for it or one range of
// its entry is not covered whole by `held` (null: nothing is held).
bool path_in_folder_not_covered(std::string_view path, cloud::Folder::Kind wanted,
                                const std::map<std::string, RangeSet, std::less<>>& ranges, const RangeSet* held);

// "facts/<device>/...": a fact file of a device outside `devices`.
bool fact_file_of_new_device(std::string_view path, const std::set<std::string, std::less<>>& devices);
// "facts/<device>/<first>-<last>.jsonl" whose rows the device's set in
// `sets` does not cover whole (or the device has no set).
bool fact_file_not_covered(std::string_view path, const RangeMap& sets);

// The table has an entry for the path and its flag is clear.
bool entry_flag_not_set(std::string_view path, const PathFlags& table);

// The store counts the entity as archived: its `archived` fact says so
// and no later fact nor the archive catalog undoes it.
bool archived_entity(const Store& s, std::string_view id);

// A closed ticket with no fact after `since` among its own facts, those of
// its comments and log entries, and those of the comments the archive
// catalog lists for it.
bool quiet_closed_ticket(const Store& s, const IndexedItem& entry, std::int64_t since);
// How far back a closed ticket must have been quiet: 30 days before now
// (the smallest time when that would go below it).
std::int64_t quiet_since(std::int64_t now);
// The live (not archived) entries of the snapshot that pass
// quiet_closed_ticket with quiet_since(now), in id order.
std::vector<std::string> quiet_closed_tickets(const Store& s, const Index& index, std::int64_t now);

}  // namespace orvane::passes
