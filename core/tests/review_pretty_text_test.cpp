// The pretty copy written straight from a compact text, against the tree's
// pretty writer: random values (empty and deep brackets, strings holding
// quotes, backslashes, control characters, brackets and non-ASCII text,
// numbers of every kind) at several bracket depths, whole and in stretches.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/json.h"
#include "base/pretty_text.h"

namespace orvane {
namespace {

json::Value random_value(std::mt19937& rng, int depth) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  static const std::string bits[] = {
      "a", "\"", "\\", "\n", "\t",       std::string(1, '\x01'), std::string(1, '\x7f'), "{",       "}",       "[",
      "]", ",",  ":",  " ",  "\xc3\xa9", "\xe2\x80\xa8",         "\xf0\x9f\x99\x82",     "\\u00e9", "zzzzzzzz"};
  switch (depth > 4 ? pick(4) : pick(7)) {
    case 0: {
      std::string s;
      for (std::size_t n = pick(6); n > 0; --n) s += bits[pick(std::size(bits))];
      return s;
    }
    case 1:
      return static_cast<std::int64_t>(rng()) - (1ll << 31);
    case 2: {
      static const double floats[] = {-1.5, 0.1, 1e-7, 1e300, -0.0, 12345.678};
      return floats[pick(std::size(floats))];
    }
    case 3:
      return pick(3) == 0 ? json::Value() : json::Value(pick(2) == 0);
    case 4:
    case 5: {
      json::Value a = json::Value::array();
      for (std::size_t n = pick(4); n > 0; --n) a.push_back(random_value(rng, depth + 1));
      return a;
    }
    default: {
      json::Value o = json::Value::object();
      for (std::size_t n = pick(4); n > 0; --n)
        o[bits[pick(std::size(bits))] + std::to_string(n)] = random_value(rng, depth + 1);
      return o;
    }
  }
}

// What the tree path gives for `v` at bracket depth `level`: its pretty
// text, each line indented `level` steps more, as a JSON string's inside.
std::string tree_copy(const json::Value& v, int level) {
  const std::string pretty = json::write_pretty(v);
  std::string indented;
  for (char c : pretty) {
    indented.push_back(c);
    if (c == '\n') indented.append(2 * static_cast<std::size_t>(level), ' ');
  }
  std::string quoted;
  json::write_string(quoted, indented);
  return quoted.substr(1, quoted.size() - 2);
}

TEST(PrettyTextReview, CopiesOfRandomValuesAreTheTreesCopies) {
  std::mt19937 rng(48);
  for (int round = 0; round < 3000; ++round) {
    const json::Value v = random_value(rng, 0);
    const std::string compact = json::write(v);
    for (int level : {0, 1, 3}) {
      const std::string want = tree_copy(v, level);
      std::string got = "<";
      pretty_text::append_value(got, compact, level);
      ASSERT_EQ(got, "<" + want) << compact << " at " << level;
      // Counted, then written, in two stretches cut between two values.
      for (std::size_t cut = 1; cut < compact.size(); ++cut) {
        const char c = compact[cut - 1];
        if (c != ',') continue;
        // Counted with indents from depth 0, written at the real depth.
        pretty_text::Count n;
        const pretty_text::At mid = pretty_text::count(compact, 0, cut, pretty_text::At{false, 0}, n);
        pretty_text::Count rest;
        (void)pretty_text::count(compact, cut, compact.size(), mid, rest);
        std::string two(n.size_at(level) + rest.size_at(level), '#');
        const pretty_text::At at = pretty_text::write(two.data(), compact, 0, cut, pretty_text::At{false, level});
        EXPECT_EQ(at.level, mid.level + level);
        (void)pretty_text::write(two.data() + n.size_at(level), compact, cut, compact.size(), at);
        ASSERT_EQ(two, want) << compact << " cut at " << cut;
      }
    }
  }
}

}  // namespace
}  // namespace orvane
