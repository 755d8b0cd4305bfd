/*
 * Checks the codes derived from ids: a sixteen-character code taken from a SHA-256 digest, the
 * shortest prefixes that tell a set of ids apart, and the clean-up of typed codes. Fixed codes pin
 * the output for a few ids, while code_by_bytes recomputes it by long division for thousands more.
 * The prefix test judges each short code against the sorted full codes.
 */
#include "log/short_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "base/digest.h"

namespace orvane {
namespace {

TEST(ShortId, FullAndMinimalCodes) {
  EXPECT_EQ(short_id::full_code("abc"), "E8D2G2ECK3M47R2K");
  EXPECT_EQ(short_id::min_code("abc"), "E8D2");
  EXPECT_EQ(short_id::full_code("item-223"), "TTBX5N3ME6QMTKXZ");
  EXPECT_EQ(short_id::full_code("item-1023"), "TTBXPK82JG3DED76");
  EXPECT_EQ(short_id::full_code("").substr(0, 4), "78CQ");
  for (char c : short_id::full_code("anything")) EXPECT_NE(short_id::kAlphabet.find(c), std::string_view::npos);
}

// The code read digit by digit, one byte at a time, as its definition
// says: the 128-bit number of the digest's first half in base 31, lowest
// digit first.
std::string code_by_bytes(std::string_view id) {
  digest::Sha256 d = digest::sha256(id);
  std::array<std::uint8_t, 16> n{};
  // Half the digest is copied because the division below overwrites its number in place.
  std::copy(d.begin(), d.begin() + 16, n.begin());
  std::string out;
  for (int k = 0; k < 16; ++k) {
    unsigned rem = 0;
    for (auto& byte : n) {
      // rem is at most 30, so cur is at most 30 * 256 + 255 = 7935 and cur / 31 still fits a byte.
      // With bytes 1, 0 (256) the quotient bytes are 0, 8 and the digit is 8.
      unsigned cur = (rem << 8) | byte;
      byte = static_cast<std::uint8_t>(cur / 31);
      rem = cur % 31;
    }
    out.push_back(short_id::kAlphabet[rem]);
  }
  return out;
}

TEST(ShortId, FullCodeIsTheDigestInBase31) {
  std::vector<std::string> ids = {"", "a", std::string(200, 'z'), "01a2c7fe-42e6-8001-aabb-5c74a3ba3a0b"};
  for (int i = 0; i < 2000; ++i) ids.push_back("item-" + std::to_string(i * 7919));
  for (const std::string& id : ids) EXPECT_EQ(short_id::full_code(id), code_by_bytes(id)) << id;
}

TEST(ShortId, ShortestUniquePrefixFromSortedNeighbours) {
  auto codes = short_id::short_ids({"abc", "item-223", "item-1023"});
  EXPECT_EQ(codes.at("abc"), "E8D2");
  EXPECT_EQ(codes.at("item-223"), "TTBX5");
  EXPECT_EQ(codes.at("item-1023"), "TTBXP");
  EXPECT_EQ(short_id::short_ids({"item-223"}).at("item-223"), "TTBX");

  // Many ids: every code is the shortest prefix (at least 4) that no other
  // id's full code begins with.
  std::vector<std::string> ids;
  for (int i = 0; i < 3000; ++i) ids.push_back("item-" + std::to_string(i));
  auto many = short_id::short_ids(ids);
  std::vector<std::string> fulls;
  for (const auto& id : ids) fulls.push_back(short_id::full_code(id));
  std::vector<std::string> sorted = fulls;
  std::sort(sorted.begin(), sorted.end());
  // How many full codes begin with p.
  auto begin_with = [&](const std::string& p) {
    // A prefix sorts no later than the codes that begin with it, so they form one run starting
    // here.
    auto lo = std::lower_bound(sorted.begin(), sorted.end(), p);
    auto hi = lo;
    while (hi != sorted.end() && hi->compare(0, p.size(), p) == 0) ++hi;
    return hi - lo;
  };
  bool some_longer = false;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string& code = many.at(ids[i]);
    ASSERT_GE(code.size(), 4u);
    some_longer |= code.size() > 4;
    ASSERT_EQ(fulls[i].substr(0, code.size()), code);
    ASSERT_EQ(begin_with(code), 1) << ids[i];
    // One character fewer must be shared with another id. Codes of 4 are exempt, since they may
    // not shrink further.
    if (code.size() > 4) {
      ASSERT_GT(begin_with(code.substr(0, code.size() - 1)), 1) << ids[i];
    }
  }
  EXPECT_TRUE(some_longer);  // codes are never fixed at 4
}

TEST(ShortId, NormalizingWhatPeopleType) {
  struct Case {
    const char* typed;
    const char* code;
  } codes[] = {{"td-7k3f", "7K3F"}, {"7K3F", "7K3F"}, {"  7k3f\t", "7K3F"}, {"a-b-c", "C"},
               {"abc", "ABC"},      {"td-", ""},     {"\u00a0td-x\u2003", "X"}};
  // Only what follows the last dash survives, so "a-b-c" gives C and "td-" gives an empty code,
  // not a failure.
  for (const auto& c : codes) EXPECT_EQ(short_id::normalize(c.typed), c.code) << c.typed;

  EXPECT_EQ(short_id::normalize_prefix(" td "), "TD");
  EXPECT_EQ(short_id::normalize_prefix("ab12cd34"), "AB12CD34");
  // Eight characters pass above, nine do not; inner dashes and non-ASCII letters are refused too.
  for (const char* bad : {"", "   ", "abcdefghi", "t-d", "t\u00e9"})
    EXPECT_EQ(short_id::normalize_prefix(bad), std::nullopt) << bad;
}

TEST(ShortId, Sha256Hex) {
  EXPECT_EQ(sha256_hex("").substr(0, 8), "e3b0c442");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace orvane
