#include "log/fractional.h"

#include <gtest/gtest.h>

#include <random>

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
      {"z1", {}, "z2"},     {"zz", {}, "zz1"},     {"A5", {}, "B"},       {{}, "V", "U"},
      {{}, "2", "1"},       {{}, "1", "01"},       {{}, "01", "001"},     {{}, "001", "0001"},
      {"1", "5", "3"},      {"1", "4", "3"},       {"1", "3", "2"},       {"1", "2", "11"},
      {"1z", "4", "3"},     {"A", "B", "A1"},      {"A", "BC", "B"},      {"V", "W", "V1"},
      {"V", "V1", "V01"},   {"Zz", "a", "Zz1"},    {"A", "A5", "A4"},     {"U", "Uz", "Uy"},
      {"Ux", "Uz", "Uy"},   {"Uy", "Uz", "Uy1"},   {"A05", "A1", "A06"},  {"0001", "01", "001"},
      {"zzz", {}, "zzz1"},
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

// The keys at the end of a long list: a run of thousands of "z", kept
// whole, then the next digit up; a bad character after the run is told.
TEST(Fractional, PastLongRunsOfZ) {
  const std::string run(5000, 'z');
  struct Row {
    std::string lower;
    std::string key;
  } rows[] = {
      {run, run + "1"},
      {run + "5", run + "6"},
      {run + "y", run + "z"},
      {run + "A7z", run + "B"},
      {"x" + run, "y"},
  };
  for (const Row& r : rows) {
    auto k = key_between(r.lower, std::nullopt);
    ASSERT_TRUE(k.ok()) << k.error().message();
    EXPECT_EQ(k.value(), r.key) << r.lower.size();
  }
  // A bound whose first digit is one above: the lower's digit, then past
  // the rest of the lower.
  auto tail = key_between("y" + run + "3", "z");
  ASSERT_TRUE(tail.ok()) << tail.error().message();
  EXPECT_EQ(tail.value(), "y" + run + "4");
  auto bad = fractional::midpoint(run + "_1", std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "order: invalid character \u201c_\u201d");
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
