/*
 * Checks how the JSON readers fill C++ records and pins down the exact error texts they give. The
 * small records here declare their fields in a static read_json, and the tests drive them along
 * two paths: parse to a value and read that, or read straight from text. The paths can differ in
 * outcome, chiefly because errors found in text usually carry a line and column. Most tests are
 * tables of input and expected message, so a change of wording in the readers fails here.
 */
#include "base/json_read.h"

#include <gtest/gtest.h>

#include "model/stavel_fix.h"
#include "support/ok.h"

namespace orvane {
namespace {

// Small records that exercise each rule of the readers.
enum class Color { Red, DarkBlue };
}  // namespace
}  // namespace orvane

// The namespaces are closed above because a specialization has to stand in a scope that encloses
// its template. The qualified name still finds Color, since the members of an unnamed namespace
// are visible through the enclosing one. Keep this ahead of the first code that reads a Color.
template <>
struct orvane::json::EnumWords<orvane::Color> {
  // Order must follow the enumerators: "dark_blue" at index 1 stands for Color::DarkBlue. The same
  // order shows in the error text, "expected `red` or `dark_blue`".
  static constexpr std::array<std::string_view, 2> words = {"red", "dark_blue"};
};

namespace orvane {
namespace {

// Mixes required, optional and defaulted fields, so one record can show what happens when each
// kind is absent, null or of the wrong type.
struct Sample {
  std::string name;
  // Eight bits make the range check easy to reach: 256 and -1 are whole numbers, yet both are
  // refused as "expected u8".
  std::uint8_t level = 0;
  std::optional<std::int64_t> at;
  // A non-empty default lets a test tell a field that was left alone from one that was read as an
  // empty list.
  std::vector<std::string> tags = {"default"};
  Color color = Color::Red;

  static json::JResult<Sample> read_json(json::In in) {
    Sample s;
    // The order of this list is also the order of the array form: in ["n",3,5,["x"],"dark_blue"]
    // the 5 lands in at because at is third. Moving an entry changes which arrays are accepted,
    // and adding one changes the "5 elements" in the expected messages.
    ORV_TRY(json::read_struct(in, "Sample",
                              {json::req("name", s.name), json::req("level", s.level), json::opt("at", s.at),
                               json::def("tags", s.tags), json::def("color", s.color)}));
    return s;
  }
};

// Differs from Sample in refusing keys it does not declare: {"id":"x","note":1} fails on note,
// where Sample would skip it.
struct Strict {
  std::string id;
  static json::JResult<Strict> read_json(json::In in) {
    Strict s;
    ORV_TRY(json::read_struct(in, "Strict", {json::req("id", s.id)}, {.refuse_unknown = true}));
    return s;
  }
};

// A tagged record: "type" names the variant.
struct Span {
  // The enumerators must stay in step with the words array in read_json, because the index of the
  // matched word is cast straight to this type.
  enum class Type { Never, Fixed } type = Type::Never;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::optional<std::string> label;

  static json::JResult<Span> read_json(json::In in) {
    static constexpr std::array<std::string_view, 2> words = {"never", "fixed"};
    // Receives what is left of the object or array once the tag is taken out. Both branches below
    // read from it, so the tag has to be read first.
    std::optional<json::In> rest;
    ORV_ASSIGN(std::size_t i, json::read_tag(in, "Span", "type", words, rest));
    Span s;
    // For "fixed" the index is 1, which is Type::Fixed. An unknown word such as "later" is
    // reported as an error and gives no index to cast.
    s.type = static_cast<Type>(i);
    if (s.type == Type::Never) {
      // Extra keys beside a "never" tag are ignored, but extra array elements are not:
      // {"type":"never","other":1} reads, while ["never",1] fails with length 1.
      ORV_TRY(json::read_unit_variant(*rest));
    } else {
      // Positions and lengths count from after the tag. In ["fixed",1,2,null] start is 1 and end
      // is 2, and ["fixed",10] is reported as length 1, not 2.
      ORV_TRY(json::read_variant(*rest, "Span", "Fixed",
                                 {json::req("start", s.start), json::req("end", s.end), json::opt("label", s.label)}));
    }
    return s;
  }
};

// Goes through a parsed value, which has no text positions left, so the messages here end without
// a line and column.
template <class T>
std::string err_value(std::string_view text) {
  auto v = json::parse(text);
  // The prefix keeps malformed JSON apart from a reader's refusal, so a typing slip in a test's
  // input cannot pass for an expected reader message.
  if (!v.ok()) return "PARSE " + v.error().message;
  auto r = json::read<T>(json::In(v.value()));
  return r.ok() ? "ok" : r.error().message;
}

// Reads from the text in one pass, so it also sees what the value path does not report, such as a
// repeated key.
template <class T>
std::string err_text(std::string_view text) {
  auto r = json::read_text<T>(text);
  return r.ok() ? "ok" : r.error().message;
}

TEST(ReadStruct, ObjectAndArrayForms) {
  // Keys come in a different order from the declaration, extra is unknown and skipped, and a null
  // at leaves the optional empty. The keys tags and color are absent.
  auto a = json::read<Sample>(json::parse(R"({"level":3,"extra":{"x":[1]},"name":"n","at":null})").value());
  ASSERT_OK(a);
  EXPECT_EQ(a->name, "n");
  EXPECT_EQ(a->level, 3);
  EXPECT_FALSE(a->at);
  EXPECT_EQ(a->tags, std::vector<std::string>{"default"});
  auto b = json::read<Sample>(json::parse(R"(["n",3,5,["x"],"dark_blue"])").value());
  ASSERT_OK(b);
  EXPECT_EQ(*b->at, 5);
  EXPECT_EQ(b->color, Color::DarkBlue);
  // Defaulted fields may be left off the end of an array; an optional one may not.
  EXPECT_EQ(err_value<Sample>(R"(["n",3,null])"), "ok");
  // The null in the line above is what makes the difference: at needs its place in an array even
  // when it has no value, while a missing key in the object form is simply empty.
  EXPECT_EQ(err_value<Sample>(R"(["n",3])"), "invalid length 2, expected struct Sample with 5 elements");
}

// Two rows differ by more than position. A sixth array element is a length error from a value but
// "trailing characters" from text, at column 22 where the 0 stands. A repeated name reads from a
// value, yet from text it is refused at column 18, the end of the second key.
TEST(ReadStruct, ErrorTexts) {
  struct Case {
    const char* text;
    const char* from_value;
    const char* from_text;
  } cases[] = {
      {R"({"level":1})", "missing field `name`", "missing field `name` at line 1 column 11"},
      {R"({"name":null,"level":1})", "invalid type: null, expected a string",
       "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":"n","level":"5"})", "invalid type: string \"5\", expected u8",
       "invalid type: string \"5\", expected u8 at line 1 column 23"},
      {R"({"name":"n","level":5.0})", "invalid type: floating point `5.0`, expected u8",
       "invalid type: floating point `5.0`, expected u8 at line 1 column 23"},
      {R"({"name":"n","level":-1})", "invalid value: integer `-1`, expected u8",
       "invalid value: integer `-1`, expected u8 at line 1 column 22"},
      {R"({"name":"n","level":256})", "invalid value: integer `256`, expected u8",
       "invalid value: integer `256`, expected u8 at line 1 column 23"},
      {R"({"name":"n","level":1,"at":18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected i64",
       "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 47"},
      {R"({"name":"n","level":1,"tags":"x"})", "invalid type: string \"x\", expected a sequence",
       "invalid type: string \"x\", expected a sequence at line 1 column 32"},
      {R"({"name":"n","level":1,"color":"Red"})", "unknown variant `Red`, expected `red` or `dark_blue`",
       "unknown variant `Red`, expected `red` or `dark_blue` at line 1 column 35"},
      {R"(["n",1,null,[],"red",0])", "invalid length 6, expected fewer elements in array",
       "trailing characters at line 1 column 22"},
      {"5", "invalid type: integer `5`, expected struct Sample",
       "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {R"({"name":"a","name":"b","level":1})", "ok", "duplicate field `name` at line 1 column 18"},
  };
  // Each input takes both paths, and the text is streamed so that a failure names its row.
  for (const auto& c : cases) {
    EXPECT_EQ(err_value<Sample>(c.text), c.from_value) << c.text;
    EXPECT_EQ(err_text<Sample>(c.text), c.from_text) << c.text;
  }
  EXPECT_EQ(err_value<Strict>(R"({"id":"x","note":1})"), "unknown field `note`, expected `id`");
  EXPECT_EQ(err_value<Strict>(R"({"id":"x"})"), "ok");
}

TEST(ReadStruct, FromTextAnErrorStandsWhereTheReaderFoundIt) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      // A scalar is known once read: the place after it.
      {R"({"name":"n","level":true})", "invalid type: boolean `true`, expected u8 at line 1 column 24"},
      {R"({"name":"n","level":-12})", "invalid value: integer `-12`, expected u8 at line 1 column 23"},
      // An array or object is known from its first character: the place before it.
      {R"({"name":[],"level":1})", "invalid type: sequence, expected a string at line 1 column 8"},
      {R"({"name":{"a":1},"level":1})", "invalid type: map, expected a string at line 1 column 8"},
      {"{\"name\":\n[1,\n2],\"level\":1}", "invalid type: sequence, expected a string at line 2 column 0"},
      {R"({"name":"n","level":1,"tags":{}})", "invalid type: map, expected a sequence at line 1 column 29"},
      {"[]", "invalid length 0, expected struct Sample with 5 elements at line 1 column 2"},
      {R"({"name":"n","level":1,"color":{"blue":null}})",
       "unknown variant `blue`, expected `red` or `dark_blue` at line 1 column 37"},
      {R"({"name":"n","level":1,"color":{"red":1}})", "invalid type: integer `1`, expected unit at line 1 column 38"},
  };
  for (const auto& c : cases) EXPECT_EQ(err_text<Sample>(c.text), c.error) << c.text;
  EXPECT_EQ(err_text<std::string>("[1]"), "invalid type: sequence, expected a string at line 1 column 0");
  // Leading blanks count: the brace is the third character, so the place before it is column 2.
  EXPECT_EQ(err_text<std::vector<int>>("  {}"), "invalid type: map, expected a sequence at line 1 column 2");
}

// The last row is 2^64, one more than an unsigned 64-bit integer can hold. It is therefore taken
// as floating point and shown with the digits of the nearest double, whereas 18446744073709551615
// in ErrorTexts is still reported as an integer.
TEST(ReadStruct, FloatsFoundAreShownWithoutExponent) {
  struct Case {
    const char* level;
    const char* what;
  } cases[] = {
      {"5.0", "5.0"},
      {"2.5", "2.5"},
      {"-0.0", "-0.0"},
      {"1e16", "10000000000000000.0"},
      {"1.5e20", "150000000000000000000.0"},
      {"1e-7", "0.0000001"},
      {"-1.25e-3", "-0.00125"},
      {"18446744073709551616", "18446744073709552000.0"},
  };
  for (const auto& c : cases) {
    // The number is spliced in as text so that the parser meets the spelling under test, such as
    // 1e16, and not one already formatted by C++.
    std::string text = std::string(R"({"name":"n","level":)") + c.level + "}";
    EXPECT_EQ(err_value<Sample>(text), std::string("invalid type: floating point `") + c.what + "`, expected u8")
        << c.level;
  }
}

// A reader that stopped before an object's last entry would fail with "fewer
// elements in map" (or "{m} elements in map" for a variant's fields), and a
// variant without fields handed something other than the rest of its object
// or array with "unit variant {Type}::{Variant}". No reader here does either:
// every entry of an object is read (skipped when unknown, refused by a strict
// record), a record short of entries misses a field, and the fields of a
// variant are always the rest of the object or array that held the tag.
TEST(ReadStruct, ObjectsAreReadToTheirLastEntry) {
  // A plain function pointer lets one table mix record types and both reading paths.
  struct Case {
    std::string (*read)(std::string_view);
    const char* text;
    const char* result;
  } cases[] = {
      {err_value<Sample>, R"({"name":"n","level":1,"x":1,"y":[1,{}],"z":{"a":null}})", "ok"},
      {err_value<Sample>, R"({"name":"n"})", "missing field `level`"},
      {err_value<Strict>, R"({"id":"x","x":1})", "unknown field `x`, expected `id`"},
      {err_value<Span>, R"({"type":"fixed","start":1,"end":2,"label":null,"x":1,"y":2})", "ok"},
      {err_value<Span>, R"({"type":"fixed","start":1})", "missing field `end`"},
      // The variant without fields, given values of every kind.
      {err_value<Span>, R"({"type":"never","start":1,"a":[1],"b":{"c":2},"d":null,"e":"f"})", "ok"},
      {err_text<Span>, R"({"a":{},"type":"never","b":[]})", "ok"},
      {err_value<Span>, R"(["never",{}])", "invalid length 1, expected 0 elements in sequence"},
      {err_value<Span>, R"(["never",1,2])", "invalid length 2, expected 0 elements in sequence"},
      {err_value<Span>, R"(["never",null])", "invalid length 1, expected 0 elements in sequence"},
      {err_value<Span>, R"("never")", "invalid type: string \"never\", expected internally tagged enum Span"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.result) << c.text;
}

// A word may be a bare string or an object with that word as its only key and null as its value.
// Matching is exact, so a change of case or a leading blank makes it unknown.
TEST(ReadWord, Shapes) {
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {R"("dark_blue")", "ok"},
      {R"({"red":null})", "ok"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"red":null,"dark_blue":null})", "invalid value: map, expected map with a single key"},
      {"5", "invalid type: integer `5`, expected string or map"},
      {"true", "invalid type: boolean `true`, expected string or map"},
      {R"("RED")", "unknown variant `RED`, expected `red` or `dark_blue`"},
      {R"(" red")", "unknown variant ` red`, expected `red` or `dark_blue`"},
  };
  for (const auto& c : cases) EXPECT_EQ(err_value<Color>(c.text), c.result) << c.text;
  EXPECT_EQ(json::word(Color::DarkBlue), "dark_blue");
  EXPECT_EQ(json::from_word<Color>("red"), Color::Red);
  // A word that does not match gives an empty result here, not an error message.
  EXPECT_FALSE(json::from_word<Color>("Red"));
  static constexpr std::string_view three[] = {"a", "b", "c"};
  // The wording depends on the count: one word stands alone, two are joined by "or" as in the
  // Color messages, and three take "one of".
  EXPECT_EQ(json::list_words(three, 3), "one of `a`, `b`, `c`");
  EXPECT_EQ(json::list_words(three, 1), "`a`");
}

// The tag may stand anywhere among an object's keys, as the first row shows, but in an array it is
// the first element.
TEST(ReadTagged, VariantsAndTheirFields) {
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {R"({"end":2,"type":"fixed","start":1})", "ok"},
      {R"(["fixed",1,2,null])", "ok"},
      {R"({"type":"never","other":1})", "ok"},
      {R"(["never"])", "ok"},
      {R"({"type":"fixed","start":1.5,"end":2})", "invalid type: floating point `1.5`, expected i64"},
      {R"(["fixed",10])", "invalid length 1, expected struct variant Span::Fixed with 3 elements"},
      {R"(["fixed",1,2,null,4])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["never",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"start":1})", "missing field `type`"},
      {R"({"type":"fixed","start":1})", "missing field `end`"},
      {R"({"type":"later"})", "unknown variant `later`, expected `never` or `fixed`"},
      {R"({"type":3})", "invalid type: integer `3`, expected variant identifier"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Span"},
  };
  for (const auto& c : cases) EXPECT_EQ(err_value<Span>(c.text), c.result) << c.text;
  // Fields of the variant are read after the object: no position, even from text.
  EXPECT_EQ(err_text<Span>(R"({"type":"fixed","start":1.5,"end":2})"),
            "invalid type: floating point `1.5`, expected i64");
  // The tag itself is still checked while the text is being read, so this error keeps its
  // position: column 15 is the closing quote of "later".
  EXPECT_EQ(err_text<Span>(R"({"type":"later"})"), "unknown variant `later`, expected `never` or `fixed` at line 1 column 15");
}

TEST(ReadValues, ListsStopAtTheFirstBadElementAndOptionalsTakeNull) {
  // The -3 is reported and the true after it is not, though it is no u32 either.
  EXPECT_EQ(err_value<std::vector<std::uint32_t>>("[1,2,-3,true]"), "invalid value: integer `-3`, expected u32");
  EXPECT_EQ(err_value<std::optional<std::string>>("null"), "ok");
  EXPECT_EQ(err_value<std::optional<std::string>>(R"("")"), "ok");
  EXPECT_EQ(err_value<double>("5"), "ok");
  // A whole number is accepted for a double, but not the reverse: Sample refuses 5.0 for level.
  EXPECT_EQ(json::read<double>(json::parse("5").value()).value(), 5.0);
  EXPECT_EQ(err_value<double>(R"("5")"), "invalid type: string \"5\", expected f64");
  EXPECT_EQ(err_value<bool>("1"), "invalid type: integer `1`, expected a boolean");
  using IntMap = std::map<std::string, int>;
  // The alias keeps the comma between the map's template arguments out of the macro call, where
  // the preprocessor would split on it.
  EXPECT_EQ(err_value<IntMap>("[]"), "invalid type: sequence, expected a map");
  EXPECT_EQ(err_value<std::int64_t>("-9223372036854775808"), "ok");
  EXPECT_EQ(err_value<std::string>("\"a\\nb\\\"\""), "ok");
  // The string holds a real line break and a quote, and the message shows both escaped again, so
  // the error stays on one line.
  EXPECT_EQ(err_value<std::uint8_t>("\"a\\nb\\\"\""), "invalid type: string \"a\\nb\\\"\", expected u8");
}

// Both fields are required, so the array form takes exactly two elements, while an unknown key in
// the object form is skipped.
TEST(StavelFix, Readings) {
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {R"({"gesture":"open","page":"settings","note":"x"})", "ok"},
      {R"(["open","settings"])", "ok"},
      {R"(["open"])", "invalid length 1, expected struct StavelFix with 2 elements"},
      {R"(["open","settings","x"])", "invalid length 3, expected fewer elements in array"},
      {R"({"gesture":"open"})", "missing field `page`"},
      {"7", "invalid type: integer `7`, expected struct StavelFix"},
  };
  for (const auto& c : cases) EXPECT_EQ(err_value<StavelFix>(c.text), c.result) << c.text;
  EXPECT_EQ(err_value<std::optional<StavelFix>>("null"), "ok");
  auto fix = json::read<StavelFix>(json::parse(R"(["open","settings"])").value());
  // Read from an array but written as an object: to_json gives the named form whichever form came
  // in.
  EXPECT_EQ(json::write(fix->to_json()), R"({"gesture":"open","page":"settings"})");
}

TEST(FirstUnknownKey, WalksKeysInOrder) {
  auto v = json::parse(R"({"b":1,"a":2})").value();
  EXPECT_EQ(json::first_unknown_key(v, {"b"}), "a");
  EXPECT_EQ(json::first_unknown_key(v, {"a", "b"}), std::nullopt);
  // With no known keys the answer is "a", although "b" comes first in the text. The walk therefore
  // does not follow the order in which the keys were written.
  EXPECT_EQ(json::first_unknown_key(v, {}), "a");
}

}  // namespace
}  // namespace orvane
