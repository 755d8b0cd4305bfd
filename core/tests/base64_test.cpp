/*
 * Checks that encode writes padded base64 and that decode_strict returns the same bytes, while
 * malformed or non-canonical texts come back as an error with a message.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace orvane::base64 {
namespace {

TEST(Base64, EncodesWithPaddingAndReadsBack) {
  struct Case {
    std::string bytes, text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {std::string("\x00\xff\xfe", 3), "AP/+"}};
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.bytes), c.text);
    auto back = decode_strict(c.text);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.error().message;
    EXPECT_EQ(back.value(), c.bytes);
  }
}

TEST(Base64, RefusesWhatIsNotCanonicalPaddedBase64) {
  // Zh== is refused for its spare bits: h is 100001, and f needs just the leading 10, so Zg== is
  // the one spelling.
  for (std::string bad : {"Zg", "Zm8", "Zg=", "Z===", "====", "Zg==Zg==", "Zm 9v", "Zm9v\n", "Zm-v", "Zh==", "Zm9=",
                          "Zm_v"}) {
    auto r = decode_strict(bad);
    EXPECT_FALSE(r.ok()) << "accepted " << bad;
    if (!r.ok()) {
      EXPECT_FALSE(r.error().message.empty());
    }
  }
}

}  // namespace
}  // namespace orvane::base64
