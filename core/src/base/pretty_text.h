// The pretty copy of a compact JSON text (json::write's) as json::write_pretty
// writes it, given as a JSON string's inside: what a host puts in an
// answer's text content, made stretch by stretch straight from the compact
// text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::pretty_text {

// Where a stretch of the compact text starts: inside a string or not, and
// how deep in brackets.
struct At {
  bool in_string = false;
  int level = 0;
};

// What a stretch writes counted with its indents taken from level 0: its
// real size adds two bytes per line break and level it starts at.
struct Count {
  std::int64_t bytes = 0;
  std::int64_t breaks = 0;
  std::size_t size_at(int level) const {
    return static_cast<std::size_t>(bytes + 2 * static_cast<std::int64_t>(level) * breaks);
  }
};

// compact[begin, end) from `at`: counted into `count`, or written at `to`
// (room sized by a count beforehand). Each gives the place at `end`.
// `end` never splits an escape nor an empty pair of brackets.
At count(std::string_view compact, std::size_t begin, std::size_t end, At at, Count& count);
At write(char* to, std::string_view compact, std::size_t begin, std::size_t end, At at);

// The pretty copy of the whole value `compact`, as it stands at bracket
// depth `level`, appended to `out`.
void append_value(std::string& out, std::string_view compact, int level);

// Stretches [begin, end) of a compact text, each a whole value, whose
// pretty copy at bracket depth `level` is already made, and what holds
// those copies.
struct Stretch {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view pretty;
  int level = 0;
};
struct Known {
  std::vector<Stretch> stretches;
  std::shared_ptr<const void> holds;
};

}  // namespace orvane::pretty_text
