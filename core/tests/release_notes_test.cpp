// Release notes: the section of a ticket, its entry, state and problem, the
// note lines, and the product's own notes file with its checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/changelog.h"
#include "model/release_notes.h"
#include "model/release_step.h"
#include "model/update_state.h"
#include "support/json_text.h"
#include "support/ok.h"

namespace orvane {
namespace {

using testing::J;
using O = std::optional<std::string>;

// The section runs from the heading to the next one of the same or a higher level, and its outer
// blank lines are dropped. Here the empty line before "## Tests" is not part of the result.
TEST(ReleaseNotes, Sections) {
  EXPECT_EQ(release::release_note_of("## Goal\nx\n## Release note\nEN: New\nFR: Neuf\n\n## Tests\nnone"),
            "EN: New\nFR: Neuf");
  // A deeper heading stays inside the section: the level-four line is kept under a level-three
  // heading, and the level-two line ends it.
  EXPECT_EQ(release::release_note_of("## Goal\n### Release note\nEN: a\n#### Deeper\nFR: b\n## Next\nno"),
            "EN: a\n#### Deeper\nFR: b");
  // Without a space after the hashes the line is no heading, so nothing opens the section.
  EXPECT_EQ(release::release_note_of("##Release note\nEN: a"), std::nullopt);
  // The heading text must match whole apart from case; the plural does not count.
  EXPECT_EQ(release::release_note_of("## Release notes\nEN: a"), std::nullopt);
  // Only the first heading counts, even when its section is empty.
  EXPECT_EQ(release::release_note_of("# RELEASE NOTE\n\n# Release note\nEN: later"), std::nullopt);
  // Carriage returns are stripped too, so a note typed with CRLF line ends reads the same.
  EXPECT_EQ(release::release_note_of("## Release note\r\nEN: a\r\n"), "EN: a");
  // The level is the number of hashes, and leading spaces do not count. Hashes alone, or hashes
  // followed by a tab, give no level.
  EXPECT_EQ(release::heading_level("  ### x"), 3u);
  EXPECT_EQ(release::heading_level("###"), std::nullopt);
  EXPECT_EQ(release::heading_level("#\tx"), std::nullopt);
  // A misspelt heading ends up as "missing", not "unreadable": the section reader returns nothing,
  // and note_state sees only that.
  EXPECT_EQ(release::note_state(release::release_note_of("## Release notes\nEN: a")), "missing");
}

// Runs the state and the problem over the same texts, so the two cannot drift apart: a problem
// comes with "unreadable" here, while "ok", "internal" and "none" have none.
TEST(ReleaseNotes, EntriesStatesAndProblems) {
  struct Case {
    const char* note;
    const char* state;
    O problem;  // its message
  };
  // Keys match in any case, and shell names may be split by commas or spaces. Shells are checked
  // before the texts: "EN: a" with "Shells: mars" also lacks French, yet the shell is what gets
  // reported. "Shells: ," names nothing and is refused with an empty list in the message.
  // "Internal:" without a reason is not internal and falls through to the missing texts.
  const Case cases[] = {
      {"EN: New\nFR: Neuf", "ok", std::nullopt},
      {"en: New\nmore\nFR: Neuf\nShells: Web iOS", "ok", std::nullopt},
      {"EN: New\nFR: Neuf\nShells: web, android", "unreadable",
       "Invalid Shells: android. Valid names: ios, macos, web, windows, engine."},
      {"EN: New\nFR: Neuf\nShells: ,", "unreadable", "Invalid Shells: . Valid names: ios, macos, web, windows, engine."},
      {"EN: only", "unreadable", "The release note needs non-empty EN: and FR: texts."},
      {"EN: a\nShells: mars", "unreadable", "Invalid Shells: mars. Valid names: ios, macos, web, windows, engine."},
      {"Internal: tooling\n  only", "internal", std::nullopt},
      {"Internal:", "unreadable", "The release note needs non-empty EN: and FR: texts."},
      {"None.", "none", std::nullopt},
      {"none, a refactor", "none", std::nullopt},
      {"Nothing here", "unreadable", "The release note needs non-empty EN: and FR: texts."},
      {"...", "unreadable", "The release note needs non-empty EN: and FR: texts."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(release::note_state(std::string(c.note)), c.state) << c.note;
    const auto p = release::note_problem(std::string(c.note));
    // Wrapped in an optional so that "no problem" and "a problem with this message" are compared
    // in one step.
    EXPECT_EQ(p ? O(p->message) : std::nullopt, c.problem) << c.note;
  }
  EXPECT_EQ(release::note_state(std::nullopt), "missing");
  // An absent note is itself a problem, with its own code. The name lists are written as empty
  // arrays, not left out.
  EXPECT_EQ(json::write(release::note_problem(std::nullopt)->to_json()),
            R"({"code":"missing_note","message":"Missing Release note section.","names":[],"valid_names":[]})");

  // A plain line continues the key above it, joined by one space, until a blank line ends that
  // text: "New" and "more" give "New more", and "lost" belongs to nothing.
  const auto entry = release::parsed_note("en: New\nmore\n\nlost\nFR: Neuf\nShells: Web iOS web");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->en, "New more");
  // Names are lowercased but keep their written order and their repeats, so a caller that needs a
  // set must remove duplicates itself.
  EXPECT_EQ(entry->shells, (std::vector<std::string>{"web", "ios", "web"}));
  // Joining does not trim: the empty text after "EN:", a space and "plain" give " plain" with its
  // leading space.
  EXPECT_EQ(release::parsed_note("EN:\nplain\nFR: x")->en, " plain");
  // A note without a Shells line is for all five shells.
  EXPECT_EQ(release::parsed_note("EN: a\nFR: b")->shells.size(), 5u);
  // The result is a variant, and std::get throws if the entry parsed after all, which fails the
  // test. Only the unknown name is listed as bad; "web" is not.
  const auto bad = std::get<NoteProblem>(release::parse_changelog_entry("EN: a\nFR: b\nShells: web android"));
  EXPECT_EQ(bad.names, (std::vector<std::string>{"android"}));
  EXPECT_EQ(bad.valid_names.size(), 5u);
  // Keys behind a bullet or bold are plain lines to this parser.
  EXPECT_FALSE(release::parsed_note("- EN: a\n**FR:** b"));
}

// note_line_text reads a single line for one language and, unlike the section parser, accepts
// bullets and bold around the key. The JSON check that follows collects messages instead of
// returning a parsed note.
TEST(ReleaseNotes, LinesAndChecks) {
  EXPECT_EQ(note_line_text("- **EN:** New look", "en"), "New look");
  EXPECT_EQ(note_line_text("**FR** : Nouveau", "fr"), "Nouveau");
  EXPECT_EQ(note_line_text("* en: x", "en"), "x");
  // Leading marks are stripped repeatedly, not just once.
  EXPECT_EQ(note_line_text("- * EN: x", "en"), "x");
  // The key must be the whole word before the colon, so "English" does not pass for "en". A key
  // with no text, or one of another language, also gives nothing.
  EXPECT_EQ(note_line_text("English: x", "en"), std::nullopt);
  EXPECT_EQ(note_line_text("EN:", "en"), std::nullopt);
  EXPECT_EQ(note_line_text("FR: x", "en"), std::nullopt);

  // Every fault is reported in one pass: the blank `en` counts as empty, and the unknown `de` is
  // named after it.
  EXPECT_EQ(release_step::check_release_note(J(R"({"en":" ","fr":"x","de":"y"})")),
            (std::vector<std::string>{"`en` is required: a non-empty text", "`de` is not a field of a release note"}));
  // A value that is no object gets this one message, with no complaints about its fields.
  EXPECT_EQ(release_step::check_release_note(J(R"("text")")),
            (std::vector<std::string>{"a release note is an object {\"en\": \"\u2026\", \"fr\": \"\u2026\"}"}));
  // The maintenance entry is addressed to all five shells.
  const auto m = changelog::maintenance_entry();
  EXPECT_EQ(m.shells.size(), 5u);
  EXPECT_EQ(m.en, "Stability, performance and security improvements, and other maintenance.");
}

// Splices both arguments in as raw JSON, so they must already be valid arrays; nothing is escaped
// here.
std::string file_of(const std::string& releases, const std::string& unreleased = "[]") {
  return R"({"releases":)" + releases + R"(,"unreleased":)" + unreleased + "}";
}

TEST(ProductNotes, TheFileIsCheckedWhole) {
  const std::string entry = R"({"shells":["web"],"en":"New","fr":"Neuf"})";
  // Builds one release object in the same raw way. Version and date go in unchecked, which lets
  // the cases pass malformed ones.
  auto release = [&](const std::string& version, const std::string& date, const std::string& entries = "[]") {
    return R"({"version":")" + version + R"(","date":")" + date + R"(","entries":)" + entries + "}";
  };
  struct Case {
    std::string file;
    // Null where only the kind of the error is checked and its wording is left open.
    const char* error;
  };
  // 2025 is no leap year, so its 29 February is refused, while the good file below uses that day
  // in 2024. Versions are compared by number: 1.2.00 equals 1.2.0, and the message quotes the
  // later spelling. In the unreleased entry both the shells and the texts are empty, and the
  // shells are reported first. A field outside the known ones, such as "notes", also fails the
  // file.
  const Case cases[] = {
      {file_of("[" + release("0.1.0", "2025-02-29") + "]"),
       "invalid value for field \u201cchangelog.date\u201d: \u201c2025-02-29\u201d is not a YYYY-MM-DD date (release 0.1.0)"},
      {file_of("[" + release("0.1.0", "2024-2-09") + "]"), nullptr},
      {file_of("[" + release("0.1.0", "2024-02-30") + "]"), nullptr},
      {file_of("[" + release("1.2.0", "2024-01-01") + "," + release("1.2.00", "2024-01-02") + "]"),
       "invalid value for field \u201cchangelog.version\u201d: 1.2.00 appears twice"},
      {file_of("[" + release("1.2", "2024-01-01") + "]"),
       "invalid value for field \u201cchangelog.version\u201d: \u201c1.2\u201d is not X.Y.Z"},
      {file_of("[" + release("0.1.0", "2024-01-01", R"([{"shells":["web","android"],"en":"a","fr":"b"}])") + "]"),
       "invalid value for field \u201cchangelog.shells\u201d: unknown shell \u201candroid\u201d (0.1.0)"},
      {file_of("[" + release("0.1.0", "2024-01-01", R"([{"shells":["web"],"en":"a","fr":" "}])") + "]"),
       "invalid value for field \u201cchangelog.text\u201d: an entry of 0.1.0 misses its English or French text"},
      {file_of("[]", R"([{"shells":[],"en":"","fr":""}])"),
       "invalid value for field \u201cchangelog.shells\u201d: an entry of unreleased has no shell"},
      {R"({"releases":[{"version":"0.1.0","date":"2024-01-01","entries":[],"notes":1}]})", nullptr},
  };
  for (const auto& c : cases) {
    auto r = changelog::releases_up_to(c.file, "0.37.0");
    // Stops the test here, since the lines below read the error of a result that must have failed.
    ASSERT_FALSE(r.ok()) << c.file;
    if (c.error != nullptr) {
      EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidValue);
  }
  EXPECT_EQ(changelog::releases_up_to("{}", "0.37.0").error().text(), "changelog.file");

  // Listed oldest first, with one release above the asked version. 0.9.1 and 0.10.0 would sort the
  // wrong way round as text.
  const std::string good = file_of("[" + release("0.9.1", "2024-02-29", "[" + entry + "]") + "," +
                                   release("0.10.0", "2024-03-01") + "," + release("0.37.0", "2025-01-01") + "," +
                                   release("0.38.0", "2025-02-01") + "]");
  auto r = changelog::releases_up_to(good, "0.37.0");
  ASSERT_OK(r);
  std::vector<std::string> versions;
  for (const auto& x : *r) versions.push_back(x.version);
  // The limit is inclusive and the order is newest first: 0.38.0 is dropped, 0.37.0 leads and
  // 0.10.0 ranks above 0.9.1.
  EXPECT_EQ(versions, (std::vector<std::string>{"0.37.0", "0.10.0", "0.9.1"}));
  // Compares just the first 19 characters, enough to show that "breaking" is written as false
  // though the file never gave it.
  EXPECT_EQ(json::write(r->back().to_json()).substr(0, 19), R"({"breaking":false,")");
  // The "unreleased" list may be left out; "releases" may not, as the empty object above shows.
  auto no_unreleased = changelog::releases_up_to(R"({"releases":[]})", "0.37.0");
  EXPECT_OK(no_unreleased);
}

// A version below the minimum is "required", otherwise one below the latest is "update", and the
// rest are "current". What cannot be read is "unknown".
TEST(ShellsDocument, UpdateStateOfAVersion) {
  const char* doc = R"({"shells": {"web": {"latest": "0.38.0", "minimum": "0.30.0"}, "windows": {"latest": "0.37.0"},
                        "ios": {"minimum": "1.x"}}})";
  struct Case {
    const char* version;
    const char* document;
    const char* shell;
    const char* state;
  };
  // For web, 0.29.9 is under the minimum 0.30.0, 0.37.0 lies between it and the latest 0.38.0, and
  // 0.39.1 is past the latest yet still current. A shell without an entry is unknown, but an empty
  // entry sets no bounds and gives current. A malformed version on either side, "0.37" or "1.x",
  // gives unknown.
  const Case cases[] = {
      {"0.37.0", doc, "web", "update"},
      {"0.38.0", doc, "web", "current"},
      {"0.39.1", doc, "web", "current"},
      {"0.29.9", doc, "web", "required"},
      {"0.37.0", doc, "windows", "current"},
      {"0.36.0", doc, "windows", "update"},
      {"0.37.0", doc, "macos", "unknown"},
      {"0.37.0", doc, "ios", "unknown"},
      {"0.37", doc, "web", "unknown"},
      {"0.37.0", "not json", "web", "unknown"},
      {"0.37.0", R"({"shells": []})", "web", "unknown"},
      {"0.37.0", R"({"shells": {"web": {}}})", "web", "current"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(changelog::update_state(c.version, c.document, c.shell), c.state) << c.version << " " << c.shell;
    // An unknown state does not demand an update. The string_view makes this a comparison of text;
    // two plain char pointers would compare addresses.
    EXPECT_EQ(changelog::update_required(c.version, c.document, c.shell), std::string_view(c.state) == "required");
  }
}

}  // namespace
}  // namespace orvane
