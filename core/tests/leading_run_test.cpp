#include "base/leading_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

int sign(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

int by_runs(const std::string& a, const std::string& b) {
  const leading::Run ra = leading::run_of(a), rb = leading::run_of(b);
  return leading::compare(ra, std::string_view(a).substr(ra.length), rb, std::string_view(b).substr(rb.length));
}

// Each pair both ways against std::string's own order.
void expect_bytewise(const std::string& a, const std::string& b) {
  SCOPED_TRACE("\"" + a + "\" / \"" + b + "\"");
  EXPECT_EQ(by_runs(a, b), sign(a.compare(b)));
  EXPECT_EQ(by_runs(b, a), sign(b.compare(a)));
}

TEST(LeadingRun, MeasuresTheRunOfTheFirstByte) {
  struct Case {
    std::string text;
    std::size_t length;
    int first, after;
  };
  const std::vector<Case> cases = {
      {"", 0, -1, -1},
      {"z", 1, 'z', -1},
      {"zzz3", 3, 'z', '3'},
      {std::string(8, 'z'), 8, 'z', -1},
      {std::string(8, 'z') + "y", 8, 'z', 'y'},
      {std::string(1600, 'z') + "1", 1600, 'z', '1'},
      {"\xff\xff\x01", 2, 0xff, 0x01},
      {"aab", 2, 'a', 'b'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    const leading::Run r = leading::run_of(c.text);
    EXPECT_EQ(r.length, c.length);
    EXPECT_EQ(r.first, c.first);
    EXPECT_EQ(r.after, c.after);
  }
}

// Equal runs, runs of different lengths with the shorter one's next byte
// below and above the run's (a wrong sign there flips these), a run to the
// text's end, bytes past 'z' and past ASCII, empty texts, runs of other
// bytes, and runs ending on and next to eight-byte boundaries.
TEST(LeadingRun, OrdersAsBytes) {
  const std::string z7(7, 'z'), z8(8, 'z'), z9(9, 'z'), z1600(1600, 'z');
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"zz1", "zz1"},           {"zz1", "zz2"},       {"zz1", "zz1a"},         {"zz1", "zzz"},
      {"zz1", "zzz1"},          {"zz~", "zzz"},       {"zz{", "zzz1"},         {"zz", "zzz"},
      {"zz", "zz1"},            {"z", "z1"},          {"", ""},                {"", "z"},
      {"", "\x01"},             {"z\xc3\xa9", "zz"},  {"\xc3\xa9", "zzz"},     {"\xc3\xa9\xc3\xa9", "\xc3\xa9"},
      {"y", "zzzz"},            {"yyyz", "yyz"},      {"0zzz", "00"},          {"11", "1z"},
      {z7 + "1", z8},           {z8, z8 + "0"},       {z8 + "0", z9},          {z9 + "y", z8 + "{"},
      {z1600 + "1", z1600 + "2"}, {z1600 + "1", z1600}, {z1600 + "1", z1600 + "z"}, {z1600, z1600 + "\x80"},
      {z1600 + "1", std::string(1599, 'z') + "{"}, {"\xff\xff", "\xff"}, {"\xff", "\x7f"}, {"aaab", "aab"},
  };
  for (const auto& [a, b] : pairs) expect_bytewise(a, b);
}

// Every pair of texts of up to four bytes over an alphabet around 'z'.
TEST(LeadingRun, OrdersEveryShortTextAsBytes) {
  const std::string alphabet = {'\0', 'y', 'z', '{', '\x80', '\xff'};
  std::vector<std::string> texts = {""};
  for (std::size_t from = 0, len = 1; len <= 4; ++len) {
    const std::size_t to = texts.size();
    for (std::size_t i = from; i < to; ++i)
      for (char c : alphabet) texts.push_back(texts[i] + c);
    from = to;
  }
  for (const std::string& a : texts)
    for (const std::string& b : texts) ASSERT_EQ(by_runs(a, b), sign(a.compare(b))) << a << " / " << b;
}

}  // namespace
}  // namespace orvane
