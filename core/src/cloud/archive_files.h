// Archive files (the rows of one archived ticket) and regrouped files (the
// rows of many older files in one), both JSON Lines named after their
// content: the first 16 bytes of the SHA-256 of the text, as 32 lower-case
// hex digits. Every JSON that is hashed is compact with keys in byte order.
// Pure functions: a file that does not check out gives none.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fact.h"
#include "log/archive.h"
#include "log/ranges.h"
#include "log/sync_state.h"

namespace orvane::archive {

using RowKey = std::pair<std::string, std::uint64_t>;  // (device, seq)

inline constexpr std::uint64_t kAgainFloor = std::uint64_t{1} << 52;

std::string content_hash(std::string_view bytes);
// The path's last segment is exactly content_hash(content) + ".jsonl".
bool named_after_its_content(std::string_view path, std::string_view content);
// content_hash of the fact's compact line, without its line feed.
std::string row_hash(const Fact& f);
// A number in [2^52, 2^53) derived from the row's content (not its seq):
// the same row gets the same number on every device.
std::uint64_t again_number(const Fact& f);
// Whether the map holds the fact's seq for its device, or else its again
// number.
bool saw_row(const RangeMap& saw, const Fact& f);
// true, or an object with "saw" and without "back".
bool says_archived(const json::Value& v);
// The "saw" map of an automatic marker.
std::optional<RangeMap> auto_saw(const json::Value& v);
// Attribute "archived" with a value that is not false.
bool is_no_activity(const Fact& f);
// Whether an attribute belongs in an archived ticket's summary.
bool in_summary(std::string_view attribute);
// The facts of every line that reads as one.
std::vector<Fact> facts_of(std::string_view text);

// "regrouped/<hash>.jsonl"
std::string regrouped_path(std::string_view hash);

// ------------------------------------------------------------- archive files

// The ticket named by an archive file's header line.
std::optional<std::string> ticket_of_file(std::string_view text);
// Its rows by (device, seq), a later line winning; none when the name does
// not match the content.
std::optional<std::map<RowKey, Fact>> read_archive_file(std::string_view path, std::string_view content);

// The summary of an archived ticket from the facts chosen for it:
// {"names":[devices and authors in order of first use],
//  "rows":[[a, v, ts, device index, seq, author index, ses, bat], ...]}
json::Value summary_of(const std::vector<Fact>& rows);

// An archive file built for one ticket.
struct ArchiveJob {
  std::string ticket;
  std::string path;
  std::string hash;
  std::string text;
  json::Value summary;
  RangeMap rows;
  std::set<std::string> comments;  // the other entities with rows in it
  RangeMap archivings;             // the ticket's own archiving rows
  std::int64_t late = 0;           // latest ts but the ticket's own "archived" rows

  // The value of the catalog fact "archive:<ticket>" / "file/<hash>".
  json::Value catalog_value() const;
};
// The rows sorted by device then seq, after the header line. Two devices
// archiving the same rows with the same summary build the same file.
ArchiveJob archive_job(std::string_view ticket, std::vector<Fact> rows, const json::Value& summary);

// ------------------------------------------------------------- regrouped files

std::optional<RegroupInfo> regroup_header(std::string_view text);
struct Regrouped {
  RegroupInfo info;
  std::vector<Fact> facts;
};
// None when the name does not match, a row does not read, or the rows
// disagree with the header.
std::optional<Regrouped> read_regrouped(std::string_view path, std::string_view content);

// A file read for regrouping: what it covers and its rows as line texts.
struct OldFile {
  std::string path;
  RangeMap covers;
  std::map<RowKey, std::string> rows;
};
std::optional<OldFile> read_old_file(std::string_view path, std::string_view content);
// The old files that may be replaced, in path order.
std::vector<OldFile> sweepable(std::vector<OldFile> files, const RangeMap& archived_rows,
                               const std::map<RowKey, Fact>& archived_facts);

struct Regroup {
  std::string path;
  std::string text;
  RegroupInfo info;
};
// One regrouped file of the old files, less the rows of `drop`. Rows keep
// their line text, so their row hashes stay valid.
Regroup build_regroup(const std::vector<OldFile>& files, const RangeMap& drop);

// ------------------------------------------------------------- fact batches

// The device and range of a fact batch or pack name.
std::optional<std::pair<std::string_view, std::pair<std::uint64_t, std::uint64_t>>> batch_range(
    std::string_view path);
// The rows hold the first and the last number of the name's range.
bool batch_is_whole(std::string_view path, const std::vector<Fact>& facts);
// The rows hold every number of the name's range.
bool batch_has_every_number(std::string_view path, const std::vector<Fact>& facts);

}  // namespace orvane::archive
