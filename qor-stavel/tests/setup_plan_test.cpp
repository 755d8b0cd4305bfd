// The set-up's templates and checks: what the probe test on real files does
// not reach.
#include <gtest/gtest.h>

#include <string>

#include "config/record_reader.h"
#include "setup/setup_plan.h"

namespace qor_stavel {
namespace {

TEST(SetupPlan, ExampleEditsAndSlugs) {
  std::string text = "a@v1\nb@v1\n";
  // The edit works on the string in place and reaches each occurrence, so both lines of the
  // two-line text change.
  ASSERT_TRUE(replace_in_example(text, "@v1\n", "@v2.3.0\n").ok());
  EXPECT_EQ(text, "a@v2.3.0\nb@v2.3.0\n");
  // A pattern that is not found is an error that names the text sought.
  auto missing = replace_in_example(text, "acme-v", "shop-v");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "the example lacks acme-v");
  // Every example ends with its line feed: the pin edit needs it.
  for (const auto& ex : workflow_examples()) EXPECT_TRUE(ex.text.ends_with("@v1\n") || ex.text.ends_with("\n")) << ex.file;
  // The index pins the order of the list: an example inserted before the fifth one breaks this
  // line.
  EXPECT_TRUE(workflow_examples()[4].text.ends_with(".yml@v1\n"));

  EXPECT_TRUE(is_github_app_slug("shop-bot-2"));
  EXPECT_TRUE(is_github_app_slug(""));
  EXPECT_FALSE(is_github_app_slug("shop_bot"));
  EXPECT_EQ(parse_repository_slug("  acme/shop "), (std::pair<std::string, std::string>{"acme", "shop"}));
  // In turn: empty repository, inner blank, no slash, a dot name on either side, and a third
  // segment.
  for (const char* bad : {"acme/", "ac me/shop", "acme", "./shop", "acme/..", "acme/shop/x"})
    EXPECT_FALSE(parse_repository_slug(bad)) << bad;
  EXPECT_EQ(default_method_repository().find('/') != std::string::npos, true);
  EXPECT_EQ(setup_agents_guide("# Working on shop").substr(0, 18), "# Working on shop\n");
}

TEST(SetupPlan, ConfigFileReadsBack) {
  SetupAnswers a;
  a.product = "shop";
  a.tracker = TrackerKind::Linear;
  a.review_angles = {{"security", {"src/**", "a\"b", "it's \"odd\""}}, {"ux", {}}};
  auto text = setup_config_file(a);
  EXPECT_NE(text.find("kind = \"linear\"\n\n[review]\n"), std::string::npos);
  // The three patterns take three quoting forms: double quotes for plain text, single quotes when
  // the text holds a double quote, and escaped double quotes when it holds both kinds.
  EXPECT_NE(text.find("paths = [\"src/**\", 'a\"b', \"it's \\\"odd\\\"\"]\n"), std::string::npos) << text;
  auto raw = read_raw_config_text(text);
  ASSERT_TRUE(raw.ok()) << raw.error().display();
  const auto& angles = *raw.value().review->angles;
  EXPECT_EQ(*angles[0].paths, (std::vector<std::string>{"src/**", "a\"b", "it's \"odd\""}));
  // An angle given with an empty path list reads back with no list at all, not with an empty one.
  EXPECT_FALSE(angles[1].paths);
  // The answers set no tag: it is derived from the product name.
  EXPECT_EQ(raw.value().release->candidate_tag, "shop-v{version}-rc.{rc}");
}

}  // namespace
}  // namespace qor_stavel
