// Fact batch files of the cloud folder ("facts/<device>/<first>-<last>.jsonl",
// numbers zero-padded to 12 digits): the rows they publish, the next batch
// to upload, the listed batches still to download. Pure computations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fact.h"
#include "base/error.h"
#include "base/result.h"
#include "log/log.h"
#include "log/ranges.h"

namespace orvane::sync {

// A sequence number as file names write it: zero-padded to 12 digits, a
// longer number in full.
void write_padded(std::string& out, std::uint64_t n);
// "facts/{device}/{first:012}-{last:012}.jsonl"
std::string batch_path(std::string_view device, std::uint64_t first, std::uint64_t last);
// The segment after "facts/" up to the next "/" (may be empty); none for a
// name outside "facts/".
std::optional<std::string_view> device_of(std::string_view path);
// The two numbers of "<first>-<last>.jsonl" in the last segment, in any
// order; none when they do not read.
std::optional<std::pair<std::uint64_t, std::uint64_t>> seq_range(std::string_view path);
// The rows each device publishes as fact batches, on top of `base`.
RangeMap published_rows(const std::vector<std::string>& names, const RangeMap& base);
// The listed batches that hold a row `held` lacks, in their order.
std::vector<std::string> batches_to_pull(const std::vector<std::string>& names, const RangeMap& held);

// The most rows and (about) bytes one batch file carries.
inline constexpr std::size_t kBatchRows = 10000;
inline constexpr std::size_t kBatchBytes = std::size_t{8} << 20;

struct Batch {
  std::string path;
  std::string body;
  std::uint64_t rows = 0;
};
// The next batch to upload: the leading run of consecutive rows that no
// listed file publishes (at most kBatchRows rows, and cut after the row
// that reaches kBatchBytes), of this device first, then of the others in
// byte order of their ids. None when every held row is published.
Result<std::optional<Batch>> batch_to_push_covered(const FactLog& log, std::string_view own_device,
                                                   const std::vector<std::string>& names, const RangeMap& base);
// The facts of a batch text in file order; lines that do not read are
// skipped without notice.
std::vector<Fact> read_batch(std::string_view text);

}  // namespace orvane::sync
