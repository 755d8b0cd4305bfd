// The one failure a configuration reader gives, and how it is shown.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qor_stavel {

// Bytes [begin, end) of the source text.
struct ByteRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

struct RecordReadError {
  std::string message;
  // Where the fault stands in the source; the document path always has one,
  // the table path never.
  std::optional<ByteRange> place;
  // From the top of the file down to the value at fault, outermost first.
  std::vector<std::string> key_path;
  // The whole text the place points into.
  std::optional<std::string> source;

  // "TOML parse error at line L, column C", the line with carets under the
  // place and the message; without a place, the message and "in `a.b`".
  // Every line ends with a line feed. The string content on a line whose
  // key holds "token" shows as "…", and control characters and bytes that
  // are not UTF-8 show as U+FFFD: the display reaches reports and terminals.
  std::string display() const;
};

}  // namespace qor_stavel
