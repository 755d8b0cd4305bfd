// The time records of the model: each read from JSON and written back byte
// for byte, or refused with its exact message.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "model/frequency.h"
#include "model/recurrence.h"
#include "model/weather.h"
#include "model/when.h"
#include "../probe/probe.h"

namespace orvane {
namespace {

// Reads the text as a value, then the record from it: the record written
// back, or the error's message.
using probe::roundtrip;

// The record read straight from text, where repeated keys are seen.
template <class T>
std::string from_text(const std::string& text) {
  // Reading from the text itself, not from a parsed value, also lets an error carry its place, so
  // some messages expected of this reader end in a line and column that the same mistake lacks
  // through `roundtrip`.
  auto r = json::read_text<T>(text);
  // Only the message is returned, in the same string type as a written record, so one expected
  // column can hold either outcome.
  if (!r.ok()) return r.error().message;
  // The writer settles the form, not the input: keys come out in alphabetical order and without
  // spaces, so every expected record in these tables has to be spelled that way.
  return json::write(r.value().to_json());
}

// One row of a table. Both strings are compared as text, not as JSON, so a different key order, an
// added space or `1` in place of `1.0` fails the row.
struct Case {
  const char* input;
  const char* expected;  // the record written back, or the error
};

// `type` serves only as a label in failure output; the reader passed beside it decides which
// record is read. Taking it as a `std::function` lets the same loop serve both `roundtrip<T>` and
// `from_text<T>`, so a record can run one table through each.
void run(const char* type, std::function<std::string(const std::string&)> read, std::initializer_list<Case> cases) {
  // EXPECT rather than ASSERT keeps the loop going after a mismatch, so one run reports every bad
  // row, each with its type and input text.
  for (const auto& c : cases) EXPECT_EQ(read(c.input), c.expected) << type << " " << c.input;
}

// A rule may leave out `end`, which then reads as `never` and is written out in full. Unknown keys
// such as `x` are dropped, and so are keys that belong to another kind of end: `date` beside
// `after_n`, or `n` beside `never`.
TEST(RecurrenceRecord, ReadsAndWritesBack) {
  // A record may also come as an array, its fields in the order interval, unit, base, end. So
  // `[1,"year","due",{"type":"after_n","n":3}]` is every 1 year from the due, ending after 3. A
  // tagged end has an array form too, tag first: `["after_n",4]` gives n = 4. A word may be
  // wrapped as the single key of a map holding null, as `{"hour":null}`, and is written back as
  // the bare word.
  run("Recurrence", roundtrip<Recurrence>,
      {
          {R"({"interval":2,"unit":"week","base":"due"})",
           R"({"base":"due","end":{"type":"never"},"interval":2,"unit":"week"})"},
          {R"({"interval":1,"unit":"day","base":"completion","end":{"type":"after_n","n":5}})",
           R"({"base":"completion","end":{"n":5,"type":"after_n"},"interval":1,"unit":"day"})"},
          {R"({"interval":1,"unit":"month","base":"due","end":{"type":"until","date":-5},"x":1})",
           R"({"base":"due","end":{"date":-5,"type":"until"},"interval":1,"unit":"month"})"},
          {R"({"interval":3,"unit":{"hour":null},"base":"due"})",
           R"({"base":"due","end":{"type":"never"},"interval":3,"unit":"hour"})"},
          {R"([1,"day","due"])", R"({"base":"due","end":{"type":"never"},"interval":1,"unit":"day"})"},
          {R"([1,"year","due",{"type":"after_n","n":3}])",
           R"({"base":"due","end":{"n":3,"type":"after_n"},"interval":1,"unit":"year"})"},
          {R"({"interval":1,"unit":"day","base":"due","end":{"type":"after_n","n":3,"date":5}})",
           R"({"base":"due","end":{"n":3,"type":"after_n"},"interval":1,"unit":"day"})"},
          {R"({"interval":1,"unit":"day","base":"due","end":{"type":"never","n":3}})",
           R"({"base":"due","end":{"type":"never"},"interval":1,"unit":"day"})"},
          {R"({"interval":1,"unit":"day","base":"due","end":["after_n",4]})",
           R"({"base":"due","end":{"n":4,"type":"after_n"},"interval":1,"unit":"day"})"},
          // An end after 0 occurrences reads; validation refuses it.
          {R"({"interval":1,"unit":"day","base":"due","end":{"type":"after_n","n":0}})",
           R"({"base":"due","end":{"n":0,"type":"after_n"},"interval":1,"unit":"day"})"},
      });
}

// When several fields are missing, the first in the order interval, unit, base is named:
// `{"unit":"day"}` lacks both interval and base, and the message speaks of `interval`. Words must
// match exactly, case included, so `Day` is as unknown as `days`. The interval's limit is that of
// 32 unsigned bits: 4294967296 is one more than the largest value that fits.
TEST(RecurrenceRecord, Refusals) {
  // Lengths in the messages for a tagged array leave the tag out: `["after_n"]` has length 0 and
  // `["after_n",1,2]` has length 2. For the rule itself all elements count, and the message names
  // the full 4 although 3 are enough, since the end may be left out. An `end` of null is not the
  // same as no `end`: it is refused, while a missing one defaults.
  run("Recurrence", roundtrip<Recurrence>,
      {
          {R"({"interval":1,"unit":"day"})", "missing field `base`"},
          {R"({"unit":"day"})", "missing field `interval`"},
          {R"({"interval":1,"base":"due","end":{"type":"never"}})", "missing field `unit`"},
          {R"({"interval":1,"unit":"days","base":"due"})",
           "unknown variant `days`, expected one of `minute`, `hour`, `day`, `week`, `month`, `year`"},
          {R"({"interval":1,"unit":"Day","base":"due"})",
           "unknown variant `Day`, expected one of `minute`, `hour`, `day`, `week`, `month`, `year`"},
          {R"({"interval":1,"unit":"day","base":"start"})", "unknown variant `start`, expected `due` or `completion`"},
          {R"({"interval":"1","unit":"day","base":"due"})", "invalid type: string \"1\", expected u32"},
          {R"({"interval":-1,"unit":"day","base":"due"})", "invalid value: integer `-1`, expected u32"},
          {R"({"interval":4294967296,"unit":"day","base":"due"})",
           "invalid value: integer `4294967296`, expected u32"},
          {R"({"interval":1,"unit":"day","base":"due","end":{"type":"after_n"}})", "missing field `n`"},
          {R"({"interval":1,"unit":"day","base":"due","end":{"type":"until"}})", "missing field `date`"},
          {R"({"interval":1,"unit":"day","base":"due","end":{"type":"until","date":1.5}})",
           "invalid type: floating point `1.5`, expected i64"},
          {R"({"interval":1,"unit":"day","base":"due","end":{"type":"until","date":9223372036854775808}})",
           "invalid value: integer `9223372036854775808`, expected i64"},
          {R"({"interval":1,"unit":"day","base":"due","end":null})",
           "invalid type: null, expected internally tagged enum RecurrenceEnd"},
          {R"({"interval":1,"unit":"day","base":"due","end":{"n":3}})", "missing field `type`"},
          {R"({"interval":1,"unit":"day","base":"due","end":{"type":"forever"}})",
           "unknown variant `forever`, expected one of `never`, `after_n`, `until`"},
          {R"({"interval":1,"unit":"day","base":"due","end":["after_n"]})",
           "invalid length 0, expected struct variant RecurrenceEnd::AfterN with 1 element"},
          {R"({"interval":1,"unit":"day","base":"due","end":["after_n",1,2]})",
           "invalid length 2, expected 1 element in sequence"},
          {R"({"interval":1,"unit":"day","base":"due","end":["never",1]})",
           "invalid length 1, expected 0 elements in sequence"},
          {R"(["1","day","due"])", "invalid type: string \"1\", expected u32"},
          {R"([1,"day"])", "invalid length 2, expected struct Recurrence with 4 elements"},
          {R"([1,"day","due",{"type":"never"},5])", "invalid length 5, expected fewer elements in array"},
          {R"("daily")", "invalid type: string \"daily\", expected struct Recurrence"},
      });
  // The column is where the reader stands once it has read the repeated key: in the first row the
  // closing quote of the second `interval` is character 24. Inside the tagged `end` the same
  // mistake is still caught, but its message has no position.
  run("Recurrence", from_text<Recurrence>,
      {
          {R"({"interval":1,"interval":2,"unit":"day","base":"due"})",
           "duplicate field `interval` at line 1 column 24"},
          {R"({"interval":1,"unit":"day","base":"due","end":{"type":"after_n","n":1,"n":2}})",
           "duplicate field `n`"},
      });
}

// Reading checks only shape and number range; the meaning is checked by `validate`, which returns
// a message or nothing. `from_stored` joins the two and answers with a usable rule or none,
// without saying why.
TEST(RecurrenceRecord, ValidationAndStoredValues) {
  // Both `value()` calls take success for granted, so this helper is only for texts that parse and
  // read; rules that fail at reading belong in the refusal table.
  auto rule = [](const char* text) { return Recurrence::read_json(json::In(json::parse(text).value())).value(); };
  // Interval and end are both wrong here, and the interval is reported, which fixes the order of
  // the checks.
  EXPECT_EQ(rule(R"({"interval":0,"unit":"day","base":"due","end":{"type":"after_n","n":0}})").validate(),
            "interval must be \u2265 1");
  // With the interval valid, the check goes on to the end and finds the count of 0.
  EXPECT_EQ(rule(R"({"interval":1,"unit":"day","base":"due","end":{"type":"after_n","n":0}})").validate(),
            "end after 0 occurrences");
  // An `until` date has no lower bound in validation: even a negative one passes.
  EXPECT_EQ(rule(R"({"interval":1,"unit":"day","base":"due","end":{"type":"until","date":-99}})").validate(),
            std::nullopt);

  // What readers of items take from a stored value.
  EXPECT_EQ(Recurrence::from_stored(json::parse(R"({"interval":2,"unit":"week","base":"due"})").value()),
            (Recurrence{2, RecurrenceUnit::Week, RecurrenceBase::Due, RecurrenceEnd::never()}));
  // This text reads without error, so the empty answer can come only from validation inside
  // `from_stored`.
  EXPECT_EQ(Recurrence::from_stored(json::parse(R"({"interval":0,"unit":"day","base":"due"})").value()),
            std::nullopt);
  // A stored null gives no rule, the same answer as for a value that can't be read or isn't valid;
  // callers have one case to handle.
  EXPECT_EQ(Recurrence::from_stored(json::Value(nullptr)), std::nullopt);
  EXPECT_EQ(Recurrence::from_stored(json::parse(R"({"interval":1,"unit":"days","base":"due"})").value()),
            std::nullopt);
}

// The tag may stand anywhere in a map, as the row with `start` before `type` shows, but must come
// first in an array. A missing or null `period` is left out of the written record, whereas a
// reference's missing `offset_ms` and `window` are filled with zeros and always written.
TEST(WhenRecord, ReadsAndWritesBack) {
  // Inside this record a period may also be a number, counted from 0 in the order week, month,
  // pre_spring, spring, summer, fall, pre_winter, winter, so 7 is `winter`. Reordering the words
  // would change what such numbers mean. A window can be partial in either form: `[5]` sets
  // `earlier_ms` to 5 and leaves `later_ms` at 0. A negative width is kept as it was given; the
  // record doesn't normalise it.
  run("When", roundtrip<time::When>,
      {
          {R"({"type":"fixed","start":1,"end":2})", R"({"end":2,"start":1,"type":"fixed"})"},
          {R"({"start":1,"type":"fixed","end":2,"note":"x"})", R"({"end":2,"start":1,"type":"fixed"})"},
          {R"({"type":"fixed","start":1,"end":2,"period":null})", R"({"end":2,"start":1,"type":"fixed"})"},
          {R"({"type":"fixed","start":-5,"end":2,"period":"pre_winter"})",
           R"({"end":2,"period":"pre_winter","start":-5,"type":"fixed"})"},
          {R"({"type":"fixed","start":1,"end":2,"period":{"week":{}}})",
           R"({"end":2,"period":"week","start":1,"type":"fixed"})"},
          {R"({"type":"fixed","start":1,"end":2,"period":{"month":null}})",
           R"({"end":2,"period":"month","start":1,"type":"fixed"})"},
          {R"({"type":"fixed","start":1,"end":2,"period":7})",
           R"({"end":2,"period":"winter","start":1,"type":"fixed"})"},
          {R"({"type":"reference","item":"X","output":"due"})",
           R"({"item":"X","offset_ms":0,"output":"due","type":"reference","window":{"earlier_ms":0,"later_ms":0}})"},
          {R"({"type":"reference","item":"X","output":{"result":null}})",
           R"({"item":"X","offset_ms":0,"output":"result","type":"reference","window":{"earlier_ms":0,"later_ms":0}})"},
          {R"({"type":"reference","item":"X","output":{"available":{}},"offset_ms":-7,"window":{"later_ms":-3,"z":1}})",
           R"({"item":"X","offset_ms":-7,"output":"available","type":"reference","window":{"earlier_ms":0,"later_ms":-3}})"},
          {R"({"type":"reference","item":"X","output":"due","window":[5]})",
           R"({"item":"X","offset_ms":0,"output":"due","type":"reference","window":{"earlier_ms":5,"later_ms":0}})"},
          {R"(["fixed",10,20])", R"({"end":20,"start":10,"type":"fixed"})"},
          {R"(["fixed",10,20,"week"])", R"({"end":20,"period":"week","start":10,"type":"fixed"})"},
          {R"(["reference","X","result",5,[1,2]])",
           R"({"item":"X","offset_ms":5,"output":"result","type":"reference","window":{"earlier_ms":1,"later_ms":2}})"},
      });
}

// Times must be written as integers: `1.0` is refused just like `1.5`, though its value is whole.
// 9223372036854775808 is one past the largest signed 64-bit number, so it is a range error and not
// a type error. Missing fields are named in record order, `start` before `end` and `item` before
// `output`.
TEST(WhenRecord, Refusals) {
  // A wrapped word must be a map with exactly one key, whose content is null or an empty map:
  // `{"due":{"a":1}}` and `{"due":1}` both fail, with different messages. Numbers stand for a
  // period only, not for an output, and 8 is the first index past the end of the eight periods. A
  // null `window` is refused, unlike a null `period`. An empty array has no tag to read, so it
  // reports the missing `type`.
  run("When", roundtrip<time::When>,
      {
          {R"({"type":"fixed","start":1.5,"end":2})", "invalid type: floating point `1.5`, expected i64"},
          {R"({"type":"fixed","start":1.0,"end":2})", "invalid type: floating point `1.0`, expected i64"},
          {R"({"type":"fixed","start":"1","end":2})", "invalid type: string \"1\", expected i64"},
          {R"({"type":"fixed","start":9223372036854775808,"end":2})",
           "invalid value: integer `9223372036854775808`, expected i64"},
          {R"(["fixed",10])", "invalid length 1, expected struct variant When::Fixed with 3 elements"},
          {R"(["fixed"])", "invalid length 0, expected struct variant When::Fixed with 3 elements"},
          {R"(["fixed",10,20,"week",5])", "invalid length 4, expected 3 elements in sequence"},
          {R"(["reference","X"])", "invalid length 1, expected struct variant When::Reference with 4 elements"},
          {R"({"start":1,"end":2})", "missing field `type`"},
          {R"({"type":"Fixed","start":1,"end":2})", "unknown variant `Fixed`, expected `fixed` or `reference`"},
          {R"({"type":5,"start":1,"end":2})", "invalid type: integer `5`, expected variant identifier"},
          {R"({"type":"fixed"})", "missing field `start`"},
          {R"({"type":"fixed","start":1})", "missing field `end`"},
          {R"({"type":"reference","output":"due"})", "missing field `item`"},
          {R"({"type":"reference","item":"X"})", "missing field `output`"},
          {R"({"type":"reference","item":7,"output":"due"})", "invalid type: integer `7`, expected a string"},
          {R"({"type":"reference","item":"X","output":"done"})",
           "unknown variant `done`, expected one of `due`, `available`, `result`"},
          {R"({"type":"reference","item":"X","output":1})", "invalid type: integer `1`, expected string or map"},
          {R"({"type":"reference","item":"X","output":{}})", "invalid value: map, expected map with a single key"},
          {R"({"type":"reference","item":"X","output":{"due":1}})", "invalid type: integer `1`, expected unit"},
          {R"({"type":"reference","item":"X","output":{"due":{"a":1}}})", "invalid type: map, expected unit"},
          {R"({"type":"reference","item":"X","output":"due","window":5})",
           "invalid type: integer `5`, expected struct TimeWindow"},
          {R"({"type":"reference","item":"X","output":"due","window":null})",
           "invalid type: null, expected struct TimeWindow"},
          {R"({"type":"fixed","start":1,"end":2,"period":"season"})",
           "unknown variant `season`, expected one of `week`, `month`, `pre_spring`, `spring`, `summer`, `fall`, "
           "`pre_winter`, `winter`"},
          {R"({"type":"fixed","start":1,"end":2,"period":8})",
           "invalid value: integer `8`, expected variant index 0 <= i < 8"},
          {R"({"type":"fixed","start":1,"end":2,"period":-1})",
           "invalid value: integer `-1`, expected variant index 0 <= i < 8"},
          {R"({"type":"fixed","start":1,"end":2,"period":true})",
           "invalid type: boolean `true`, expected string or map"},
          {"null", "invalid type: null, expected internally tagged enum When"},
          {"true", "invalid type: boolean `true`, expected internally tagged enum When"},
          {"5", "invalid type: integer `5`, expected internally tagged enum When"},
          {"[]", "missing field `type`"},
      });
  // Only the repeated tag is reported with a position, column 22 being the closing quote of the
  // second `type`. Errors in the other fields, here the repeated `start` and the fractional one,
  // carry none even when read from text.
  run("When", from_text<time::When>,
      {
          {R"({"type":"fixed","type":"fixed","start":1,"end":2})", "duplicate field `type` at line 1 column 22"},
          {R"({"type":"fixed","start":1,"start":2,"end":2})", "duplicate field `start`"},
          {R"({"type":"fixed","start":1.5,"end":2})", "invalid type: floating point `1.5`, expected i64"},
      });
}

// Each resolution is written with its kind under `state`, and only with the fields of that kind:
// `none` has nothing else, `unknown` adds a reason.
TEST(WhenRecord, ResolutionsAreWritten) {
  EXPECT_EQ(json::write(time::Resolution::none().to_json()), R"({"state":"none"})");
  // The arguments are start, end and confidence. Confidence is a floating number, so the 1 passed
  // here is written as `1.0`, while the times stay whole.
  EXPECT_EQ(json::write(time::Resolution::known(-1, 5, 1).to_json()),
            R"({"confidence":1.0,"end":5,"start":-1,"state":"known"})");
  EXPECT_EQ(json::write(time::Resolution::unknown("producer X has not produced a date yet").to_json()),
            R"({"reason":"producer X has not produced a date yet","state":"unknown"})");
  // The first member is the due and the second the available time; both have the same type, so
  // swapping them would still compile. The side without a time is written as `{"state":"none"}`
  // and not left out.
  time::ResolvedTime both{time::Resolution::known(1, 2, 0.25), time::Resolution::none()};
  EXPECT_EQ(json::write(both.to_json()),
            R"({"available":{"state":"none"},"due":{"confidence":0.25,"end":2,"start":1,"state":"known"}})");
}

// The indexes that a period accepts inside a tagged `When` don't hold when it is read by itself.
TEST(WhenRecord, PeriodOutsideATaggedRecordTakesOnlyWords) {
  auto read = [](const char* text) -> std::string {
    auto r = json::read<Period>(json::In(json::parse(text).value()));
    return r.ok() ? std::string(json::word(r.value())) : r.error().message;
  };
  EXPECT_EQ(read(R"("spring")"), "spring");
  EXPECT_EQ(read(R"({"fall":null})"), "fall");
  // The same 7 reads as `winter` in the `When` table above; here it is a type error.
  EXPECT_EQ(read("7"), "invalid type: integer `7`, expected string or map");
}

// Array order is count, interval, unit, carry_over, anchor, and the last two may be left out. A
// missing anchor is written as an explicit null, unlike the period of a `When`, which disappears.
// `carry_over` takes a real boolean only, not 1.
TEST(FrequencyRecord, ReadsWritesAndValidates) {
  run("Frequency", roundtrip<frequency::Frequency>,
      {
          {R"({"count":3,"interval":1,"unit":"week"})",
           R"({"anchor":null,"carry_over":false,"count":3,"interval":1,"unit":"week"})"},
          {R"([3,1,"week"])", R"({"anchor":null,"carry_over":false,"count":3,"interval":1,"unit":"week"})"},
          {R"([3,1,"week",true,-86400000])",
           R"({"anchor":-86400000,"carry_over":true,"count":3,"interval":1,"unit":"week"})"},
          {R"({"count":3,"interval":1,"unit":"week","anchor":null,"x":[]})",
           R"({"anchor":null,"carry_over":false,"count":3,"interval":1,"unit":"week"})"},
          {R"([3,1])", "invalid length 2, expected struct Frequency with 5 elements"},
          {R"([3,1,"week",true,0,9])", "invalid length 6, expected fewer elements in array"},
          {R"({"interval":1,"unit":"week"})", "missing field `count`"},
          {R"({"count":1,"unit":"week"})", "missing field `interval`"},
          {R"({"count":1,"interval":1})", "missing field `unit`"},
          {R"({"count":1,"interval":1,"unit":"weeks"})",
           "unknown variant `weeks`, expected one of `minute`, `hour`, `day`, `week`, `month`, `year`"},
          {R"({"count":1,"interval":1,"unit":"Week"})",
           "unknown variant `Week`, expected one of `minute`, `hour`, `day`, `week`, `month`, `year`"},
          {R"({"count":1,"interval":1,"unit":"week","carry_over":1})",
           "invalid type: integer `1`, expected a boolean"},
      });
  // Column 18 is the closing quote of the second `count`.
  run("Frequency", from_text<frequency::Frequency>,
      {{R"({"count":1,"count":2,"interval":1,"unit":"week"})", "duplicate field `count` at line 1 column 18"}});

  // A row of inputs for `validate`; an empty `message` means that the frequency is valid.
  struct V {
    std::uint32_t count, interval;
    std::optional<std::int64_t> anchor;
    std::optional<std::string> message;
  };
  // Count is checked before interval, as the row with both at 0 shows. Both limits are inclusive,
  // so 1000 passes and 1001 doesn't. The anchor has an inclusive upper limit as well,
  // 7258118400000, but its size alone is not what is tested: the negative number of one greater
  // magnitude passes.
  for (const V& v : std::initializer_list<V>{
           {0, 0, std::nullopt, "count must be \u2265 1"},
           {1, 0, std::nullopt, "interval must be \u2265 1"},
           {1001, 1, std::nullopt, "count must be \u2264 1000"},
           {1, 1001, std::nullopt, "interval must be \u2264 1000"},
           {1000, 1000, std::nullopt, std::nullopt},
           {1, 1, 7258118400000, std::nullopt},
           {1, 1, 7258118400001, "anchor out of range"},
           {1, 1, -7258118400001, std::nullopt},
       }) {
    // The fields are set by position: count, interval, unit, carry_over, anchor. Unit and
    // carry_over stay the same for all rows, so a row's outcome depends on the three numbers
    // alone.
    frequency::Frequency f{v.count, v.interval, RecurrenceUnit::Week, false, v.anchor};
    EXPECT_EQ(f.validate(), v.message) << v.count << " " << v.interval;
  }

  // By position these are target 5, done 1, remaining 4, then the period's start at -10 and its
  // end at 99. All five are numbers, so only the distinct values in the written text would reveal
  // a swapped pair.
  frequency::GoalProgress p{5, 1, 4, -10, 99};
  EXPECT_EQ(json::write(p.to_json()), R"({"done":1,"period_end":99,"period_start":-10,"remaining":4,"target":5})");
}

// These records have no defaults in the rows below: a field left out is named as missing, and an
// array must have its full length. Extra keys such as `wind` are dropped.
TEST(WeatherRecords, ReadRowsAndForecasts) {
  // Measurements are floating numbers, so a whole 4 is accepted and comes back as `4.0`; `start`
  // is an integer and refuses 0.5. In an array the minimum temperature comes before the maximum,
  // while the written keys, being alphabetical, show the maximum first. A null temperature is a
  // type error, not a missing reading.
  run("WeatherDay", roundtrip<weather::WeatherDay>,
      {
          {R"({"start":0,"temperature_min_c":-1,"temperature_max_c":4,"precipitation_chance":0.5,"precipitation_mm":2,"wind":9})",
           R"({"precipitation_chance":0.5,"precipitation_mm":2.0,"start":0,"temperature_max_c":4.0,"temperature_min_c":-1.0})"},
          {R"([86400000,-1.5,4,0,0])",
           R"({"precipitation_chance":0.0,"precipitation_mm":0.0,"start":86400000,"temperature_max_c":4.0,"temperature_min_c":-1.5})"},
          {R"({"start":0.5,"temperature_min_c":-1,"temperature_max_c":4,"precipitation_chance":0,"precipitation_mm":0})",
           "invalid type: floating point `0.5`, expected i64"},
          {R"({"start":0,"temperature_min_c":-1,"temperature_max_c":4,"precipitation_chance":0})",
           "missing field `precipitation_mm`"},
          {R"({"start":0,"temperature_min_c":null,"temperature_max_c":4,"precipitation_chance":0,"precipitation_mm":0})",
           "invalid type: null, expected f64"},
          {R"([0,1,2,3])", "invalid length 4, expected struct WeatherDay with 5 elements"},
      });
  // An hour has a single temperature, so its array holds 4 elements: start, temperature, chance
  // and amount.
  run("WeatherHour", roundtrip<weather::WeatherHour>,
      {
          {R"([3600000,2,0.1,0])",
           R"({"precipitation_chance":0.1,"precipitation_mm":0.0,"start":3600000,"temperature_c":2.0})"},
          {R"([3600000,2,0.1])", "invalid length 3, expected struct WeatherHour with 4 elements"},
      });
  // The day number is limited only by its 16 unsigned bits: 65535 reads and 70000 doesn't. Code
  // using it can't take for granted that it lies within a year.
  run("WeatherDayStatistic", roundtrip<weather::WeatherDayStatistic>,
      {
          {R"({"day_of_year":65535,"temperature_min_mean_c":-3})",
           R"({"day_of_year":65535,"temperature_min_mean_c":-3.0})"},
          {R"({"day_of_year":70000,"temperature_min_mean_c":-3})", "invalid value: integer `70000`, expected u16"},
          {R"({"day_of_year":-1,"temperature_min_mean_c":-3})", "invalid value: integer `-1`, expected u16"},
          {R"([1])", "invalid length 1, expected struct WeatherDayStatistic with 2 elements"},
      });
  // Array forms nest: in `[1,2,3,[],[[0,-1,1,0,0]],[[1,-2]]]` the last two lists hold one day and
  // one statistic, each an array itself. Positions count from the start of the whole text, not of
  // the inner row. Column 40 is the colon just before the wrong map, 69 the closing quote of the
  // second `start`, and 80 the last digit of 70000.
  run("WeatherForecast", from_text<weather::WeatherForecast>,
      {
          {R"({"lat":45.5,"lon":-73.6,"fetched_at":5,"hours":[],"days":[],"statistics":[]})",
           R"({"days":[],"fetched_at":5,"hours":[],"lat":45.5,"lon":-73.6,"statistics":[]})"},
          {R"([1,2,3,[],[[0,-1,1,0,0]],[[1,-2]]])",
           R"({"days":[{"precipitation_chance":0.0,"precipitation_mm":0.0,"start":0,"temperature_max_c":1.0,"temperature_min_c":-1.0}],"fetched_at":3,"hours":[],"lat":1.0,"lon":2.0,"statistics":[{"day_of_year":1,"temperature_min_mean_c":-2.0}]})"},
          {R"({"lat":1,"lon":2,"fetched_at":3,"hours":{},"days":[],"statistics":[]})",
           "invalid type: map, expected a sequence at line 1 column 40"},
          {R"({"lat":1,"lon":2,"fetched_at":3,"hours":[],"days":[{"start":0,"start":1}],"statistics":[]})",
           "duplicate field `start` at line 1 column 69"},
          {R"({"lat":1,"lon":2,"fetched_at":3,"hours":[],"days":[],"statistics":[[1,-2],[70000,1]]})",
           "invalid value: integer `70000`, expected u16 at line 1 column 80"},
      });
}

}  // namespace
}  // namespace orvane
