// Texts that are not configurations at all: one failure in the layout, never
// a crash, never a partial record.
#include <gtest/gtest.h>

#include <string>

#include "config/record_reader.h"

namespace qor_stavel {
namespace {

// A text that reads without error is recorded as a failure and gives an empty error, because
// r.error() may be asked for only when the read failed. The calling test then goes on with its own
// checks.
RecordReadError failure(const std::string& text) {
  auto r = read_raw_config_text(text);
  EXPECT_FALSE(r.ok());
  return r.ok() ? RecordReadError{} : r.error();
}

// Runs one table of broken texts through the reader and checks the message, the line reported and
// the form of the shown error.
TEST(ConfigBadInput, EachFailsOnceInTheLayout) {
  struct Case {
    std::string name, text, message;
    // The 1-based line the error must name. The column is not compared.
    unsigned line;
  };
  // Texts holding a NUL are built with an explicit length, because a plain literal would end at
  // that byte. The length must follow the text when it changes: "schema = 1\n\0\n" is 10 + 1 + 1 +
  // 1 = 13 bytes.
  const Case cases[] = {
      {"not UTF-8", "a = 1\nname = \"\xff\"\n", "Encountered invalid utf-8 sequence", 2},
      {"bare CR", "schema = 1\rproduct = 2\n", "Error while parsing key-value pair: expected '\\n' after '\\r', saw 'p'", 1},
      {"NUL in a string", std::string("[product]\nname = \"a\0b\"\n", 22),
       "Error while parsing string: unescaped control characters other than TAB (U+0009) are explicitly prohibited", 2},
      {"NUL between keys", std::string("schema = 1\n\0\n", 13), "", 2},
      {"deep arrays", "schema = " + std::string(5000, '[') + std::string(5000, ']'),
       "tables and arrays nest deeper than 128 levels", 1},
      {"deep dotted keys", "a" + [] { std::string s; for (int i = 0; i < 200000; ++i) s += ".a"; return s; }() + " = 1",
       "tables and arrays nest deeper than 128 levels", 1},
      {"deep headers", "[a" + [] { std::string s; for (int i = 0; i < 5000; ++i) s += ".a"; return s; }() + "]",
       "tables and arrays nest deeper than 128 levels", 1},
      {"hex float", "[release]\nmax_rc_passes = 0x1.8p1\n", "hexadecimal floating-point values are not TOML", 2},
      {"plus in a bare key", "[release]\nrc+1 = 1\n", "bare keys hold only ASCII letters, digits, '_' and '-', saw '+'", 2},
      {"non-ASCII bare key", "[product]\nnamé = \"x\"\n", "only ASCII stands outside strings and comments, saw 'é'", 2},
      {"non-ASCII after a value", "schema = 1é\n", "only ASCII stands outside strings and comments, saw 'é'", 1},
      {"line-ending backslash", "[product]\nname = \"\"\"x\\\n  é\"\"\"\n",
       "a line-ending backslash is not read before a character outside ASCII; escape it, saw 'é'", 3},
      {"string glued to a value", "a = 0_Z\"\"\"ż\"\"\"\n", "expected white space or a separator before the string, saw '\"'",
       1},
      {"string after a NUL", std::string("r1=80\0'\0\xc8\x9a'\n", 12),
       "expected white space or a separator before the string, saw '\''", 1},
      {"string inside a bare value", "schema = -e='\xcf\xac'\n", "expected white space or a separator before the string, saw '\''", 1},
      // toml++ blames the number; its placeholder does not end the failure.
      {"control after a number", "m = 1\x03[pr" + std::string(130, 'P') + "]\n0evie\n",
       "Error while parsing value: numeric value too long to identify type - cannot exceed 126 characters", 1},
      {"backslash before a letter", "[product]\nname = \"\"\"b\\ﹿ\"\"\"\n", "unknown escape sequence, saw 'ﹿ'", 2},
      {"line-ending backslash, then Unicode white space", "[product]\nname = \"\"\"x\\\n\xef\xbb\xbf\xc6\xa3\"\"\"\n",
       "a line-ending backslash is not read before a character outside ASCII; escape it, saw '\xc6\xa3'", 3},
      {"backslash ending the text", "[product]\nname = \"\"\"x\\", "", 2},
      {"unclosed string", "[product]\nname = \"x\n", "", 2},
  };
  for (const auto& c : cases) {
    const auto e = failure(c.text);
    // An empty message in the table leaves the wording open, and the place is still checked.
    if (!c.message.empty()) {
      EXPECT_EQ(e.message, c.message) << c.name;
    }
    // Without a place there is no line to compare, so the whole test stops here.
    ASSERT_TRUE(e.place) << c.name;
    const std::string shown = e.display();
    EXPECT_EQ(shown.rfind("TOML parse error at line " + std::to_string(c.line) + ", column ", 0), 0u)
        << c.name << ": " << shown;
    // Five lines, none with a control character or a stray byte.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 5) << c.name << ": " << shown;
    // The bytes are taken as unsigned, since a signed char would make the bytes of 'é' negative
    // and fail the comparison.
    for (unsigned char ch : shown) EXPECT_TRUE(ch == '\n' || ch >= 0x20) << c.name;
    EXPECT_TRUE(orvane::json::valid(orvane::json::write(shown))) << c.name;
  }
}

// The quoted key gets past the syntax and fails later, as an unknown field, where the same key
// unquoted is refused for its character.
TEST(ConfigBadInput, StringsAndQuotedKeysStillTakeAnyCharacter) {
  auto r = read_raw_config_text("[product]\n\"namé\" = \"x\"\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "unknown field `namé`, expected `name` or `repository`");
  auto ok = read_raw_config_text("[product] # é\nname = \"\"\"é\\\n  字\"\"\"\nrepository = '''é'''\n");
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  // The backslash, the line end and the two spaces of indentation vanish, so é and 字 meet.
  EXPECT_EQ(ok.value().product->name, "é字");
}

// The limit is inclusive. Two bytes of "# " and the line end add 3 to the filler, so the first
// text is 3 bytes over the limit and the last one, with 3 fewer, fills it exactly. The size error
// has no place, so its display is the message alone.
TEST(ConfigBadInput, TooLargeATextHasItsOwnMessage) {
  std::string text = "# " + std::string(kMaxConfigBytes, 'x') + "\n";
  const auto e = failure(text);
  EXPECT_EQ(e.display(), "the text is larger than 1048576 bytes, the most a configuration may hold\n");
  EXPECT_TRUE(read_raw_config_text("# " + std::string(kMaxConfigBytes - 3, 'x') + "\n").ok());
}

TEST(ConfigBadInput, ManyLongLiteralsAreWordedInKeyOrder) {
  // toml++ stops at the first; each is kept by place, so the one under the
  // smallest key is the one reported.
  auto e = failure("[release]\nstagnation_hours = 99999999999999999999\nmax_rc_passes = 1e999\n");
  EXPECT_EQ(e.message, "floating-point number overflowed");
  // stagnation_hours stands first in the text, but max_rc_passes sorts before it.
  EXPECT_EQ(e.key_path, (std::vector<std::string>{"release", "max_rc_passes"}));
  // The long hexadecimal literal is valid here, so the type error of candidate_tag is what
  // remains, with its 200 decimals shown rounded.
  e = failure("[release]\nmax_rc_passes = 0x" + std::string(130, '0') + "5\ncandidate_tag = 1." + std::string(200, '5'));
  EXPECT_EQ(e.message, "invalid type: floating point `1.5555555555555556`, expected a string");
  // Leading zeros make the literal longer than 126 characters while its value is just 5.
  EXPECT_EQ(read_raw_config_text("[release]\nmax_rc_passes = 0x" + std::string(130, '0') + "5\n")
                .value()
                .release->max_rc_passes,
            5);
  // A literal toml++ refuses that is no TOML number stays its syntax error.
  EXPECT_NE(failure("schema = 99999999999999999999x\n").message.find("Error while parsing"), std::string::npos);
}

}  // namespace
}  // namespace qor_stavel
