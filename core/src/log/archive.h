// The archive side of the fact log. Archived items leave the journal; what
// the log keeps about them is written into the log itself as facts of the
// entities "archive:<ticket>": one "file/<name>" fact per archive file (the
// rows it holds) and one "summary" fact (the compact winning facts of the
// ticket). This module reads those values into the archive catalog (which
// rows live in which archive file) and the archive summaries (the winning
// row per summarized attribute). Malformed values are left out silently.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/fact.h"
#include "log/ranges.h"

namespace orvane {

inline constexpr std::string_view kArchivePrefix = "archive:";

struct TicketArchive {
  std::int64_t latest = 0;
  RangeMap rows;        // all rows of the ticket's files
  RangeMap archivings;  // union of the files' "archivings"
  std::set<std::string> comments;
};

class Catalog {
 public:
  struct Owned {
    std::uint64_t last;
    std::string ticket;
  };
  // Ticket id -> what its archive files hold.
  std::map<std::string, TicketArchive> tickets;
  // Device -> first -> (last, ticket): which ticket's archive holds each
  // noted row. Intervals of one device never overlap; a row keeps the
  // ticket that was noted for it first.
  std::map<std::string, std::map<std::uint64_t, Owned>> owners;
  // Archive file path -> the (device, seq) of the "file/" facts describing it.
  std::map<std::string, std::set<std::pair<std::string, std::uint64_t>>> describers;
  // Archive file path -> its rows, as its last noted description gives them.
  std::map<std::string, RangeMap> file_rows;

  // Takes one fact in; facts of other entities or attributes change nothing.
  void note(const Fact& f);
  // The ticket whose archive holds the row, if any.
  const std::string* owner(std::string_view dev, std::uint64_t seq) const;
};

// A summarized row: the conflict triple of its fact.
struct SummaryRow {
  std::int64_t ts = 0;
  std::string dev;
  std::uint64_t seq = 0;
};

class Summaries {
 public:
  // Facts decoded while building that were not in memory then.
  std::vector<Fact> pending;
  // Ticket -> summary key -> its winning row.
  std::unordered_map<std::string, std::map<std::string, SummaryRow>> by_ticket;

  void note(std::string_view ticket, const std::vector<Fact>& decoded);
  bool keeps(std::string_view ticket, std::int64_t ts, std::string_view dev, std::uint64_t seq) const;
  // The same for a decoded fact (its entity is the ticket).
  bool keeps_row(const Fact& f) const;
};

namespace archive {

// "archive/<ticket>/<name>.jsonl"
std::string file_path(std::string_view ticket, std::string_view name);
// The facts of a summary value, in row order; rows that do not decode are
// left out. The entity of every fact is the ticket.
std::vector<Fact> decode_summary(std::string_view ticket, const json::Value& value);
// Attribute "type" with the text "triage".
bool was_candidate(const Fact& f);
// Attribute "archived" with a boolean value.
bool is_by_hand(const Fact& f);
// "type=triage", "archived=by hand", or the attribute.
std::string summary_key(const Fact& f);

}  // namespace archive

// True when the set under `key` holds (text, seq); false for an absent key.
template <class Map>
bool archive_index_contains(const Map& index, const std::string& key, const std::string& text, std::uint64_t seq) {
  auto it = index.find(key);
  return it != index.end() && it->second.count(std::make_pair(text, seq)) > 0;
}

}  // namespace orvane
