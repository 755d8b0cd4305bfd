/*
 * Checks the text helpers on literal inputs: splitting into words and lines, key=value words, id
 * tokens, Unicode white space, UTF-8 validity and lower-casing, then picking members out of JSON
 * and the rule for journal file names. The cases sit mostly at the edges, such as empty parts,
 * malformed bytes and values of the wrong type. The tests share no state and can run in any order.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Words = std::vector<std::string_view>;

TEST(TextHelpers, WordsAndLines) {
  EXPECT_EQ(text_words("  a\u00A0b  "), (Words{"a", "b"}));
  EXPECT_EQ(text_words("x\u3000y\u2028z\tw"), (Words{"x", "y", "z", "w"}));
  EXPECT_TRUE(text_words(" \u2003\n").empty());
  EXPECT_EQ(text_lines("x"), (Words{"x"}));
  // A newline ends a line rather than starting another, so "x\n" is one line and a lone "\n" is
  // one empty line. A carriage return is dropped just before a newline and kept elsewhere.
  EXPECT_EQ(text_lines("x\n"), (Words{"x"}));
  EXPECT_EQ(text_lines("\n"), (Words{""}));
  EXPECT_EQ(text_lines("a\r\nb\n"), (Words{"a", "b"}));
  EXPECT_EQ(text_lines("a\n\nb"), (Words{"a", "", "b"}));
  EXPECT_EQ(text_lines("a\rb"), (Words{"a\rb"}));
  EXPECT_TRUE(text_lines("").empty());
}

TEST(TextHelpers, KeyValueAndListWords) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // A word splits at its first equals sign, so "x==y" keeps "=y" as its value. "beta" has no sign
  // and is left out, while "=z" stays with an empty key.
  EXPECT_EQ(parse_key_value_words("version=1.2 beta ticket=TD-7K3F x==y =z"),
            (Pairs{{"version", "1.2"}, {"ticket", "TD-7K3F"}, {"x", "=y"}, {"", "z"}}));
  EXPECT_EQ(parse_key_value_words("a=1 a=2"), (Pairs{{"a", "1"}, {"a", "2"}}));
  EXPECT_EQ(lowercase_list_words("Build, Test ,,lint"), (std::vector<std::string>{"build", "test", "lint"}));
  // Just the ASCII letters change; the accented ones keep their bytes.
  EXPECT_EQ(ascii_lower("ÉtÉ ABC"), "Ét\xc3\x89 abc");
  EXPECT_EQ(ascii_upper("été abc"), "\xc3\xa9T\xc3\xa9 ABC");
}

TEST(TextHelpers, IdTokens) {
  using Tokens = std::vector<std::string>;
  // A token has one inner hyphen, with at most eight characters before it and at least three
  // after. Hyphens at the outside are cut off, but a second inner one rejects the whole word, as
  // does a part before the hyphen made of digits.
  struct Case {
    const char* text;
    Tokens tokens;
  } cases[] = {
      {"fixes TD-7K3F.", {"TD-7K3F"}},
      {"--TD-7K3F--", {"TD-7K3F"}},
      {"(TD-7K3F)", {"TD-7K3F"}},
      {"a-bcd", {"a-bcd"}},
      {"é-ABCD", {}},
      {"TD-7K", {}},
      {"123-4567", {}},
      {"TD-7K3F-3F", {}},
      {"ABCDEFGHI-123", {}},
      {"ABCDEFGH-123 and td-abc, TD-abc", {"ABCDEFGH-123", "td-abc", "TD-abc"}},
  };
  for (const auto& c : cases) EXPECT_EQ(id_tokens(c.text), c.tokens) << c.text;
}

TEST(TextHelpers, UnicodeRules) {
  EXPECT_EQ(trim_white_space("\u00A0 x y\u3000\n"), "x y");
  EXPECT_TRUE(is_blank(" \u2029 "));
  // Counts code points, not bytes: the emoji takes four bytes and counts once.
  EXPECT_EQ(scalar_count("é😀a"), 3u);
  EXPECT_TRUE(valid_utf8("é😀\uFFFD"));
  EXPECT_FALSE(valid_utf8("\xc3"));
  EXPECT_FALSE(valid_utf8("\xed\xa0\x80"));  // an encoded surrogate
}

// Capitals of each script in lower case, in texts of one, two, three and
// four UTF-8 bytes; scripts without case and the small letters stay.
TEST(TextHelpers, LowerCaseOfEveryScript) {
  struct Case {
    const char* script;
    std::string in, lower;
  } cases[] = {
      {"Latin", "ÀÉÎÕÜ ŁŒŸ ƁƆƏ ǄǅǱ Ȼ ẞ", "àéîõü łœÿ ɓɔə ǆǆǳ ȼ ß"},
      {"Latin, dotted I", "İSTANBUL", "istanbul"},
      {"Latin Extended Additional and full width", "ḀẠỸ ＡＺ", "ḁạỹ ａｚ"},
      {"Greek", "ΆΣΟΦΙΑ ΏΫ ϘϢ ἈᾈῸ", "άσοφια ώϋ ϙϣ ἀᾀὸ"},
      {"Cyrillic", "ЁЖЯ ѠҊӀԮ", "ёжя ѡҋӏԯ"},
      {"Armenian", "ԱՖ", "աֆ"},
      {"Georgian", "ႠჅ ᲐᲿ", "ⴀⴥ აჿ"},
      {"Cherokee", "ᎠᏵ", "ꭰᏽ"},
      {"Glagolitic and Coptic", "ⰀⰯ ⲀⳢ", "ⰰⱟ ⲁⳣ"},
      {"Latin Extended-C and D", "ⱠⱯ ꜢꞫ", "ⱡɐ ꜣɜ"},
      {"letter-like symbols", "Ω K Å Ⅻ Ⓩ", "ω k å ⅻ ⓩ"},
      {"Deseret and Osage", "\U00010400\U00010427 \U000104B0", "\U00010428\U0001044F \U000104D8"},
      {"Vithkuqi and Old Hungarian", "\U00010570 \U00010C80", "\U00010597 \U00010CC0"},
      {"Warang Citi and Medefaidrin", "\U000118A0 \U00016E40", "\U000118C0 \U00016E60"},
      {"Adlam", "\U0001E900\U0001E921", "\U0001E922\U0001E943"},
      {"without case", "日本語 עברית العربية 한국어 ๑๒ 😀", "日本語 עברית العربية 한국어 ๑๒ 😀"},
      {"small letters already", "ßſﬁ ǈ ǲ", "ßſﬁ ǉ ǳ"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lower_text(c.in), c.lower) << c.script;
    // Blanks around the text and the full stop after it must go, leaving the same lower-case
    // result.
    EXPECT_EQ(normalized_words("  " + c.in + ". "), c.lower) << c.script;
  }
  // Malformed bytes pass as they are, beside a capital that changes.
  EXPECT_EQ(lower_text("\xc3Ä\xff"), "\xc3ä\xff");
}

TEST(JsonHelpers, PickMembers) {
  auto list = json::parse(R"(["a",1,"b",null,{"c":1}])").value();
  EXPECT_EQ(json_texts(list.get_ref<const json::Array&>()), (std::vector<std::string>{"a", "b"}));
  auto obj = json::parse(R"({"a":" x ","b":" \u00a0","c":5,"d":""})").value();
  // "b" holds nothing but a no-break space and counts as blank. The kept value is not trimmed.
  EXPECT_EQ(non_blank_text_members(obj), (std::vector<std::pair<std::string, std::string>>{{"a", " x "}}));
  auto flags = json::parse(R"([{"properties":[1,{"k":2}]},{"properties":3},5,{"properties":["x"]}])").value();
  auto props = flag_filter_properties(flags.get_ref<const json::Array&>());
  // Two elements come from the first flag and one from the last. A properties value that is not an
  // array, or a flag that is not an object, adds nothing.
  ASSERT_EQ(props.size(), 3u);
  EXPECT_EQ(json::write(props[1]), R"({"k":2})");
  auto ph = json::parse(R"([{"posthog":"f1"},{"posthog":1},{"x":"y"},{"posthog":"f2"}])").value();
  EXPECT_EQ(posthog_texts(ph.get<json::Array>()), (std::vector<std::string>{"f1", "f2"}));
  EXPECT_TRUE(posthog_texts(std::nullopt).empty());
}

TEST(JournalFiles, NameRule) {
  EXPECT_EQ(is_journal_file("/d/facts/dev-a.jsonl"), "/d/facts/dev-a.jsonl");
  EXPECT_FALSE(is_journal_file("/d/facts/dev-a.JSONL"));
  // The ending alone is not a name: something must stand before ".jsonl".
  EXPECT_FALSE(is_journal_file("/d/facts/.jsonl"));
  EXPECT_FALSE(is_journal_file("/d/facts/.dev-a.jsonl.tmp"));
  EXPECT_FALSE(is_journal_file("/d/facts/journal.lock"));
  // A name that is not valid UTF-8 is refused even with the right ending.
  EXPECT_FALSE(is_journal_file("/d/facts/\xff.jsonl"));
  EXPECT_TRUE(is_journal_file("a.b.jsonl"));
}

}  // namespace
}  // namespace orvane
