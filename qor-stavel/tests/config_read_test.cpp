// The configuration readers on texts: records read by key and by position,
// every failure's message, place and key path, and the display.
#include <gtest/gtest.h>

#include <string>

#include "config/names.h"
#include "config/record_reader.h"

namespace qor_stavel {
namespace {

// Gives short TOML texts to the configuration and overlay readers and compares what comes back:
// the record written as JSON, or the error's message, display, key path and place. Two routes are
// exercised. One hands the reader the text itself; the other parses the text first and hands over
// the finished table, so its errors have no line to show. The helpers turn either outcome into a
// string or an error, which lets a test state its expectation in one comparison. The tests share
// no state, so they can run in any order.
std::string read_json(const std::string& text, bool overlay = false) {
  if (overlay) {
    auto r = read_raw_overlay_text(text);
    return r.ok() ? orvane::json::write(to_json(r.value())) : "error: " + r.error().message;
  }
  auto r = read_raw_config_text(text);
  return r.ok() ? orvane::json::write(to_json(r.value())) : "error: " + r.error().message;
}

// For texts that must be refused: error() is taken without asking ok() first. The error is copied
// into r because the reader's result is a temporary that ends with the statement.
std::string message(const std::string& text, bool overlay = false) {
  auto r = overlay ? read_raw_overlay_text(text).error() : read_raw_config_text(text).error();
  return r.message;
}

// When a text is read against expectation, the test is marked failed and an empty error comes
// back, so the caller's comparisons still run and error() is not asked of a good result.
RecordReadError failure(const std::string& text) {
  auto r = read_raw_config_text(text);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not compile in a
  // function that returns one.
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? RecordReadError{} : r.error();
}

// The table path on the file's own table.
RecordReadError table_failure(const std::string& text) {
  // The text has to be valid TOML here. Parsing is a step of its own on this route, so what the
  // reader then reports concerns the records alone. The document stays in a local variable while
  // the reader works on its table.
  auto doc = parse_toml_document(text);
  EXPECT_TRUE(doc.ok()) << text;
  auto r = read_raw_config_table(doc.value().table());
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? RecordReadError{} : r.error();
}

// The table route's counterpart of read_json, with the same "error: " prefix, so a refused text
// shows up as a readable mismatch.
std::string table_json(const std::string& text) {
  auto doc = parse_toml_document(text);
  auto r = read_raw_config_table(doc.value().table());
  return r.ok() ? orvane::json::write(to_json(r.value())) : "error: " + r.error().message;
}

// The ten top-level keys in the order the message names them, shared by the tests that misspell
// one. A new top-level key has to be added here in its place. The overlay's list is written out in
// its own test, since it lacks `bridge`.
const char* const kConfigKeys =
    "one of `schema`, `product`, `owner`, `tracker`, `release`, `review`, `bridge`, `escalation`, `automation`, "
    "`notify`";

TEST(ConfigRead, UnknownTopLevelTableDisplaysItsLineAndCarets) {
  // The place is the name inside the brackets: column 1 is `[`, so `products` starts at column 2
  // and its eight letters get eight carets.
  const auto e = failure("schema = 1\n[products]\nname = \"x\"\n");
  EXPECT_EQ(e.display(),
            "TOML parse error at line 2, column 2\n"
            "  |\n"
            "2 | [products]\n"
            "  |  ^^^^^^^^\n"
            "unknown field `products`, expected " + std::string(kConfigKeys) + "\n");
  // The unknown name is left out of the path, and the table holding it is the top one, so nothing
  // remains to list.
  EXPECT_TRUE(e.key_path.empty());
}

// The integer cases walk along the type limits. 9223372036854775808 is 2^63, one past the largest
// i64 but within u64, so it is an invalid value. 2^64 no longer fits u64 and becomes an invalid
// type "as i128", as does -2^63 - 1. 2^127 passes the i128 limit and is named "as u128", and 2^128
// fits none of them, so the number itself overflowed. Hexadecimal input is reported in decimal.
TEST(ConfigRead, MessagesOfEachKind) {
  // An empty message marks a text that reads without error.
  struct Case {
    std::string text, message;
  };
  // Several cases fix which of two faults is reported. Keys are visited in byte order, not file
  // order: `assignee` comes before `zz` though it is written after it, and `kind` before `team`.
  // With `Zeta` and `angles` the unknown key wins, as capitals sort before small letters; with
  // `zeta` the wrong value of `angles` wins. Records written as arrays are read from the left: a
  // bridge of five with "c" third fails there on the type, while one of four passes its elements
  // and fails on the length.
  const Case cases[] = {
      {"schema = \"1\"", "invalid type: string \"1\", expected i64"},
      {"schema = 1.0", "invalid type: floating point `1.0`, expected i64"},
      {"schema = 9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"schema = 18446744073709551616", "invalid type: integer `18446744073709551616` as i128, expected i64"},
      {"schema = -9223372036854775809", "invalid type: integer `-9223372036854775809` as i128, expected i64"},
      {"schema = 170141183460469231731687303715884105728",
       "invalid type: integer `170141183460469231731687303715884105728` as u128, expected i64"},
      {"schema = 340282366920938463463374607431768211456", "integer number overflowed"},
      {"schema = 0xffff_ffff_ffff_ffff", "invalid value: integer `18446744073709551615`, expected i64"},
      {"schema = 1e400", "floating-point number overflowed"},
      {"schema = inf", "invalid type: floating point `inf`, expected i64"},
      {"schema = true", "invalid type: boolean `true`, expected i64"},
      {"schema = [1]", "invalid type: sequence, expected i64"},
      {"schema = 2024-01-01", "invalid type: map, expected i64"},
      {"[release]\nmax_rc_passes = 1e400", "floating-point number overflowed"},
      {"[release]\ncandidate_tag = 0x10", "invalid type: integer `16`, expected a string"},
      {"[release]\ncandidate_tag = 2024-01-01", "invalid type: map, expected a string"},
      {"[release]\ncandidate_tag = 99999999999999999999", "invalid type: integer `99999999999999999999` as i128, expected a string"},
      {"[release]\nauto_candidate = \"true\"", "invalid type: string \"true\", expected a boolean"},
      {"[release]\ncoordinators = \"a\\tb\"", "invalid type: string \"a\\tb\", expected a sequence"},
      {"[release]\nbuild_jobs = [\"x\", 3]", "invalid type: integer `3`, expected a string"},
      {"[release]\nmax_rc_pass = 1",
       "unknown field `max_rc_pass`, expected one of `candidate_tag`, `release_tag`, `branch_prefix`, "
       "`max_rc_passes`, `later_passes`, `go_policy`, `record`, `components`, `version_component`, `gate_record`, "
       "`bookkeeping_paths`, `stagnation_hours`, `coordinators`, `coordinator_assignee`, `fix_assignee`, "
       "`note_writer`, `note_reviewer`, `escalation_label`, `hold_label`, `auto_candidate`, `cut_workflow`, "
       "`gate_workflow`, `gate_rerun_workflow`, `publish_workflow`, `build_jobs`, `gate_rerun_wait_minutes`, "
       "`version_files`, `changelog_sections`, `changelog_dir`, `angles`"},
      {"release = 5", "invalid type: integer `5`, expected struct RawRelease"},
      {"automation = 2024-01-01",
       "unknown field `$__toml_private_datetime`, expected `assignee` or `workflow_assignee`"},
      {"automation = \"x\"", "invalid type: string \"x\", expected struct RawAutomation"},
      {"[automation]\nzz = \"\"\nassignee = 5", "invalid type: integer `5`, expected a string"},
      {"[automation]\nassignees = \"x\"",
       "unknown field `assignees`, expected `assignee` or `workflow_assignee`"},
      {"[product]\ntitle = \"x\"", "unknown field `title`, expected `name` or `repository`"},
      {"product = [\"shop\"]", "invalid length 1, expected struct RawProduct with 2 elements"},
      {"automation = []", "invalid length 0, expected struct RawAutomation with 2 elements"},
      {"[[notify]]\nkind = \"x\"\n[notify2]", "unknown field `notify2`, expected " + std::string(kConfigKeys)},
      {"[notify]\nkind = \"telegram\"", "invalid type: map, expected a sequence"},
      {"notify = [\"x\"]", "invalid type: string \"x\", expected struct RawNotify"},
      {"[review]\ncoordinator_assignees = [\"a\"]", "invalid type: sequence, expected a map"},
      {"[review]\ncoordinator_assignees = { a = 1 }", "invalid type: integer `1`, expected a string"},
      {"[review]\ndiff_size_extra_angle = 1.5", "invalid type: floating point `1.5`, expected i64"},
      {"[review]\nangles = [\"security\"]", "invalid type: string \"security\", expected struct RawReviewAngle"},
      {"[review]\nangles = [[\"security\"]]", "invalid length 1, expected struct RawReviewAngle with 4 elements"},
      {"[[review.angles]]\nreviewer = \"x\"",
       "unknown field `reviewer`, expected one of `key`, `assignee`, `notes`, `paths`"},
      {"[[review.angles]]\nnotes = 1979-05-27", "invalid type: map, expected a string"},
      {"[review]\nangles = [1979-05-27]",
       "unknown field `$__toml_private_datetime`, expected one of `key`, `assignee`, `notes`, `paths`"},
      {"[[release.version_files]]\n", ""},
      {"[release]\nversion_files = [[\"a\"]]", "invalid length 1, expected struct RawVersionFile with 2 elements"},
      {"[[release.changelog_sections]]\ntitle = \"x\"", "unknown field `title`, expected `type` or `section`"},
      {"[escalation]\nhours = 2", "unknown field `hours`, expected `assignee` or `after_hours`"},
      {"[bridge]\nzz = 1\npoll_minutes = \"5\"", "invalid type: string \"5\", expected i64"},
      {"bridge = [\"a\", \"b\", 1, \"d\"]", "invalid length 4, expected struct RawBridge with 5 elements"},
      {"bridge = [\"a\", \"b\", \"c\", \"d\", 1]", "invalid type: string \"c\", expected i64"},
      {"[tracker]\nteam = 1\nkind = 2", "invalid type: integer `2`, expected a string"},
      {"[release]\nZeta = 1\nangles = 5", "unknown field `Zeta`, expected one of `candidate_tag`, `release_tag`, "
                                           "`branch_prefix`, `max_rc_passes`, `later_passes`, `go_policy`, `record`, "
                                           "`components`, `version_component`, `gate_record`, `bookkeeping_paths`, "
                                           "`stagnation_hours`, `coordinators`, `coordinator_assignee`, "
                                           "`fix_assignee`, `note_writer`, `note_reviewer`, `escalation_label`, "
                                           "`hold_label`, `auto_candidate`, `cut_workflow`, `gate_workflow`, "
                                           "`gate_rerun_workflow`, `publish_workflow`, `build_jobs`, "
                                           "`gate_rerun_wait_minutes`, `version_files`, `changelog_sections`, "
                                           "`changelog_dir`, `angles`"},
      {"[release]\nzeta = 1\nangles = 5", "invalid type: integer `5`, expected a sequence"},
      {"a = 1\na = 2", "duplicate key"},
      {"[a]\n[a]", "duplicate key"},
      {"[review]\nx = { k = 1, k = 2 }", "duplicate key"},
  };
  for (const auto& c : cases) {
    // This branch compares with the JSON of one particular text, a version_files table without
    // keys, which reads as one empty record. A second accepted text in the table would be compared
    // with the same JSON, so such a case belongs in another test.
    if (c.message.empty()) {
      EXPECT_EQ(read_json(c.text), "{\"notify\":[],\"release\":{\"version_files\":[{}]}}");
      continue;
    }
    // The text is printed with a mismatch because all the cases fail at the same line of code.
    EXPECT_EQ(message(c.text), c.message) << c.text;
  }
}

TEST(ConfigRead, KeyPathsAndPlaces) {
  // Kept in a variable because the place found below is a pair of offsets into this very text.
  const std::string text = "[automation]\nzz = \"\"\nassignee = 5\n";
  const auto e = failure(text);
  EXPECT_EQ(e.key_path, (std::vector<std::string>{"automation", "assignee"}));
  // ASSERT, since the next line reads through the place and must not run without one.
  ASSERT_TRUE(e.place);
  // The place is half open: the value starts at offset 32 (13 bytes for the header line, 8 for the
  // `zz` line, 11 for `assignee = `) and ends at 33, which cuts out the single character.
  EXPECT_EQ(text.substr(e.place->begin, e.place->end - e.place->begin), "5");
  // An unknown key is placed at the key, its path ending at its table.
  const auto u = failure("[[release.angles]]\nkey = \"a\"\n\n[[release.angles]]\npaths = []\n");
  // The fault is in the second of two angle tables, yet the path carries no index; the line in the
  // display tells them apart.
  EXPECT_EQ(u.key_path, (std::vector<std::string>{"release", "angles"}));
  EXPECT_EQ(u.display(),
            "TOML parse error at line 5, column 1\n  |\n5 | paths = []\n  | ^^^^^\n"
            "unknown field `paths`, expected one of `key`, `title`, `assignee`, `notes`\n");
  // An element of a list is placed at the element, in characters.
  const auto t = failure("[tracker]\nteam_keys = [\"é\", 5]\n");
  // The `5` is the 19th character of its line but the 20th byte, as é takes two bytes in UTF-8.
  // Counting bytes would move both the column and the caret one too far.
  EXPECT_EQ(t.display(),
            "TOML parse error at line 2, column 19\n  |\n2 | team_keys = [\"é\", 5]\n  |                   ^\n"
            "invalid type: integer `5`, expected a string\n");
  // The path stops at the list's key, with no entry for the element's position.
  EXPECT_EQ(t.key_path, (std::vector<std::string>{"tracker", "team_keys"}));
  // A record written as a short array is placed at the whole array.
  const auto p = failure("product = [\"shop\"]\n");
  // The opening bracket is at column 11, and the eight carets cover both brackets and the quoted
  // text.
  EXPECT_EQ(p.display(),
            "TOML parse error at line 1, column 11\n  |\n1 | product = [\"shop\"]\n  |           ^^^^^^^^\n"
            "invalid length 1, expected struct RawProduct with 2 elements\n");
}

TEST(ConfigRead, GutterGrowsWithTheLineNumber) {
  std::string text;
  for (int i = 0; i < 11; ++i) text += "# line\n";
  text += "schema = \"1\"\n";
  // The carets cover the quotes as well as the digit, so a one-character string gets three.
  EXPECT_EQ(failure(text).display(),
            "TOML parse error at line 12, column 10\n   |\n12 | schema = \"1\"\n   |          ^^^\n"
            "invalid type: string \"1\", expected i64\n");
}

TEST(ConfigRead, RecordsByKeyAndByPosition) {
  // An absent notify list reads as an empty one, while absent sections are left out of the JSON.
  // That is why `notify` appears in the results below.
  EXPECT_EQ(read_json(""), "{\"notify\":[]}");
  // The position decides the field: the first element is the name, the second the repository.
  EXPECT_EQ(read_json("product = [\"shop\", \"acme/shop\"]"),
            "{\"notify\":[],\"product\":{\"name\":\"shop\",\"repository\":\"acme/shop\"}}");
  // A written empty list and an absent key must stay distinct, as this line and the next show.
  // Validation depends on it: `angles = []` under [release] declares a release with no QA angle,
  // while leaving the key out is a problem.
  EXPECT_EQ(read_json("[release]\nangles = []"), "{\"notify\":[],\"release\":{\"angles\":[]}}");
  EXPECT_EQ(read_json("[release]\n"), "{\"notify\":[],\"release\":{}}");
  // An empty text is kept as a value too, and is not treated as an absent key.
  EXPECT_EQ(read_json("[automation]\nassignee = \"\""), "{\"automation\":{\"assignee\":\"\"},\"notify\":[]}");
  // The document path reads the leading elements of a longer array.
  EXPECT_EQ(read_json("automation = [\"alice\", \"bob\", \"carol\"]"),
            "{\"automation\":{\"assignee\":\"alice\",\"workflow_assignee\":\"bob\"},\"notify\":[]}");
  // The reader checks types and not ranges, so -1 hours passes here and is left for validation to
  // judge. The octal 0o17 is 1 * 8 + 7 = 15.
  EXPECT_EQ(read_json("[escalation]\nafter_hours = -1\n[bridge]\npoll_minutes = 0o17"),
            "{\"bridge\":{\"poll_minutes\":15},\"escalation\":{\"after_hours\":-1},\"notify\":[]}");
  // The array follows the record's own field order, from kind and team to link_fallback,
  // no_deploy_label and socket, while the JSON sorts its keys. Reordering the fields would change
  // what existing positional arrays mean, and this case would catch it.
  EXPECT_EQ(read_json("tracker = [\"linear\", \"t\", \"s\", [\"AB\"], \"p\", \"none\", \"nd\", \"/s\"]"),
            "{\"notify\":[],\"tracker\":{\"kind\":\"linear\",\"link_fallback\":\"none\",\"no_deploy_label\":\"nd\","
            "\"project\":\"p\",\"service_identity\":\"s\",\"socket\":\"/s\",\"team\":\"t\",\"team_keys\":[\"AB\"]}}");
  // Positional records may nest: the outer array is the list of angles, the inner one a single
  // angle as key, assignee, notes and paths.
  EXPECT_EQ(read_json("[review]\nangles = [[\"security\", \"rev-1\", \"auth\", [\"src/auth/**\"]]]"),
            "{\"notify\":[],\"review\":{\"angles\":[{\"assignee\":\"rev-1\",\"key\":\"security\",\"notes\":\"auth\","
            "\"paths\":[\"src/auth/**\"]}]}}");
  // A table of texts keeps its keys in byte order; a date-time given to one
  // is a map of one entry under TOML's private key.
  EXPECT_EQ(read_json("[review.coordinator_assignees]\nzed = \"z\"\nBob = \"b\"\nalice = \"a\""),
            "{\"notify\":[],\"review\":{\"coordinator_assignees\":{\"Bob\":\"b\",\"alice\":\"a\",\"zed\":\"z\"}}}");
  // The half second and the -07:00 offset come through as written, without conversion to UTC.
  EXPECT_EQ(read_json("[review]\ncoordinator_assignees = 1979-05-27T07:32:00.5-07:00"),
            "{\"notify\":[],\"review\":{\"coordinator_assignees\":{\"$__toml_private_datetime\":"
            "\"1979-05-27T07:32:00.5-07:00\"}}}");
  // Two notify tables in file order; TOML 1.1's additions are taken.
  EXPECT_EQ(read_json("[[notify]]\nkind = \"telegram\"\n[[notify]]\nkind = \"email\"\nevents = []\n"),
            "{\"notify\":[{\"kind\":\"telegram\"},{\"events\":[],\"kind\":\"email\"}]}");
  // The additions used are line breaks and a trailing comma inside an inline table, and the
  // escapes \e (U+001B) and \x41 (the letter A).
  EXPECT_EQ(read_json("product = {\n  name = \"\\e\\x41\",\n}\n"), "{\"notify\":[],\"product\":{\"name\":\"\\u001bA\"}}");
}

TEST(ConfigRead, TablePathDiffersWhereItMust) {
  // The same text reads without error on the document route, which ignores the third element. Here
  // the extra element is refused, and the reported length is that of the whole array.
  const auto e = table_failure("automation = [\"alice\", \"bob\", \"carol\"]\n");
  // With no source text at hand, the display replaces the line and carets with the key path on a
  // line of its own.
  EXPECT_EQ(e.display(), "invalid length 3, expected fewer elements in array\nin `automation`\n");
  EXPECT_FALSE(e.place);
  // The nested path is joined with dots, the form a reader can look up in the file.
  EXPECT_EQ(table_failure("[automation]\nassignee = 5\n").display(),
            "invalid type: integer `5`, expected a string\nin `automation.assignee`\n");
  // An angle takes four elements, so the fifth is refused inside a nested record just as it is at
  // the top.
  EXPECT_EQ(table_failure("[review]\nangles = [[\"a\", \"b\", \"c\", [], \"e\"]]\n").message,
            "invalid length 5, expected fewer elements in array");
  // A date-time in a text field is its TOML text here; in a map it is the
  // private key's entry on both paths.
  EXPECT_EQ(table_json("[release]\ncandidate_tag = 2024-01-01\nrecord = 1979-05-27 07:32:00Z\nbuild_jobs = [07:32:00]"),
            "{\"notify\":[],\"release\":{\"build_jobs\":[\"07:32:00\"],\"candidate_tag\":\"2024-01-01\","
            "\"record\":\"1979-05-27T07:32:00Z\"}}");
  // The map case is kept beside the text case so that a change to date-times in text fields does
  // not spill over into maps.
  EXPECT_EQ(table_json("[review]\ncoordinator_assignees = 2024-01-01"),
            "{\"notify\":[],\"review\":{\"coordinator_assignees\":{\"$__toml_private_datetime\":\"2024-01-01\"}}}");
}

TEST(OverlayRead, SectionsAndAngles) {
  EXPECT_EQ(read_json("schema = 1", true), "{\"notify\":[],\"schema\":1}");
  // The overlay knows fewer keys than the configuration, so `kind`, valid in the full file's
  // tracker table, is refused here.
  EXPECT_EQ(message("[tracker]\nkind = \"linear\"", true),
            "unknown field `kind`, expected one of `team`, `service_identity`, `team_keys`, `project`, `socket`");
  EXPECT_EQ(message("bridge = 1", true),
            "unknown field `bridge`, expected one of `schema`, `product`, `owner`, `tracker`, `release`, `review`, "
            "`escalation`, `automation`, `notify`");
  // The wording follows the number of known keys: one stands alone after "expected", two are
  // joined by "or", and longer lists start with "one of".
  EXPECT_EQ(message("[product]\nname = \"x\"", true), "unknown field `name`, expected `repository`");
  // The length message also has a singular form, "1 element", for a record with one field.
  EXPECT_EQ(message("product = []", true), "invalid length 0, expected struct RawOverlayProduct with 1 element");
  EXPECT_EQ(message("[escalation]\nafter_hours = 2", true), "unknown field `after_hours`, expected `assignee`");
  EXPECT_EQ(message("[[review.angles]]\npaths = []", true), "unknown field `paths`, expected `key` or `assignee`");
  EXPECT_EQ(message("[review]\nangles = [\"security\"]", true),
            "invalid type: string \"security\", expected struct RawOverlayAngle");
  EXPECT_EQ(message("[release]\nangles = {}", true), "invalid type: map, expected a sequence");
  // Four elements fail because the fifth, the note reviewer, is missing. The message still counts
  // six, although the sixth may be left out, as the next positional case shows.
  EXPECT_EQ(message("release = [[\"c-1\"], \"p-1\", \"p-2\", \"p-3\"]", true),
            "invalid length 4, expected struct RawOverlayRelease with 6 elements");
  EXPECT_EQ(message("review = [[\"c\"], \"a\", {}]", true),
            "invalid length 3, expected struct RawOverlayReview with 5 elements");
  // The positional form may leave out the angles, which read as empty, as
  // do absent ones.
  EXPECT_EQ(read_json("release = [[\"c-1\"], \"p-1\", \"p-2\", \"p-3\", \"p-4\"]", true),
            "{\"notify\":[],\"release\":{\"angles\":[],\"coordinator_assignee\":\"p-1\",\"coordinators\":[\"c-1\"],"
            "\"fix_assignee\":\"p-2\",\"note_reviewer\":\"p-4\",\"note_writer\":\"p-3\"}}");
  // This differs from the full configuration, where a section without the key shows no `angles`
  // entry at all.
  EXPECT_EQ(read_json("[review]\n", true), "{\"notify\":[],\"review\":{\"angles\":[]}}");
  EXPECT_EQ(read_json("[review]\nangles = []", true), read_json("[review]\n", true));
  // Either key of an overlay angle may be missing at this stage; the reader passes on what was
  // written.
  EXPECT_EQ(read_json("[[release.angles]]\nkey = \"ux\"\n[[release.angles]]\nassignee = \"p\"", true),
            "{\"notify\":[],\"release\":{\"angles\":[{\"key\":\"ux\"},{\"assignee\":\"p\"}]}}");
  // The key path runs from the overlay's top.
  auto r = read_raw_overlay_text("[[review.angles]]\nassignee = 1\n");
  // ASSERT, because the next line asks the result for its error.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().key_path, (std::vector<std::string>{"review", "angles", "assignee"}));
}

TEST(ConfigRead, TokenLinesShowNoSecret) {
  // The word after the closing quote makes the line a syntax error, which forces the display to
  // print the very line that holds the token.
  const auto e = failure("[bridge]\nqueue_token = \"s3cr3t\" poll = 1\n");
  EXPECT_EQ(e.display().find("s3cr3t"), std::string::npos) << e.display();
  // The mask replaces what is between the quotes and keeps the rest of the line, so the fault
  // remains readable.
  EXPECT_NE(e.display().find("queue_token = \"…\" poll"), std::string::npos) << e.display();
  // The carets still stand under the place after the mask.
  const auto n = failure("notify = [{ token = \"abcdef\", kind = 5 }]\n");
  // The header keeps the source column, 38, while the caret stands at column 33 of the printed
  // line: six characters became one, so it moves five to the left. The two numbers are meant to
  // differ.
  EXPECT_EQ(n.display(),
            "TOML parse error at line 1, column 38\n  |\n1 | notify = [{ token = \"…\", kind = 5 }]\n"
            "  |                                 ^\n"
            "invalid type: integer `5`, expected a string\n");
  // A fault inside a multi-line token shows its line as the mask alone.
  const auto m = failure("[[notify]]\ntoken = \"\"\"\nab\x01" "cd\n\"\"\"\n");
  // The input's string literal is split after \x01 because a hexadecimal escape takes in following
  // hex digits, and `c` and `d` are such digits. The header still says column 3, but the caret
  // stands under the mask, the one character printed.
  EXPECT_EQ(m.display(),
            "TOML parse error at line 3, column 3\n  |\n3 | …\n  | ^\n"
            "Error while parsing string: unescaped control characters other than TAB (U+0009) are explicitly "
            "prohibited\n");
  // Other keys' strings stay as written.
  EXPECT_NE(failure("[bridge]\nqueue_url = \"https://q\" x\n").display().find("\"https://q\""), std::string::npos);
}

TEST(ConfigNames, ChoicesAndNotifyTables) {
  // The choices carry their own quotes, ready to be joined into a message such as `is not one of
  // "none", "body-url"`.
  EXPECT_EQ(tracker_kind_choices(), (std::vector<std::string>{"\"linear\"", "\"orvane\""}));
  EXPECT_EQ(notify_channel_choices().back(), "\"google-chat\"");
  EXPECT_EQ(notify_channel_named("google-chat"), NotifyChannel::GoogleChat);
  // Names are matched by case, so a capital letter gives no kind at all.
  EXPECT_FALSE(tracker_kind_named("Linear"));
  RawNotify entry;
  entry.kind = "email";
  entry.events = std::vector<std::string>{"escalation"};
  auto tables = notify_entries_to_toml({entry, RawNotify{}});
  // ASSERT, as the lines below index into the result.
  ASSERT_EQ(tables.size(), 2u);
  // Two fields were set, so two keys are written; fields left unset do not become empty entries.
  EXPECT_EQ(tables[0].size(), 2u);
  EXPECT_EQ(tables[0]["kind"].value<std::string>(), "email");
  EXPECT_EQ(tables[0]["events"][0].value<std::string>(), "escalation");
  // A record with nothing set still yields a table, which keeps the result in step with the input
  // by position.
  EXPECT_TRUE(tables[1].empty());
}

}  // namespace
}  // namespace qor_stavel
