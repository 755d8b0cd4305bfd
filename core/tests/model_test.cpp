// The model's text parsers, item links, fixed tables and the item's written
// form; the byte-for-byte forms of each record are in the golden fixtures.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fact.h"
#include "base/json.h"
#include "log/log.h"
#include "base/text.h"
#include "model/calendar.h"
#include "model/contexts.h"
#include "model/enums.h"
#include "model/filter.h"
#include "model/flags.h"
#include "model/item.h"
#include "model/links.h"
#include "model/names.h"
#include "model/stavel.h"
#include "model/suggestions.h"

namespace orvane {
namespace {

// ------------------------------------------------------------- text parsers

template <class T>
std::string message_of(const Result<T>& r) {
  // A success turns into a fixed text, so a parser that wrongly accepts a word shows up as a plain
  // mismatch instead of a read of a missing error.
  return r.ok() ? std::string("(ok)") : r.error().message();
}

// Matching is exact: a capital, a leading space, a plural or an empty text is refused, and the
// message quotes the input unchanged.
TEST(TextParsers, RefuseEveryTextButTheExactWordsWithTheirMessages) {
  struct Row {
    std::string got;
    std::string want;
  };
  // The wording differs by parser. A block kind, suggestion state or refusal motive lists the
  // accepted words, a priority or participant type doesn't, and an item type names no field at
  // all. Changing one message means changing its row here.
  const std::vector<Row> rows = {
      {message_of(priority_from_str("High")), "invalid value for field “priority”: “High” is not a priority"},
      {message_of(priority_from_str(" low")), "invalid value for field “priority”: “ low” is not a priority"},
      {message_of(participant_type_from_str("Service")),
       "invalid value for field “type”: “Service” is not a participant type"},
      {message_of(block_kind_from_str("x")),
       "invalid value for field “block_kind”: “x” is not a block kind (implementation, release)"},
      {message_of(block_kind_from_str("Release")),
       "invalid value for field “block_kind”: “Release” is not a block kind (implementation, release)"},
      {message_of(block_kind_from_str(" release")),
       "invalid value for field “block_kind”: “ release” is not a block kind (implementation, release)"},
      {message_of(block_kind_from_str("")),
       "invalid value for field “block_kind”: “” is not a block kind (implementation, release)"},
      {message_of(suggestion_state_parse("Accepted")),
       "invalid value for field “state”: “Accepted”: pending, accepted, refused, withdrawn or replaced"},
      {message_of(suggestion_state_parse("")),
       "invalid value for field “state”: “”: pending, accepted, refused, withdrawn or replaced"},
      {message_of(refusal_motive_from_str("later")),
       "invalid value for field “motive”: “later”: not_done_yet, partial, wrong_task or already_applied"},
      {message_of(item_type_from_str("Task")), "unknown item type: Task"},
      {message_of(item_type_from_str("tasks")), "unknown item type: tasks"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want);

  EXPECT_EQ(priority_from_str("urgent").value(), Priority::Urgent);
  EXPECT_EQ(participant_type_from_str("service").value(), ParticipantType::Service);
  EXPECT_EQ(block_kind_from_str("release").value(), BlockKind::Release);
  EXPECT_EQ(block_kind_from_str("implementation").value(), BlockKind::Implementation);
  EXPECT_EQ(suggestion_state_parse("replaced").value(), SuggestionState::Replaced);
  EXPECT_EQ(refusal_motive_from_str("already_applied").value(), RefusalMotive::AlreadyApplied);
  // An unknown item type has its own error kind, while a bad priority is an invalid value whose
  // text() is the field name rather than the refused word.
  EXPECT_EQ(item_type_from_str("Task").error().kind(), ErrorKind::UnknownType);
  EXPECT_EQ(priority_from_str("High").error().kind(), ErrorKind::InvalidValue);
  EXPECT_EQ(priority_from_str("High").error().text(), "priority");
}

// An item type has two spellings that can differ, and the parser takes both: ReleaseStep is
// "release_step" as text and "releasestep" in JSON. Milestone is the same in both.
TEST(TextParsers, ItemTypesReadTheirTextWordAndTheJsonWord) {
  // The index is cast straight to ItemType, so the enumerators have to run from 0 without gaps,
  // one for each entry of the word table.
  for (std::size_t i = 0; i < json::EnumWords<ItemType>::words.size(); ++i) {
    auto t = static_cast<ItemType>(i);
    EXPECT_EQ(item_type_from_str(item_type_text(t)).value(), t);
    EXPECT_EQ(item_type_from_str(json::word(t)).value(), t);
  }
  EXPECT_EQ(item_type_text(ItemType::ReleaseStep), "release_step");
  EXPECT_EQ(json::word(ItemType::ReleaseStep), "releasestep");
  EXPECT_EQ(item_type_text(ItemType::Milestone), json::word(ItemType::Milestone));
}

// Unlike the parsers above, this one trims first and answers an unknown word with nullopt instead
// of an error. The no-break space U+00A0 counts as white space, but letter case still matters.
TEST(TextParsers, KeyKindTrimsWhiteSpaceAndGivesNoneOtherwise) {
  EXPECT_EQ(key_kind_parse(" agent "), KeyKind::Agent);
  EXPECT_EQ(key_kind_parse("\u00A0shared\t"), KeyKind::Shared);
  EXPECT_EQ(key_kind_parse("person"), KeyKind::Person);
  EXPECT_EQ(key_kind_parse("app"), std::nullopt);
  EXPECT_EQ(key_kind_parse("Agent"), std::nullopt);
  EXPECT_EQ(key_kind_parse(""), std::nullopt);
}

// ------------------------------------------------------------- links

TEST(Links, Slugs) {
  // Accented letters fold to their base letter, and a run of other characters becomes one hyphen,
  // with none left at either end. In "Café menu, now!" the comma and space give a single hyphen
  // and the "!" disappears. The ligatures fold to one letter, so "Œuvre" becomes "ouvre" and not
  // "oeuvre".
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Fix the Café menu, now!", "fix-the-cafe-menu-now"},
      {"???", ""},
      {"", ""},
      {"  --Hello__World--  ", "hello-world"},
      {"ÀÉÎÕÜ ÇÑ Ÿ Œuvre æon", "aeiou-cn-y-ouvre-aon"},
      // Letters outside the fold list count as separators.
      {"Straße Øst þing", "stra-e-st-ing"},
      // İ lower-cases to i and a combining dot; the Kelvin and Angstrom signs fold.
      {"İstanbul \u212A\u212B", "i-stanbul-ka"},
      {"v2.0 → 3", "v2-0-3"},
  };
  for (const auto& [title, want] : rows) EXPECT_EQ(links::slug(title), want) << title;
}

TEST(Links, LongSlugsEndAtAWholeWord) {
  std::string words;
  for (int i = 0; i < 20; ++i) words += "word" + std::to_string(i) + " ";
  std::string s = links::slug(words);
  EXPECT_LE(s.size(), 60u);
  EXPECT_NE(s.back(), '-');
  // Shows that the last word wasn't cut: the word followed by a space must be found at the same
  // place as the word alone. A cut "wor" would be found at 0, but "wor " nowhere.
  EXPECT_EQ(words.find(s.substr(s.rfind('-') + 1) + " "), words.find(s.substr(s.rfind('-') + 1)));
  // Ten words of five bytes and nine hyphens make 59 bytes. The next hyphen would be byte 60 and
  // "word10" would run past the limit, so the slug ends at word9.
  EXPECT_EQ(s, "word0-word1-word2-word3-word4-word5-word6-word7-word8-word9");

  // One word longer than 60 bytes stays cut at 60.
  EXPECT_EQ(links::slug(std::string(70, 'a')), std::string(60, 'a'));
  // A hyphen at byte 60 goes; the word before it stays whole.
  EXPECT_EQ(links::slug(std::string(60, 'b') + " c"), std::string(60, 'b'));
  // The cut at 60 falls inside the run of x, so the slug falls back to the last hyphen and keeps
  // "a". The single long word above has no hyphen to fall back to, which is why it stays cut.
  EXPECT_EQ(links::slug("a " + std::string(70, 'x')), "a");
}

// When the slug is empty, the path ends after the id with no trailing slash. The type segment is
// the text spelling, "release_step", which is also the one the address readers below accept.
TEST(Links, PathsAndAddresses) {
  EXPECT_EQ(links::item_path(ItemType::Task, "id1", "Fix the Café menu, now!"), "/task/id1/fix-the-cafe-menu-now");
  EXPECT_EQ(links::item_path(ItemType::Bug, "id1", "???"), "/bug/id1");
  EXPECT_EQ(links::item_path(ItemType::ReleaseStep, "s", "Angle one"), "/release_step/s/angle-one");
  links::Hosts hosts;
  hosts.base_url = "https://tracker.test";
  EXPECT_EQ(links::item_url(ItemType::Ticket, "x", "A b", hosts), "https://tracker.test/ticket/x/a-b");
  // Without a hosts argument the address is built on default_hosts().
  EXPECT_EQ(links::item_url(ItemType::Ticket, "x", "A b"), links::default_hosts().base_url + "/ticket/x/a-b");
  // The address is the path under the host, whatever the title leaves of the slug.
  for (const char* title : {"Fix the Café menu, now!", "???", "", "x y z", "— ✓ é"})
    EXPECT_EQ(links::item_url(ItemType::ReleaseStep, "s-1", title, hosts),
              hosts.base_url + links::item_path(ItemType::ReleaseStep, "s-1", title))
        << title;
}

TEST(Links, LooksLikeAnId) {
  // One to eight letters may stand before the hyphen; none or nine fail. After it, four characters
  // pass while three, or a further "-X", fail. Lower case is accepted, but nothing is trimmed, so
  // a space at either end refuses the text, and accented letters don't count.
  const std::vector<std::pair<std::string, bool>> rows = {
      {"TD-7K3F", true},  {"td-7k3f", true},      {"A-1234", true},      {"ABCDEFGH-1234", true},
      {"ABCDEFGHI-1234", false}, {"-1234", false}, {"TD-7K3", false},   {"TD-7K3F-X", false},
      {"TD7K3F", false},  {" TD-7K3F", false},    {"TD-7K3F ", false},   {"TD-ÉÉÉÉ", false},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(links::looks_like_id(text), want) << text;
}

// There are two ways to a code. A type word followed by an id in the path works on any host, or
// with no host at all; an "item" query parameter counts only on the app and site hosts. The code
// comes back in upper case.
TEST(Links, ItemCodesFromAddresses) {
  // The hosts come from the defaults rather than from literals, so these rows follow a change of
  // host.
  const auto& own = links::default_hosts();
  const std::string app = "https://" + own.app_host;
  const std::string site = "http://" + own.site_host;
  // A candidate that isn't an id doesn't end the search: "task/not-an-id" is passed over for
  // "bug/ab-cdef", and a blank first "item" for the second one, which is trimmed. The type word is
  // matched exactly, so "Task" and "releasestep" find nothing. A "?item=" after "#" belongs to the
  // fragment and is ignored, and the host is compared without regard to case.
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"https://other.example/anything/task/td-7k3f/some-slug", "TD-7K3F"},
      {app + "/board?view=2&item=td-7k3f#top", "TD-7K3F"},
      {"  " + site + "?item=%20&item= ab-cdef \t", "AB-CDEF"},
      {"https://other.example/board?item=td-7k3f", std::nullopt},
      {"td-7k3f", std::nullopt},
      {"task/td-7k3f", "TD-7K3F"},
      {"https://x.example/release_step/rs-abcd", "RS-ABCD"},
      {"https://x.example/releasestep/rs-abcd", std::nullopt},
      {"https://x.example/Task/td-7k3f", std::nullopt},
      {"https://x.example/task/not-an-id/bug/ab-cdef", "AB-CDEF"},
      {"https://x.example/task/td-7k3f?item=zz-zzzz", "TD-7K3F"},
      // A port or user part makes the host differ.
      {"https://" + own.app_host + ":8080/board?item=td-7k3f", std::nullopt},
      {"https://me@" + own.app_host + "/board?item=td-7k3f", std::nullopt},
      {"https://" + ascii_upper(own.app_host) + "/b?item=td-7k3f", "TD-7K3F"},
      {app + "/board#x?item=td-7k3f", std::nullopt},
      {app + "/board?items=td-7k3f", std::nullopt},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(links::item_code_from_url(text), want) << text;
}

TEST(Links, TokensAndLinearIssues) {
  // The token is whatever segment follows the type word. It need not look like an item code and it
  // keeps its case, so a caller gets "0190-abc" or "Mixed_Case" as written. A type word with
  // nothing after it gives none, and so does "bugs", because the whole segment has to match.
  EXPECT_EQ(links::item_token_from_url("https://own.example/bug/0190-abc/crash"), "0190-abc");
  EXPECT_EQ(links::item_token_from_url("bug/Mixed_Case"), "Mixed_Case");
  EXPECT_EQ(links::item_token_from_url("https://x.example/bug"), std::nullopt);
  EXPECT_EQ(links::item_token_from_url("https://x.example/bugs/x"), std::nullopt);

  const std::string host = links::default_hosts().linear_host;
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"https://" + host + "/acme/issue/abc-123/some-title", "ABC-123"},
      {" https://" + host + "/acme/issue/abc-123?x=1 ", "ABC-123"},
      {"https://sub." + host + "/acme/issue/ABC-123", std::nullopt},
      {"https://" + host + "/acme/project/ABC-123", std::nullopt},
      {"https://" + host + "/acme/issue", std::nullopt},
      {"https://" + host + ":443/acme/issue/abc-1", std::nullopt},
      {"https://" + host, std::nullopt},
      {host + "/acme/issue/abc-1", std::nullopt},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(links::linear_issue_id(text), want) << text;
}

// ------------------------------------------------------------- fixed tables

TEST(BuiltinContexts, LookUpWholeIdsOnly) {
  // Contexts and their values are looked up separately, so "ctx-weather-sunny" finds no context
  // and "ctx-weather" finds no value. A shortened id, another case or a leading space finds
  // nothing either.
  auto work = builtin_context("ctx-work");
  ASSERT_TRUE(work);
  EXPECT_EQ(work->name, "Domain");
  EXPECT_EQ(work->icon, "work");
  EXPECT_EQ(work->position, 2u);
  // The order is text and the position a number: position 2 goes with the order "3".
  EXPECT_EQ(work->default_order(), "3");
  auto chores = builtin_context_value("ctx-work-chores");
  ASSERT_TRUE(chores);
  EXPECT_EQ(chores->context, "ctx-work");
  EXPECT_EQ(chores->name, "Chores");
  EXPECT_EQ(chores->order, "3");
  for (const char* none : {"ctx-weather-sunny", "ctx-weather-", "CTX-WORK", " ctx-work", "ctx-wor"})
    EXPECT_FALSE(builtin_context(none)) << none;
  for (const char* none : {"ctx-weather", "ctx-place", "ctx-work-Work"}) EXPECT_FALSE(builtin_context_value(none));
  // Every built-in value belongs to a built-in context; the place has none.
  for (const auto& v : builtin_context_values()) EXPECT_TRUE(builtin_context(v.context)) << v.id;
}

TEST(Names, LegacyCatalogueKeepsTheCataloguesOrder) {
  // The size, first and last names pin the legacy list, so adding or removing a name means
  // changing this count.
  EXPECT_EQ(tools::access::legacy_tool_names().size(), 88u);
  EXPECT_EQ(tools::access::legacy_tool_names().front(), "whats_next");
  EXPECT_EQ(tools::access::legacy_tool_names().back(), "run_code_task");
  std::vector<std::string> catalogue = {"write_document", "get_item", "whats_next", "Get_Item", "run_code_task"};
  // The result follows the order of the argument, not of the legacy list: "get_item" stays ahead
  // of "whats_next", although "whats_next" opens the legacy list. "Get_Item" drops out because
  // case counts.
  EXPECT_EQ(tools::access::legacy_catalog(catalogue), (std::vector<std::string>{"get_item", "whats_next", "run_code_task"}));
  std::vector<std::string> other = {"whats_next", "x"};
  // The two calls split the catalogue between them, each keeping its order. The name "x", which
  // only the other list holds, appears in neither result.
  EXPECT_EQ(tools::access::keep_held(catalogue, other), (std::vector<std::string>{"whats_next"}));
  EXPECT_EQ(tools::access::keep_not_held(catalogue, other),
            (std::vector<std::string>{"write_document", "get_item", "Get_Item", "run_code_task"}));
}

TEST(Names, Shells) {
  // The answer is the first unknown name in list order, spelled as given; a list of known names
  // and an empty list both give none.
  EXPECT_EQ(first_unknown_shell({"web", "android", "linux"}), "android");
  EXPECT_EQ(first_unknown_shell({"Web"}), "Web");
  EXPECT_EQ(first_unknown_shell({"ios", "macos", "web", "windows", "engine"}), std::nullopt);
  EXPECT_EQ(first_unknown_shell({}), std::nullopt);
}

TEST(Names, ReleaseNoteLinesLoseBulletsAndWhiteSpace) {
  // White space, hyphens, asterisks and underscores are stripped from both ends in any mixture,
  // until another character stops it. So "**Bold** note__" keeps its inner asterisks, "well-known"
  // keeps its hyphen, and a line made only of such characters becomes empty. Unicode spaces such
  // as U+3000 and the separator U+2029 are stripped too.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"- Faster sync", "Faster sync"},
      {"**Bold** note__", "Bold** note"},
      {"***", ""},
      {"_ _ -", ""},
      {"\u3000\u00A0 * a well-known fix -\u2029", "a well-known fix"},
      {"x", "x"},
      {"", ""},
  };
  for (const auto& [line, want] : rows) EXPECT_EQ(trim_release_note_line(line), want) << line;
}

TEST(Names, Rfc3339Times) {
  // Values are milliseconds since 1970 in UTC, negative before it. The offset is subtracted: 01:30
  // at +01:30 and 23:00 the evening before at -01:00 both give the midnight of the first row. The
  // offset or Z is required, a fraction needs at least one digit, and the calendar is checked, so
  // 29 February passes in 2024 and fails in 2025. Nothing may follow the time, not even a space.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> rows = {
      {"2026-01-01T00:00:00Z", 1767225600000},
      {"2026-01-01t00:00:00z", 1767225600000},
      {"2026-01-01T01:30:00+01:30", 1767225600000},
      {"2025-12-31T23:00:00-01:00", 1767225600000},
      {"2026-01-01T00:00:00.25Z", 1767225600250},
      {"2026-01-01T00:00:00.123456Z", 1767225600123},
      {"1969-12-31T23:59:59Z", -1000},
      {"2024-02-29T12:00:00Z", 1709208000000},
      {"2025-02-29T12:00:00Z", std::nullopt},
      {"2026-01-01 00:00:00Z", std::nullopt},
      {"2026-01-01T00:00:00", std::nullopt},
      {"2026-01-01T24:00:00Z", std::nullopt},
      {"2026-01-01T00:00:00.Z", std::nullopt},
      {"2026-1-01T00:00:00Z", std::nullopt},
      {"2026-01-01T00:00:00Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(rfc3339_ms(text), want) << text;
}

// A release is dropped when it is a draft, when its tag is missing or not a string, or when the
// value isn't an object. Other fields of the wrong type fall back to a default and the release
// stays.
TEST(Names, GhReleasesFromTheReleasesList) {
  auto read = [](const char* text) { return GhRelease::from_github(json::parse(text).value()); };
  EXPECT_FALSE(read(R"({"draft":true,"tag_name":"v1"})"));
  EXPECT_FALSE(read(R"({"name":"x"})"));
  EXPECT_FALSE(read(R"({"tag_name":5})"));
  EXPECT_FALSE(read(R"(["v1"])"));
  // Only a JSON true counts as true: the string "true" doesn't make this a draft, and the number 1
  // doesn't make it a prerelease. A null name reads as an empty one.
  auto r = read(R"({"draft":"true","tag_name":"v2","name":null,"html_url":"https://e/x","prerelease":1,
                    "published_at":"2026-01-01T00:00:00Z"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tag, "v2");
  EXPECT_EQ(r->name, "");
  EXPECT_EQ(r->url, "https://e/x");
  EXPECT_FALSE(r->prerelease);
  EXPECT_EQ(r->published_at, 1767225600000);
  auto p = read(R"({"tag_name":"v3","prerelease":true,"published_at":"soon"})");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->prerelease);
  // A date that can't be read becomes 0 and doesn't cost the release.
  EXPECT_EQ(p->published_at, 0);
}

// ------------------------------------------------------------- small helpers

TEST(Helpers, FlagCohorts) {
  // Only properties of type "cohort" count, collected over all groups in order. Numbers become
  // text, so 42 gives "42" and 1.5 gives "1.5". An empty string, a boolean or a missing value is
  // skipped, and so is a group without properties.
  auto groups = json::parse(R"([{"properties":[{"type":"person","value":"x"},{"type":"cohort","value":42},
      {"type":"cohort","value":""},{"type":"cohort","value":"7"}]},{"rollout":5},
      {"properties":[{"type":"cohort","value":true},{"type":"cohort","value":1.5},{"type":"cohort"}]}])")
                    .value();
  EXPECT_EQ(flag_cohorts(groups.get_ref<const json::Array&>()), (std::vector<std::string>{"42", "7", "1.5"}));
}

// The window is closed at both ends: for 10 to 20, an event ending at 10 or starting at 20 is in,
// while one ending at 9 or starting at 21 is out.
TEST(Helpers, EventsInAWindowTouchItsEnds) {
  std::vector<ExternalEvent> events(4);
  events[0].start = 0, events[0].end = 9;    // ends before
  events[1].start = 0, events[1].end = 10;   // ends at the start
  events[2].start = 20, events[2].end = 30;  // starts at the end
  events[3].start = 21, events[3].end = 25;  // starts after
  auto in = events_in_window(events, 10, 20);
  ASSERT_EQ(in.size(), 2u);
  // The results point into the events vector rather than at copies, so it must outlive them and
  // not be resized while they are in use.
  EXPECT_EQ(in[0], &events[1]);
  EXPECT_EQ(in[1], &events[2]);
}

TEST(Helpers, SharedSnapshotsSkipWhatDoesNotRead) {
  FactLog log;
  std::uint64_t seq = 0;
  // Each call adds one fact with a higher sequence number and time than the one before, so of two
  // facts for the same entity and attribute, the later put is the newer.
  auto put = [&](const char* e, const char* a, const char* v) {
    Fact f;
    f.seq = ++seq;
    f.dev = "d1";
    f.ts = static_cast<std::int64_t>(seq);
    f.e = e;
    f.a = a;
    f.v = json::parse(v).value();
    f.by = "p1";
    log.apply(std::move(f));
  };
  // The "%" is a placeholder for the calendar id, and it must stay the first one in the text,
  // since snapshot() replaces only the first it finds.
  const char* good = R"({"updated_at":1,"start":2,"end":3,"device":"d","shared":true,)"
                     R"("calendar":{"id":"%","name":"n","source":"apple","color":"#000"},"events":[]})";
  auto snapshot = [&](const char* id) {
    std::string s = good;
    s.replace(s.find('%'), 1, id);
    return s;
  };
  put("shared-calendar:b", "snapshot", snapshot("b").c_str());
  // This calendar is empty and lacks its id, so the snapshot can't be read; it is skipped and the
  // others are still listed.
  put("shared-calendar:a", "snapshot", R"({"updated_at":1,"start":2,"end":3,"device":"d","calendar":{},"events":[]})");
  // The second fact for the same entity replaces this one, so the list holds "c" once and never
  // "c-old".
  put("shared-calendar:c", "snapshot", snapshot("c-old").c_str());
  put("shared-calendar:c", "snapshot", snapshot("c").c_str());
  put("shared-calendar:d", "title", R"("no snapshot")");
  // This entity lacks the colon of the prefix, and the next one differs from it in a single
  // letter. In sort order they fall just before and just after the entities that match, so they
  // catch a prefix scan that starts too early or ends too late.
  put("shared-calendar", "snapshot", snapshot("outside").c_str());
  put("shared-calendas:x", "snapshot", snapshot("outside").c_str());
  auto list = shared_snapshots(log, "shared-calendar:");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].calendar.id, "b");
  EXPECT_EQ(list[1].calendar.id, "c");
}

TEST(Helpers, OwnerNames) {
  // The owner comes first when there is one, ahead of the other names in their given order; no
  // empty entry stands in for a missing owner.
  EXPECT_EQ(stavel_owner_names(std::nullopt, {"a", "b"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(stavel_owner_names(std::string("o"), {"a", "b"}), (std::vector<std::string>{"o", "a", "b"}));
  EXPECT_TRUE(stavel_owner_names(std::nullopt, {}).empty());
}

// ------------------------------------------------------------- records

TEST(FilterRecord, WrittenFiltersReadBackEqual) {
  // False, 0 and the smallest 64-bit integer are easily mistaken for unset values or damaged on
  // the way through JSON. Comparing the whole filter shows that all of them come back.
  Filter f;
  f.types = {ItemType::ReleaseStep, ItemType::Bug};
  f.depth = ListDepth::Tree;
  f.refined = false;
  f.limit = 0;
  f.due_start = std::numeric_limits<std::int64_t>::min();
  f.priorities = {Priority::Urgent};
  f.release_steps = true;
  auto back = Filter::read_json(f.to_json());
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back.value(), f);
  // A filter with nothing set writes no keys, not keys holding null.
  EXPECT_EQ(json::write(Filter{}.to_json()), "{}");
}

TEST(ItemRecord, WritesAllKeysButTheStepOnesWhenAbsent) {
  Item it;
  it.id = "i1";
  it.executor = Executor::agent();
  json::Value v = it.to_json();
  // The two step keys aren't among these 77, and setting both gives the 79 below. A new key that
  // is always written has to raise both counts.
  EXPECT_EQ(v.size(), 77u);
  EXPECT_FALSE(v.contains("release_step"));
  EXPECT_FALSE(v.contains("step_results"));
  std::string text = json::write(v);
  // The first key here and the last one below pin both ends of the written order, "alerts" to
  // "when".
  EXPECT_EQ(text.rfind("{\"alerts\":", 0), 0u) << text;
  const std::string last = R"(,"when":{"available":null,"due":null}})";
  EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
  EXPECT_NE(text.find(R"("executor":{"type":"agent"})"), std::string::npos);
  // An unset single value is written as null and an empty list as [], so a reader finds the key in
  // either case.
  for (const char* key : {"list", "assignee", "priority", "recurrence", "goal", "lock", "hill"})
    EXPECT_TRUE(v.at(key).is_null()) << key;
  EXPECT_EQ(json::write(v.at("comments")), "[]");
  EXPECT_EQ(json::write(v.at("when")), R"({"available":null,"due":null})");

  // The middle member is unset and leaves no key in the written step, and the absent key kind of
  // the result below is left out in the same way.
  it.release_step = StepSpec{StepKind::Review, std::nullopt, "rc1"};
  it.step_results.push_back(StepResultWrite{json::Value(true), "p", ParticipantType::Agent, std::nullopt, 5});
  v = it.to_json();
  EXPECT_EQ(v.size(), 79u);
  EXPECT_EQ(json::write(v.at("release_step")), R"({"candidate":"rc1","kind":"review"})");
  EXPECT_EQ(json::write(v.at("step_results")), R"([{"at":5,"author":"p","author_kind":"agent","value":true}])");
}

TEST(SuggestionStatsForField, CountsStatesMotivesAndTheAcceptanceRate) {
  using S = SuggestionState;
  // A refusal built without a motive keeps an empty one, which the statistics count under "none".
  auto sug = [](std::string field, std::string author, S state, std::optional<RefusalMotive> motive = {}) {
    ChangeSuggestion c;
    c.field = std::move(field);
    c.author = std::move(author);
    c.state = state;
    c.motive = motive;
    return c;
  };
  // "title" has three accepted and one refused, "due" three refused, one withdrawn and one
  // replaced, and "priority" two still pending. The entry under "Title" must not be counted with
  // "title", because field names are compared by case.
  const std::vector<ChangeSuggestion> all = {
      sug("title", "a1", S::Accepted),
      sug("title", "a1", S::Accepted),
      sug("title", "a2", S::Accepted),
      sug("title", "a1", S::Refused),
      sug("Title", "a1", S::Refused, RefusalMotive::Partial),
      sug("due", "a1", S::Refused, RefusalMotive::WrongTask),
      sug("due", "a2", S::Refused, RefusalMotive::WrongTask),
      sug("due", "a2", S::Refused),
      sug("due", "a2", S::Withdrawn),
      sug("due", "a2", S::Replaced),
      sug("priority", "a1", S::Pending),
      sug("priority", "a1", S::Pending),
  };
  struct Case {
    const char* field;
    std::optional<std::string_view> author;
    const char* want;  // nullptr: left out
  };
  // The rate is accepted over accepted plus refused: 3/4 for "title", and 2/3 once only author a1
  // counts. Withdrawn and replaced suggestions raise the total but not the divisor, so "due" has a
  // total of 5 and a rate of 0/3. With only pending ones nothing is decided, and the rate is null
  // rather than 0.
  const Case cases[] = {
      {"title", std::nullopt,
       R"({"acceptance_rate":0.75,"accepted":3,"field":"title","motives":{"none":1},"pending":0,"refused":1,"replaced":0,"total":4,"withdrawn":0})"},
      {"title", "a1",
       R"({"acceptance_rate":0.6666666666666666,"accepted":2,"field":"title","motives":{"none":1},"pending":0,"refused":1,"replaced":0,"total":3,"withdrawn":0})"},
      {"due", std::nullopt,
       R"({"acceptance_rate":0.0,"accepted":0,"field":"due","motives":{"none":1,"wrong_task":2},"pending":0,"refused":3,"replaced":1,"total":5,"withdrawn":1})"},
      {"priority", std::nullopt,
       R"({"acceptance_rate":null,"accepted":0,"field":"priority","motives":{},"pending":2,"refused":0,"replaced":0,"total":2,"withdrawn":0})"},
      {"due", "a3", nullptr},
      {"TITLE", std::nullopt, nullptr},
      {"priority", "A1", nullptr},
  };
  for (const Case& c : cases) {
    auto stats = suggestion_stats_for_field(all, c.field, c.author);
    // When no suggestion matches both field and author, there is no result at all, as opposed to
    // one filled with zeros. The author is compared by case too, so "A1" doesn't find "a1".
    if (!c.want) {
      EXPECT_FALSE(stats.has_value()) << c.field;
      continue;
    }
    ASSERT_TRUE(stats.has_value()) << c.field;
    EXPECT_EQ(json::write(stats->to_json()), c.want) << c.field;
  }
  EXPECT_FALSE(suggestion_stats_for_field({}, "title", std::nullopt).has_value());
}

TEST(StavelToml, StringsAndListsAreQuotedAndEscaped) {
  const std::pair<std::string, std::string> strings[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {std::string("q\"b\\t\tc\x01") + "é", "\"q\\\"b\\\\t\\tc\\u0001é\""},
      // TOML refuses a raw DEL in a basic string.
      {"\b\f\n\r\x1f\x7f", "\"\\b\\f\\n\\r\\u001f\\u007f\""},
  };
  for (const auto& [text, want] : strings) EXPECT_EQ(stavel::toml_str(text), want) << want;
  EXPECT_EQ(stavel::toml_str_list({}), "[]");
  EXPECT_EQ(stavel::toml_str_list({"security"}), R"(["security"])");
  // Entries are quoted by the same rules as single strings, and an empty string stays an entry.
  EXPECT_EQ(stavel::toml_str_list({"a", "b \"c\"", ""}), R"(["a", "b \"c\"", ""])");
  EXPECT_EQ(stavel::toml_str_list({"\x7f"}), R"(["\u007f"])");
}

TEST(StavelText, VersionsLoginsKeysAndProducts) {
  struct VersionCase {
    const char* text;
    bool at_least;
  };
  // The rows straddle the embedded version: 2.3.0 reaches it and 2.2.9 doesn't, so raising that
  // version means changing them. Parts compare as numbers, which puts 2.10.0 above 2.3.0. A
  // pre-release ranks below its own release, but 3.0.0-rc.1 still passes on its major number.
  // Build text is ignored. Spaces and any number of leading "v" are dropped, but not "V", and
  // exactly three numbers are needed.
  for (const VersionCase& c : std::vector<VersionCase>{{"2.3.0", true},
                                                        {" v2.3.0 ", true},
                                                        {"vv2.3.0", true},
                                                        {"2.10.0", true},
                                                        {"3.0.0-rc.1", true},
                                                        {"2.3.0+build.7", true},
                                                        {"2.3.0-beta", false},
                                                        {"2.2.9", false},
                                                        {"V2.3.0", false},
                                                        {"2.3", false},
                                                        {"2.3.0.1", false},
                                                        {"2..0", false},
                                                        {"", false}})
    EXPECT_EQ(stavel_version_at_least_embedded(c.text), c.at_least) << c.text;
  // What follows the hyphen survives only as the false flag, and the build text leaves no trace.
  EXPECT_EQ(parse_stavel_version("2.3.0-rc.1+x"), (StavelVersion{2, 3, 0, false}));

  using Numbers = std::optional<std::vector<std::uint64_t>>;
  // A ref may have one to three numbers and isn't padded: "v2" gives {2}, not {2, 0, 0}. Only one
  // leading "v" is allowed here, while the version reader above drops several.
  EXPECT_EQ(stavel::ref_numbers("v2"), (Numbers{{2}}));
  EXPECT_EQ(stavel::ref_numbers("v2.3"), (Numbers{{2, 3}}));
  EXPECT_EQ(stavel::ref_numbers("2.3.0"), (Numbers{{2, 3, 0}}));
  for (const char* none : {"vv2", "2.3.0.1", "main", ""}) EXPECT_EQ(stavel::ref_numbers(none), std::nullopt) << none;

  // Thirty-nine characters is the longest login accepted. An underscore is refused, but a leading
  // hyphen is let through.
  EXPECT_TRUE(stavel::is_login(std::string(39, 'a')));
  EXPECT_FALSE(stavel::is_login(std::string(40, 'a')));
  EXPECT_FALSE(stavel::is_login("a_b"));
  EXPECT_TRUE(stavel::is_login("-a"));

  using Login = std::optional<std::string>;
  // Surrounding space and every leading "@" are dropped, and a person's login keeps its case. An
  // app, written as "app/Name" or "Name[bot]" in any case, ends up as the lower-case name followed
  // by "[bot]". If nothing is left of the name, as in "app/" or "[bot]", there is no login.
  EXPECT_EQ(stavel::coordinator_login(" @@Octo-Cat"), Login("Octo-Cat"));
  EXPECT_EQ(stavel::coordinator_login("app/My-App"), Login("my-app[bot]"));
  EXPECT_EQ(stavel::coordinator_login("Renovate[BOT]"), Login("renovate[bot]"));
  for (const char* none : {"[bot]", "app/", "a b"}) EXPECT_EQ(stavel::coordinator_login(none), std::nullopt) << none;

  // A key may end in a hyphen but not start with one; capitals, underscores and the empty text are
  // refused.
  EXPECT_TRUE(stavel::is_key("ux-review"));
  EXPECT_TRUE(stavel::is_key("ux-"));
  for (const char* bad : {"UX", "-ux", "", "u_x"}) EXPECT_FALSE(stavel::is_key(bad)) << bad;

  // The owner up to the slash is dropped, the rest is lower-cased, and each run of other
  // characters becomes one hyphen, with none at the ends. Accents aren't folded as in links::slug:
  // in "Café Bar" the é and the space together make one hyphen, giving "caf-bar" and not
  // "cafe-bar".
  const std::pair<const char*, const char*> products[] = {
      {"Owner/My_Repo.rs", "my-repo-rs"}, {"owner/--Web--App--", "web-app"}, {"owner/", ""},
      {"Shop", "shop"},                   {"o/Caf\xC3\xA9 Bar", "caf-bar"}};
  for (const auto& [repo, want] : products) EXPECT_EQ(stavel::product_from_repo(repo), want) << repo;
}

TEST(Records, FloatsThatAreNotFiniteAreWrittenAsNull) {
  SuggestionStats stats;
  stats.field = "title";
  stats.acceptance_rate = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(stats.to_json().at("acceptance_rate").is_null());
  stats.acceptance_rate = std::nan("");
  EXPECT_TRUE(stats.to_json().at("acceptance_rate").is_null());
  ContextValue v;
  v.lat = -std::numeric_limits<double>::infinity();
  v.lon = 4.5;
  EXPECT_TRUE(v.to_json().at("lat").is_null());
  EXPECT_EQ(json::write(v.to_json().at("lon")), "4.5");
}

TEST(ItemRecord, NestedFormsLeaveOutOnlyTheirMarkedKeys) {
  // An unset title is still written as null, while the three unset members after it leave no key.
  // The next check sets them all, and then all six keys appear.
  EXPECT_EQ(json::write(WebLink{"w", "https://e/x", std::nullopt, {}, {}, {}}.to_json()),
            R"({"id":"w","title":null,"url":"https://e/x"})");
  EXPECT_EQ(json::write(WebLink{"w", "u", "t", "open", "2", "b"}.to_json()),
            R"({"branch_pr":"b","id":"w","pr_reviews":"2","pr_status":"open","title":"t","url":"u"})");
  EXPECT_EQ(json::write(Alert{}.to_json()), R"({"anchor":"due","offset_min":0})");
  Hill h;
  // The NaN position is written as null with its key kept, so a hill has the same four keys
  // whether or not the position is known.
  h.position = std::nan("");
  EXPECT_EQ(json::write(h.to_json()), R"({"climbing":false,"created":0,"open":0,"position":null})");
  h.position = 0.5;
  EXPECT_EQ(json::write(h.to_json()), R"({"climbing":false,"created":0,"open":0,"position":0.5})");
  // With the key kind set, its key appears; the item test above covers the same record without it.
  // A negative time is written as it is.
  StepResultWrite r{json::Value(1), "a", ParticipantType::Human, KeyKind::Shared, -1};
  EXPECT_EQ(json::write(r.to_json()), R"({"at":-1,"author":"a","author_kind":"human","key_kind":"shared","value":1})");
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(StavelMove, RefsTextAndTheTicketDescription) {
  // An empty list gives words that still fit the sentence, so the description never has a gap
  // where the refs belong.
  EXPECT_EQ(stavel::refs_text({}), "their current ref");
  EXPECT_EQ(stavel::refs_text({"v1.2", "main"}), "`v1.2`, `main`");
  const stavel::MoveSetup setup{"v3.4", "3.4.1", "orvane/qor-stavel"};
  // The page stands between the two workflows, yet the description names the workflows together,
  // in list order, and gives the page its own criterion.
  const std::vector<StavelFile> files = {{".github/workflows/ci.yml", "x"}, {".qor-stavel/process.md", "y"},
                                         {".github/workflows/go.yml", "z"}};
  // The whole text is compared, so any change of wording has to be repeated here. The new ref also
  // ends up in the closing HTML comment, which doesn't show when the Markdown is rendered.
  EXPECT_EQ(stavel::move_description("acme/web", setup, {"v3.3"}, files),
            "## Goal\n\nThe workflows of `acme/web` name `v3.4`, the minor line of the qor-stavel that Orvane's "
            "runner embeds (3.4.1), and `.qor-stavel/process.md` is the page at that ref.\n\n## Why\n\nThey name "
            "`v3.3`: the workflows and texts the project runs are not those of the bridge that serves it. A human "
            "asked for this move from the project's page.\n\n## Acceptance criteria\n\n- [x] "
            "`.github/workflows/ci.yml`, `.github/workflows/go.yml` name `orvane/qor-stavel@v3.4`; only those refs "
            "moved.\n- [x] `.qor-stavel/process.md` is the page of `orvane/qor-stavel@v3.4`: the PR's `guards` "
            "checks it.\n\n## Business rules\n\nNo new rule.\n\n## Release note\n\nEN: The project's workflows move "
            "to QOR-STAVEL v3.4.\nFR: Les workflows du projet passent \u00e0 QOR-STAVEL v3.4.\n\n"
            "<!-- orvane:stavel-move v3.4 -->\n");
}

}  // namespace
}  // namespace orvane
