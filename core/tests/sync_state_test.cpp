/*
 * Checks how the sync state's records are read from JSON and written back. Each case feeds a text
 * through the small readers below, which give either the record or the start of the error message,
 * and compares the result with an expected value. Records are accepted as objects, by field name,
 * and as arrays, by position. The exact error wordings are part of what is checked, so a reworded
 * message fails here. The round trips then show that what the writers produce is accepted by the
 * same readers.
 */
#include "support/ok.h"
#include "log/sync_state.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

template <class T>
json::JResult<T> text(std::string_view t) {
  return json::read_text<T>(t);
}

// Reads the text, or fails the test with the reading error.
template <class T>
T must(std::string_view t) {
  // A failed read is reported with its text and then gives a default T, so the caller's comparison
  // still runs instead of touching a missing value.
  auto r = text<T>(t);
  EXPECT_TRUE(r.ok()) << t << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? r.value() : T{};
}

// The start of the error text (positions follow it).
template <class T>
std::string error_of(std::string_view t) {
  // A text that reads well gives "(read)". Tests that compare against it with EXPECT_NE therefore
  // ask for some error, whatever its wording.
  auto r = text<T>(t);
  if (r.ok()) return "(read)";
  std::string m = r.error().message;
  auto at = m.find(" at line ");
  return at == std::string::npos ? m : m.substr(0, at);
}

TEST(SyncState, KnownAndShortRead) {
  // Every field of Known has a default, so an empty object and a short array both read. Unknown
  // members are skipped, nested ones included, while null, a repeated field or a fifth array
  // element is an error.
  EXPECT_EQ(must<Known>("{}"), (Known{"", "", "", false}));
  EXPECT_EQ(must<Known>(R"(["i","r"])"), (Known{"i", "r", "", false}));
  EXPECT_EQ(must<Known>(R"({"unlisted":true,"id":"x","extra":[1,{"a":2}]})"), (Known{"x", "", "", true}));
  EXPECT_EQ(error_of<Known>(R"({"id":null})"), "invalid type: null, expected a string");
  EXPECT_EQ(error_of<Known>(R"({"id":"a","id":"b"})"), "duplicate field `id`");
  EXPECT_EQ(error_of<Known>(R"(["a","b","c",true,5])"), "trailing characters");

  EXPECT_EQ(must<ShortRead>(R"({"answer":"a"})"), (ShortRead{"a", 0, 0}));
  // 4294967295 is the largest value wait can take. One more, or a negative number, is refused
  // below rather than wrapped.
  EXPECT_EQ(must<ShortRead>(R"(["a",4294967295,7])"), (ShortRead{"a", 4294967295u, 7}));
  EXPECT_EQ(error_of<ShortRead>(R"({"wait":1})"), "missing field `answer`");
  // ShortRead needs its answer, so unlike Known it cannot be read from an empty array.
  EXPECT_EQ(error_of<ShortRead>(R"([])"), "invalid length 0, expected struct ShortRead with 3 elements");
  EXPECT_NE(error_of<ShortRead>(R"({"answer":"a","wait":-1})"), "(read)");
  EXPECT_NE(error_of<ShortRead>(R"({"answer":"a","wait":4294967296})"), "(read)");
  EXPECT_EQ(error_of<ShortRead>(R"({"answer":"a","wait":null})"), "invalid type: null, expected u32");
}

TEST(SyncState, RegroupInfoAndMaps) {
  RegroupInfo r = must<RegroupInfo>(R"({"rows":{"d":[[4,4],[1,3]]},"covers":{"d":[[1,9]]}})");
  EXPECT_TRUE(r.replaces.empty());
  // Ranges may arrive unsorted and in pieces: [4,4] and [1,3] touch, so they come out as the
  // single range [1,4].
  EXPECT_EQ(r.rows.at("d").to_text(), "[[1,4]]");
  EXPECT_EQ(r.covers.at("d").to_text(), "[[1,9]]");
  // The array order is rows, covers, replaces. The first two are required and replaces may be left
  // out of an object.
  EXPECT_EQ(must<RegroupInfo>(R"([{"a":[]},{},["x"]])").replaces, std::vector<std::string>{"x"});
  EXPECT_EQ(error_of<RegroupInfo>(R"([{"a":[]}])"), "invalid length 1, expected struct RegroupInfo with 3 elements");
  EXPECT_EQ(error_of<RegroupInfo>(R"({"covers":{}})"), "missing field `rows`");
  EXPECT_EQ(error_of<RegroupInfo>(R"({"rows":{}})"), "missing field `covers`");
  EXPECT_EQ(error_of<RegroupInfo>(R"({"covers":{},"rows":{"d":[[1,2,3]]}})"), "trailing characters");
  // The same from a parsed value (an archive marker's header).
  auto v = json::parse(R"({"covers":{"d":[[1,2,3]]},"rows":{}})");
  // The same fault gets another message here: reading from a parsed value knows the array's
  // length, while reading from text stops at the third element.
  EXPECT_EQ(json::read<RegroupInfo>(json::In(v.value())).error().message,
            "invalid length 3, expected fewer elements in array");

  // Maps: the last of a repeated key wins; keys come out sorted.
  auto known = must<std::map<std::string, Known>>(R"({"b":{"id":"1"},"a":{},"b":{"id":"2"}})");
  // A repeated key is fine in a map, where a repeated field in a record is an error.
  ASSERT_EQ(known.size(), 2u);
  EXPECT_EQ(known.begin()->first, "a");
  EXPECT_EQ(known.at("b").id, "2");
  using Counts = std::map<std::string, std::uint64_t>;
  using Knowns = std::map<std::string, Known>;
  auto seen = must<Counts>(R"({"x":3,"y":18446744073709551615})");
  // The largest 64-bit value must come through exactly, without passing through a floating-point
  // number.
  EXPECT_EQ(seen.at("y"), 18446744073709551615ull);
  EXPECT_NE(error_of<Counts>(R"({"x":-1})"), "(read)");
  EXPECT_EQ(error_of<Knowns>("[]"), "invalid type: sequence, expected a map");
  auto texts = json::parse(R"({"k":"v"})");
  auto m = json::read<std::map<std::string, std::string>>(json::In(texts.value()));
  ASSERT_OK(m);
  EXPECT_EQ(m.value().at("k"), "v");
}

TEST(SyncState, HealthChecksAndOptionalRecords) {
  EXPECT_EQ(must<SelfProbe>(R"({"status":"alive","at":5})"), (SelfProbe{ProbeStatus::Alive, 5, {}, {}}));
  // A status word the reader does not know becomes Unknown and the record still reads. A status of
  // the wrong type, such as 5, fails.
  EXPECT_EQ(must<SelfProbe>(R"({"status":"sleeping","at":5})").status, ProbeStatus::Unknown);
  // A status may also be an object with the state as its key.
  EXPECT_EQ(must<SelfProbe>(R"({"status":{"down":null},"at":5,"reason":"x","since":1})"),
            (SelfProbe{ProbeStatus::Down, 5, "x", 1}));
  EXPECT_EQ(error_of<SelfProbe>(R"({"at":5})"), "missing field `status`");
  EXPECT_EQ(error_of<SelfProbe>(R"(["alive"])"), "invalid length 1, expected struct SelfProbe with 4 elements");
  EXPECT_EQ(error_of<SelfProbe>(R"({"status":5,"at":5})"), "invalid type: integer `5`, expected string or map");

  // A missing state means Running, whereas a state that is present but not known gives Unknown.
  EXPECT_EQ(must<SyncCheck>(R"({"expected_since":10})"), (SyncCheck{HostState::Running, {}, 10, {}}));
  EXPECT_EQ(must<SyncCheck>(R"({"state":"paused","expected_since":10})").state, HostState::Unknown);
  EXPECT_EQ(must<SyncCheck>(R"(["asleep",null,3])"), (SyncCheck{HostState::Asleep, {}, 3, {}}));
  EXPECT_EQ(error_of<SyncCheck>(R"({"state":"asleep"})"), "missing field `expected_since`");

  EXPECT_EQ(must<OwnTip>(R"([7,"h"])"), (OwnTip{7, "h"}));
  EXPECT_EQ(error_of<OwnTip>(R"({"seq":7})"), "missing field `hash`");
  EXPECT_EQ(error_of<OwnTip>(R"(["7","h"])"), "invalid type: string \"7\", expected u64");
  EXPECT_EQ(error_of<OwnTip>(R"([7])"), "invalid length 1, expected struct OwnTip with 2 elements");
  EXPECT_NE(error_of<OwnTip>(R"({"seq":-1,"hash":"h"})"), "(read)");

  // No field of FullListing is required, but a repeated one still fails.
  EXPECT_EQ(must<FullListing>("{}"), (FullListing{}));
  EXPECT_EQ(error_of<FullListing>(R"({"page":"p","page":"q"})"), "duplicate field `page`");

  // The optional rule: null is none, "nul..." fails, anything else is the record.
  for (auto t : {"null", "  null"}) {
    auto r = text<std::optional<OwnTip>>(t);
    ASSERT_TRUE(r.ok()) << t;
    EXPECT_FALSE(r.value().has_value());
  }
  // A text that starts like null but is not null must fail, and so must an empty one; neither may
  // pass as "none".
  EXPECT_FALSE(text<std::optional<OwnTip>>("nul").ok());
  EXPECT_FALSE(text<std::optional<OwnTip>>("nulx").ok());
  EXPECT_FALSE(text<std::optional<OwnTip>>("").ok());
  EXPECT_EQ(text<std::optional<RangeSet>>("[[1,2]]").value()->to_text(), "[[1,2]]");
}

TEST(SyncState, WritersReadBack) {
  SelfProbe p{ProbeStatus::Down, -5, std::nullopt, 7};
  // Keys are written in sorted order, and an absent optional is written as null rather than left
  // out.
  EXPECT_EQ(json::write(p.to_json()), R"({"at":-5,"reason":null,"since":7,"status":"down"})");
  SyncCheck c{HostState::Stopped, 1, 2, "boom"};
  OwnTip t{18446744073709551615ull, "h"};
  FullListing l{"s", std::nullopt};
  Known k{"i", "r", "c", true};
  ShortRead s{"a", 1, 2};
  // rows stays empty here. The reader insists on that field, so the writer has to write it even
  // when there is nothing in it.
  RegroupInfo g;
  g.covers["d"].insert_range(1, 5);
  g.replaces = {"x", "y"};
  EXPECT_EQ(must<SelfProbe>(json::write(p.to_json())), p);
  EXPECT_EQ(must<SyncCheck>(json::write(c.to_json())), c);
  EXPECT_EQ(must<OwnTip>(json::write(t.to_json())), t);
  EXPECT_EQ(must<FullListing>(json::write(l.to_json())), l);
  EXPECT_EQ(must<Known>(json::write(k.to_json())), k);
  EXPECT_EQ(must<ShortRead>(json::write(s.to_json())), s);
  EXPECT_EQ(must<RegroupInfo>(json::write(g.to_json())), g);
}

TEST(SyncState, ListingEntries) {
  // An entry needs just its path: the object and the one-element array leave the other three
  // fields empty.
  auto list = must<std::vector<cloud::Entry>>(R"([{"path":"facts/a"},["facts/b"],["p","i","r","c"]])");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (cloud::Entry{"facts/a", "", "", ""}));
  EXPECT_EQ(list[1], (cloud::Entry{"facts/b", "", "", ""}));
  EXPECT_EQ(list[2], (cloud::Entry{"p", "i", "r", "c"}));
  EXPECT_EQ(error_of<cloud::Entry>(R"({"id":"x"})"), "missing field `path`");
  EXPECT_EQ(error_of<cloud::Entry>(R"({"path":"p","rev":null})"), "invalid type: null, expected a string");
  // One bad entry fails the whole list; it is not skipped.
  EXPECT_EQ(error_of<std::vector<cloud::Entry>>(R"([{"path":"p"},{"id":"x"}])"), "missing field `path`");
  EXPECT_EQ(must<cloud::Entry>(json::write(list[2].to_json())), list[2]);
}

}  // namespace
}  // namespace orvane
