/*
 * Pins the exact text and error wording of the JSON reader and writer by comparing whole strings,
 * so a change in key order, float form or an error's column fails here. Most tests walk a table of
 * inputs and put the current text in the failure message. The two directions are checked together:
 * written floats are parsed again, and parsed texts are written back. The later tests hold the
 * validity check to the parser's verdicts, then cover the depth limit and the document form that
 * records positions.
 */
#include "base/json.h"
#include "support/ok.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane::json {
namespace {

std::string round(std::string_view text) {
  auto v = parse(text);
  return v.ok() ? write(v.value()) : "ERR " + v.error().message;
}

// The table brackets both switches between plain digits and an exponent: 1e15 is still written out
// while 1e16 is not, and 0.00001 is written out while 1e-6 is not.
TEST(JsonWrite, FloatsTakeTheirShortestRoundTripForm) {
  struct Case {
    double d;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},          {0.5, "0.5"},       {1e15, "1000000000000000.0"},
      {1e16, "1e16"},        {1e20, "1e20"},     {1e21, "1e21"},
      {1.5e300, "1.5e300"},  {1e-5, "0.00001"},  {1e-6, "1e-6"},
      {1e-7, "1e-7"},        {-2.5, "-2.5"},     {123.456, "123.456"},
      {0.1, "0.1"},          {-0.0, "-0.0"},     {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},    {12345678.9, "12345678.9"},
      {1234567890123456.0, "1234567890123456.0"}, {12345678901234567.0, "1.2345678901234568e16"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float_text(c.d), c.text) << c.text;
    // Every written float reads back to the same double.
    auto back = parse(c.text);
    // Must be an ASSERT, as the next lines unwrap the result. It also ends the test at the first
    // text that does not parse, so later cases do not run.
    ASSERT_OK(back) << c.text;
    // This is why whole floats carry ".0": 1.0 written as "1" would read back as an integer.
    EXPECT_EQ(kind_of(back.value()), Kind::Float);
    // -0.0 compares equal to 0.0 here, so its sign is checked by the text comparison above.
    EXPECT_EQ(back.value().get<double>(), c.d) << c.text;
  }
  EXPECT_EQ(write(number(std::nan(""))), "null");
  EXPECT_EQ(write(number(std::numeric_limits<double>::infinity())), "null");
  // Built without number(), so the writer itself has to turn a non-finite double into null, JSON
  // having no form for it.
  EXPECT_EQ(write(Value(std::numeric_limits<double>::infinity())), "null");
}

TEST(JsonWrite, StringsEscapeOnlyWhatTheyMust) {
  EXPECT_EQ(write(Value("a\"b\\c")), R"("a\"b\\c")");
  EXPECT_EQ(write(Value("\b\f\n\r\t")), R"("\b\f\n\r\t")");
  // The length is passed because the text ends in a NUL byte, which a plain C string would drop.
  EXPECT_EQ(write(Value(std::string("\x01\x1f\x00", 3))), R"("\u0001\u001f\u0000")");
  EXPECT_EQ(write(Value("é/ü€😀")), "\"é/ü€😀\"");
}

TEST(JsonWrite, ObjectsComeOutInByteOrder) {
  Value o = Value::object();
  o["type"] = 1;
  o["id"] = 2;
  o["archived"] = 3;
  o["archive_loaded"] = 4;
  o["ab"] = 5;
  o["a_b"] = 6;
  o["Z"] = 7;
  o["é"] = 8;
  // Order follows byte values, not the alphabet: 'Z' (0x5A) precedes '_' (0x5F), which precedes
  // the lower-case letters. Hence "a_b" before "ab" and "archive_loaded" before "archived"; "é"
  // starts with 0xC3 and comes last.
  EXPECT_EQ(write(o), R"({"Z":7,"a_b":6,"ab":5,"archive_loaded":4,"archived":3,"id":2,"type":1,"é":8})");
  o["id"] = "again";  // the last write wins
  EXPECT_NE(write(o).find(R"("id":"again")"), std::string::npos);
  EXPECT_EQ(write(Value::array()), "[]");
  EXPECT_EQ(write(Value::object()), "{}");
}

TEST(JsonWrite, PrettyIndentsTwoSpaces) {
  auto v = parse(R"({"b":[1,{}],"a":{"x":null},"c":[]})").value();
  // Empty containers stay closed up as {} and [] even in the indented form.
  EXPECT_EQ(write_pretty(v), "{\n  \"a\": {\n    \"x\": null\n  },\n  \"b\": [\n    1,\n    {}\n  ],\n  \"c\": []\n}");
}

TEST(JsonValue, AsI64TakesOnlyIntegersOfTheSignedRange) {
  const struct {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"5", 5},
      {"-5", -5},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},  // unsigned, past the range
      {"1.0", std::nullopt},
      {"\"5\"", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(as_i64(parse(c.text).value()), c.want);
  }
}

TEST(JsonValue, NumbersOfDifferentRepresentationDiffer) {
  EXPECT_FALSE(equal(Value(1), Value(1.0)));
  // Signedness alone does not make integers differ; only integer against float does, at the top
  // level and nested inside containers.
  EXPECT_TRUE(equal(Value(1), Value(1u)));
  EXPECT_TRUE(equal(parse("1").value(), Value(1)));
  EXPECT_FALSE(equal(parse("1").value(), parse("1.0").value()));
  EXPECT_FALSE(equal(parse(R"({"a":[1]})").value(), parse(R"({"a":[1.0]})").value()));
  EXPECT_TRUE(equal(parse(R"({"a":1,"b":[true,null]})").value(), parse(R"({"b":[true,null],"a":1})").value()));
  EXPECT_FALSE(equal(Value("1"), Value(1)));
  EXPECT_FALSE(equal(Value::array(), Value::object()));
  EXPECT_EQ(write(parse("1").value()), "1");
  EXPECT_EQ(write(parse("1.0").value()), "1.0");
}

TEST(JsonParse, NumberKinds) {
  EXPECT_EQ(kind_of(parse("18446744073709551615").value()), Kind::Unsigned);
  EXPECT_EQ(kind_of(parse("-9223372036854775808").value()), Kind::Signed);
  EXPECT_EQ(round("-9223372036854775808"), "-9223372036854775808");
  // Too large for 64 bits: a float.
  EXPECT_EQ(kind_of(parse("18446744073709551616").value()), Kind::Float);
  // One below the smallest signed 64-bit value, so it falls to a float just as one past the
  // unsigned maximum does.
  EXPECT_EQ(kind_of(parse("-9223372036854775809").value()), Kind::Float);
  // An integer zero has no sign to keep, so "-0" becomes a float.
  EXPECT_EQ(round("-0"), "-0.0");
  EXPECT_EQ(round("1E2"), "100.0");
  // Too small a number rounds to zero without an error, whereas 1e400 is refused as out of range
  // in the error table.
  EXPECT_EQ(round("1e-400"), "0.0");
}

TEST(JsonParse, KeepsTheLaterOfTwoKeys) { EXPECT_EQ(round(R"({"b":1,"a":2,"b":3})"), R"({"a":2,"b":3})"); }

TEST(JsonParse, ErrorsNameTheFaultAndWhere) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      // Where the text stops decides which end-of-input error it is.
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[[", "EOF while parsing a list at line 1 column 2"},
      {"[ \n ", "EOF while parsing a list at line 2 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[{", "EOF while parsing an object at line 1 column 2"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1, ", "EOF while parsing a value at line 1 column 8"},
      {"{\"a\":[1,{}", "EOF while parsing a list at line 1 column 10"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"ab", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\", "EOF while parsing a string at line 1 column 3"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\xc3", "EOF while parsing a string at line 1 column 2"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"[\n1,\n  x]", "expected value at line 3 column 3"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(v.error().message, c.error) << c.text;
  }
  // The two escapes form one surrogate pair: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, a single
  // code point.
  EXPECT_EQ(round(R"("\ud83d\ude00 \u00e9")"), "\"😀 é\"");
}

// valid() reads the plain shapes on a shortcut: it must still take
// exactly the texts the parser takes.
TEST(JsonParse, ValidTakesWhatTheParserTakes) {
  const struct {
    // Owned strings, since the case of 400 nines is built at run time.
    std::string text;
    bool valid;
  } cases[] = {
      {R"({"start":1700000000000,"end":1700003600000})", true},
      {"{}", true},
      {"[]", true},
      {R"([1,"a",true,false,null,-7,0])", true},
      {R"({"a":-0})", true},
      {R"({"a":1,"a":2})", true},
      {R"({"a":9999999999999999999})", true},
      {R"({"a":99999999999999999999})", true},  // 20 digits: read as a double
      {R"({"a":-9223372036854775809})", true},
      {R"({"a":1.5,"b":2e3})", true},
      {R"({"a" : 1})", true},
      {R"({"a":{"b":[1]}})", true},
      {"{\"a\":\"\\u00e9\x7f\"}", true},
      {"{\"a\":\"\xc3\xa9\"}", true},
      {"12", true},
      {R"("plain")", true},
      {R"({"a":01})", false},
      {R"({"a":1,})", false},
      {"[1,]", false},
      {"[,1]", false},
      {"[1 2]", false},
      {"[1,2]]", false},
      {R"({"a"1})", false},
      {R"({"a":-})", false},
      {R"({"a":1e400})", false},
      {"[" + std::string(400, '9') + "]", false},  // out of a double's range
      {R"({"a":1.})", false},
      {"{\"a\":\"\xff\"}", false},
      {"{\"a\":\"b\x01\"}", false},
      {R"({"a":"b)", false},
      {R"({"a":1}x)", false},
      {"tru", false},
      {"-", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid(c.text), c.valid) << c.text;
    // The same expectation is put to both functions, so a shortcut in valid() that drifts from the
    // parser fails on one of the two lines.
    EXPECT_EQ(parse(c.text).ok(), c.valid) << c.text;
  }
}

TEST(JsonParse, NestingIsLimitedTo128Levels) {
  auto nested = [](int n, char open, char close) {
    return std::string(static_cast<std::size_t>(n), open) + std::string(static_cast<std::size_t>(n), close);
  };
  EXPECT_OK(parse(nested(128, '[', ']')));
  auto deep = parse(nested(129, '[', ']'));
  ASSERT_FALSE(deep.ok());
  // The column is that of the 129th opening bracket, the first one past the limit.
  EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 129");
  std::string objects;
  // A million bytes of objects that are never closed: the depth limit has to stop the parse long
  // before the end of input would.
  for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
  auto very_deep = parse_doc(objects);  // must not overflow the stack
  ASSERT_FALSE(very_deep.ok());
  // rfind from position 0 matches only at the start, which leaves the line and column open.
  EXPECT_EQ(very_deep.error().message.rfind("recursion limit exceeded", 0), 0u);
}

TEST(JsonParse, DocKeepsRepeatsAndPlaces) {
  auto d = parse_doc("{\"a\":1,\n \"a\":[2]}");
  ASSERT_OK(d);
  const Node& n = d.value();
  // Guards the indexing of members[1] below.
  ASSERT_EQ(n.members.size(), 2u);
  EXPECT_EQ(n.members[1].key_end.line, 2u);
  // On the second line the space is column 1, so the key's closing quote is column 4 and the
  // opening bracket of its value column 6.
  EXPECT_EQ(n.members[1].key_end.column, 4u);
  EXPECT_EQ(n.members[1].value.start.column, 6u);
  // Repeats survive only in the node tree; turning it into a value keeps the last one.
  EXPECT_EQ(write(n.to_value()), R"({"a":[2]})");
}

}  // namespace
}  // namespace orvane::json
