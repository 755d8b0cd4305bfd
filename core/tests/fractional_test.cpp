#include "log/fractional.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/ok.h"

namespace orvane {
namespace {

using fractional::key_between;
using Opt = std::optional<std::string_view>;

TEST(Fractional, WorkedRows) {
  struct Row {
    Opt lower, upper;
    const char* key;
  } rows[] = {
      {{}, {}, "1"},        {"1", {}, "2"},        {"y", {}, "z"},        {"z", {}, "z1"},
      {"z1", {}, "z11"},    {"z11", {}, "z12"},    {"z1z", {}, "z2"},     {"zz", {}, "zz1"},
      {"zz1", {}, "zz11"},  {"zz11", {}, "zz111"}, {"zz111", {}, "zz112"}, {"A5", {}, "B"},
      {{}, "V", "U"},       {{}, "2", "1"},        {{}, "1", "0z"},       {{}, "0z", "0yz"},
      {{}, "0yz", "0yy"},   {{}, "01", "00z"},     {{}, "001", "000z"},   {{}, "BC", "A"},
      {{}, "1V", "1"},
      {"1", "5", "3"},      {"1", "4", "3"},       {"1", "3", "2"},       {"1", "2", "11"},
      {"1z", "4", "3"},     {"A", "B", "A1"},      {"A", "BC", "B"},      {"V", "W", "V1"},
      {"V", "V1", "V0z"},   {"Zz", "a", "Zz1"},    {"A", "A5", "A4"},     {"U", "Uz", "Uy"},
      {"Ux", "Uz", "Uy"},   {"Uy", "Uz", "Uy1"},   {"A05", "A1", "A06"},  {"0001", "01", "001"},
      {"zzz", {}, "zzz1"},  {"V", "V0z", "V0yz"},  {"V", "V001", "V000z"}, {"1z5", "2", "1z51"},
  };
  for (const auto& r : rows) {
    auto k = key_between(r.lower, r.upper);
    ASSERT_TRUE(k.ok()) << (r.lower ? *r.lower : "-") << " " << (r.upper ? *r.upper : "-") << ": "
                        << k.error().message();
    EXPECT_EQ(k.value(), r.key) << (r.lower ? *r.lower : "-") << " " << (r.upper ? *r.upper : "-");
  }
}

TEST(Fractional, ErrorTexts) {
  struct Row {
    Opt lower, upper;
    const char* message;
  } rows[] = {
      {"1", "1", "order: \u201c1\u201d must precede \u201c1\u201d"},
      {"2", "1", "order: \u201c2\u201d must precede \u201c1\u201d"},
      {"", {}, "order: empty key"},
      {{}, "", "order: empty key"},
      {"10", {}, "order: key \u201c10\u201d ends with 0"},
      {"a b", {}, "order: invalid character \u201c \u201d"},
      {{}, "\xe9" "1", "order: invalid character \u201c\u00e9\u201d"},
      {"-0", {}, "order: key \u201c-0\u201d ends with 0"},
  };
  for (const auto& r : rows) {
    auto k = key_between(r.lower, r.upper);
    ASSERT_FALSE(k.ok());
    EXPECT_EQ(k.error().kind(), ErrorKind::Order);
    EXPECT_EQ(k.error().message(), r.message);
  }
  auto empty = fractional::midpoint("", std::string_view());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "order: empty bound");
  EXPECT_EQ(fractional::midpoint("5", "5").error().message(), "order: empty bound");
  EXPECT_EQ(fractional::idx('z').value(), 61);
  EXPECT_FALSE(fractional::idx('_').ok());
}

// key_between's key, valid and strictly between the bounds; a failure is
// told and gives an empty key.
std::string checked_between(Opt lower, Opt upper) {
  auto k = key_between(lower, upper);
  if (!k.ok()) {
    ADD_FAILURE() << k.error().message();
    return {};
  }
  std::string key = std::move(k).value();
  EXPECT_OK(fractional::validate(key)) << key;
  if (lower) {
    EXPECT_LT(*lower, key);
  }
  if (upper) {
    EXPECT_LT(key, *upper);
  }
  return key;
}

// Keys stored by older versions at the end of a long list: a run of
// thousands of "z", kept whole; the keys after it take up to eight digits
// past the run and then grow no more. A bad character after the run is told.
TEST(Fractional, PastLongRunsOfZ) {
  const std::string run(5000, 'z');
  struct Row {
    std::string lower;
    std::string key;
  } rows[] = {
      {run, run + "1"},
      {run + "5", run + "51"},
      {run + "51", run + "511"},
      {run + "5111111", run + "51111111"},
      {run + "51111111", run + "51111112"},
      {run + "y", run + "y1"},
      {run + "A7z", run + "A7z1"},
      {"x" + run, "y"},
  };
  for (const Row& r : rows) {
    auto k = key_between(r.lower, std::nullopt);
    ASSERT_TRUE(k.ok()) << k.error().message();
    // The runs are too long to print: the lengths and the last digits.
    EXPECT_TRUE(k.value() == r.key) << r.lower.size() << " gave " << k.value().size() << " ending "
                                    << k.value().substr(k.value().size() - 3);
  }
  // A bound whose first digit is one above: the lower's digit, then past
  // the rest of the lower.
  auto tail = key_between("y" + run + "3", "z");
  ASSERT_TRUE(tail.ok()) << tail.error().message();
  EXPECT_TRUE(tail.value() == "y" + run + "31") << tail.value().size();
  auto bad = fractional::midpoint(run + "_1", std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "order: invalid character \u201c_\u201d");
}

// Keys made one after another on an open side: appends at the end, inserts
// at the start, and inserts again and again next to one fixed neighbour
// (just after it, or just before it). Each key lies beyond the last and the
// longest stays within the bound: the count's logarithm, where one digit per
// run of "z" or "0" gave 1,640 characters after 100,000 appends and one
// more character per insert at the start.
TEST(Fractional, OpenSidesGrowWithTheLogarithm) {
  struct Row {
    const char* what;
    Opt lower, upper;  // the fixed side; the other side follows the keys made
    bool upward;
    std::size_t longest;
  } rows[] = {
      {"appends", {}, {}, true, 5},
      {"inserts at the start", {}, {}, false, 5},
      {"just after V", "V", "W", false, 6},
      {"just before W", "V", "W", true, 6},
  };
  const int count = 100000;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::optional<std::string> lower(r.lower), upper(r.upper);
    std::size_t longest = 0;
    for (int i = 0; i < count; ++i) {
      std::string k = checked_between(lower ? Opt(*lower) : Opt(), upper ? Opt(*upper) : Opt());
      ASSERT_FALSE(HasFailure());
      longest = std::max(longest, k.size());
      (r.upward ? lower : upper) = std::move(k);
    }
    EXPECT_LE(longest, r.longest);
  }
  // Past an old key of a 100,000-item list: eight digits past its run at most.
  std::string last = std::string(1600, 'z') + "5";
  for (int i = 0; i < count; ++i) {
    auto k = key_between(last, std::nullopt);
    ASSERT_OK(k);
    ASSERT_LT(last, k.value());
    last = std::move(k).value();
  }
  EXPECT_LE(last.size(), 1600u + 8);
}

// Keys that older versions stored, in their order: a list of 2,000 appends,
// 150 inserts at its start, 300 between random neighbours and 40 again and
// again next to one neighbour, every 16th kept, and two keys of the end of
// a 100,000-item list. A run of one digit is written d{n}.
std::vector<std::string> old_keys() {
  static const char* const packed[] = {
      "0{150}1", "0{149}1", "0{148}1", "0{136}1", "0{123}1", "0{109}1", "0{97}1", "0{85}1", "0{71}1", "0{58}2",
      "0{44}1", "0{30}1", "0{17}1", "0{4}1", "C", "P", "e1", "s1", "z71", "zM", "za", "zp", "zz4", "zzI", "zzW",
      "zzl", "zzy", "zzzE", "zzzS", "zzzg", "zzzv", "z{4}91", "z{4}N", "z{4}c", "z{4}f010{27}1", "z{4}f010{11}1",
      "z{4}i", "z{4}t2", "z{5}8", "z{5}N", "z{5}b1", "z{5}q", "z{6}3", "z{6}H", "z{6}V", "z{6}h", "z{6}x", "z{7}9",
      "z{7}O", "z{7}e", "z{7}u", "z{8}A", "z{8}O", "z{8}d", "z{8}q", "z{8}x8", "z{8}xO", "z{8}xe", "z{9}C",
      "z{9}O1", "z{9}b1", "z{9}m", "z{10}1", "z{10}F", "z{10}U", "z{10}k", "z{11}1", "z{11}H", "z{11}V", "z{11}k",
      "z{11}x", "z{12}B", "z{12}P", "z{12}e", "z{12}u", "z{13}B", "z{13}R", "z{13}f", "z{13}t", "z{14}A", "z{14}O",
      "z{14}c", "z{14}p", "z{15}4", "z{15}H", "z{15}V", "z{15}j", "z{15}v", "z{16}A", "z{16}O", "z{16}d", "z{16}s",
      "z{17}6", "z{17}I", "z{17}V", "z{17}j", "z{17}v", "z{18}A", "z{18}Q", "z{18}e", "z{18}r1", "z{19}7",
      "z{19}K", "z{19}Z", "z{19}n", "z{20}2", "z{20}F1", "z{20}T", "z{20}j", "z{20}w", "z{21}D", "z{21}T",
      "z{21}h", "z{21}u1", "z{22}9", "z{22}P", "z{22}d", "z{22}r", "z{23}7", "z{23}L1", "z{23}Y", "z{23}o",
      "z{24}4", "z{24}I", "z{24}V", "z{24}l", "z{25}1", "z{25}G", "z{25}U", "z{25}j", "z{25}x", "z{26}C1",
      "z{26}R", "z{26}d", "z{26}q", "z{27}41", "z{27}K", "z{27}X", "z{27}j", "z{27}w", "z{28}C", "z{28}R",
      "z{28}e", "z{28}r", "z{29}51", "z{29}I", "z{29}W", "z{29}l", "z{29}w", "z{30}A", "z{30}Q", "z{30}f",
      "z{30}t", "z{31}7", "z{31}J", "z{31}X", "z{31}n", "z{32}4", "z{32}K", "z{32}a", "z{32}k1", "z{32}l",
      "z{32}m", "z{1600}5", "z{1600}y",
  };
  std::vector<std::string> keys;
  for (std::string_view p : packed) {
    std::string k;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (i + 1 < p.size() && p[i + 1] == '{') {
        const std::size_t close = p.find('}', i);
        k.append(std::stoul(std::string(p.substr(i + 2, close - i - 2))), p[i]);
        i = close;
      } else {
        k.push_back(p[i]);
      }
    }
    keys.push_back(std::move(k));
  }
  return keys;
}

// New keys among old ones: each made between two neighbours, past the ends,
// or at random spots of the growing list lies strictly between its
// neighbours, so a list that devices of both versions wrote keeps one order.
TEST(Fractional, OldKeysKeepTheirOrder) {
  std::vector<std::string> keys = old_keys();
  ASSERT_GT(keys.size(), 100u);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ASSERT_OK(fractional::validate(keys[i])) << i;
    if (i > 0) {
      ASSERT_LT(keys[i - 1], keys[i]) << i;
    }
  }
  checked_between({}, keys.front());
  checked_between(keys.back(), {});
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) checked_between(keys[i], keys[i + 1]);
  std::mt19937 rng(45);
  for (int round = 0; round < 5000; ++round) {
    const std::size_t at = rng() % (keys.size() + 1);  // the new key's place
    Opt lower = at > 0 ? Opt(keys[at - 1]) : Opt();
    Opt upper = at < keys.size() ? Opt(keys[at]) : Opt();
    auto k = key_between(lower, upper);
    ASSERT_OK(k);
    keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(at), std::move(k).value());
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  for (const std::string& k : keys) ASSERT_OK(fractional::validate(k));
}

// Any two valid keys with lower below upper: the key lies strictly between,
// never ends in "0", and is at most one character longer than the longer bound.
TEST(Fractional, RandomPairsGiveKeysStrictlyBetween) {
  std::mt19937 rng(99);
  auto random_key = [&] {
    std::string k;
    int n = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < n; ++i) k.push_back(fractional::kDigits[rng() % 62]);
    if (k.back() == '0') k.back() = '1';
    return k;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string a = random_key(), b = random_key();
    if (a == b) continue;
    if (b < a) std::swap(a, b);
    Opt lo = a, hi = b;
    switch (i % 4) {
      case 1: lo.reset(); break;
      case 2: hi.reset(); break;
      default: break;
    }
    auto k = key_between(lo, hi);
    ASSERT_TRUE(k.ok()) << a << " " << b << ": " << k.error().message();
    const std::string& key = k.value();
    ASSERT_OK(fractional::validate(key)) << key;
    if (lo) {
      ASSERT_LT(std::string_view(*lo), key);
    }
    if (hi) {
      ASSERT_LT(key, std::string_view(*hi));
    }
    std::size_t longest = std::max(lo ? lo->size() : 0, hi ? hi->size() : 0);
    ASSERT_LE(key.size(), longest + 1) << a << " " << b;
  }
  // Inserting again and again at the front and at the end keeps working.
  std::string front = "1", back = "1";
  for (int i = 0; i < 200; ++i) {
    auto f = key_between(std::nullopt, front);
    auto b = key_between(back, std::nullopt);
    ASSERT_OK(f);
    ASSERT_OK(b);
    ASSERT_LT(f.value(), front);
    ASSERT_GT(b.value(), back);
    front = f.value();
    back = b.value();
  }
}

}  // namespace
}  // namespace orvane
