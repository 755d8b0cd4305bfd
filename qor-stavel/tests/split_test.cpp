/*
 * Pins how two splitters treat empty segments: title_words skips them, while leading_segments
 * stops at the first one.
 */
#include <gtest/gtest.h>

#include "text/split.h"

namespace qor_stavel {
namespace {

using Words = std::vector<std::string>;

TEST(Split, TitleWords) {
  EXPECT_EQ(title_words("ux-copy", '-'), (Words{"Ux", "Copy"}));
  EXPECT_EQ(title_words("security", '-'), (Words{"Security"}));
  EXPECT_EQ(title_words("-a--b-", '-'), (Words{"A", "B"}));
  // Only the first letter is raised; the rest keeps its case.
  EXPECT_EQ(title_words("uX", '-'), (Words{"UX"}));
  // A leading digit or non-ASCII letter stays as it is.
  EXPECT_EQ(title_words("2fa-élan", '-'), (Words{"2fa", "élan"}));
  EXPECT_EQ(title_words("", '-'), Words{});
  EXPECT_EQ(title_words("---", '-'), Words{});
}

TEST(Split, LeadingSegments) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded zero bytes, which a plain literal would end at.
  EXPECT_EQ(leading_segments("alpha\0beta\0\0gamma"s, '\0'), (Words{"alpha", "beta"}));
  EXPECT_EQ(leading_segments("alpha\0beta\0"s, '\0'), (Words{"alpha", "beta"}));
  EXPECT_EQ(leading_segments("alpha", '\0'), (Words{"alpha"}));
  EXPECT_EQ(leading_segments("", '\0'), Words{});
  EXPECT_EQ(leading_segments("\0alpha"s, '\0'), Words{});
}

}  // namespace
}  // namespace qor_stavel
