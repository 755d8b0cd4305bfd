/*
 * Turns the answers of a set-up into a plan: a branch, a commit message, a description and the
 * text of the files to add to a repository. setup_plan checks and trims the answers first, because
 * the builders after it paste most of them into TOML, YAML and JSON without checking again. It
 * then makes the configuration and parses it as a trial, edits the workflow examples by exact
 * search and replace, and adds the process page and AGENTS.md. The first failure gives back a
 * message in place of the plan, so a caller does not get a partial one. The version comes from
 * kPackageVersion throughout, which keeps pins, headers and texts in step.
 */
#include "setup/setup_plan.h"

#include <toml++/toml.h>

#include <sstream>

#include "base/json.h"
#include "base/text.h"
#include "config/load.h"

#ifndef QOR_STAVEL_REPOSITORY_URL
// Applies only when the build does not define the macro itself. default_method_repository strips
// the GitHub prefix and trailing slashes, and what remains must read as <owner>/<repo>, or a
// set-up that names no method repository fails.
#define QOR_STAVEL_REPOSITORY_URL "https://github.com/orvane/qor-stavel"
#endif

namespace qor_stavel {

namespace {

// Lower-case letters, digits and hyphens, with a letter or digit first: "a1-b" passes, "-a", "A"
// and an empty text do not. The product and the angle keys have to pass it before
// setup_config_file runs, which writes them between double quotes without escaping, and the
// product also becomes the start of the release tags.
bool slug_name(std::string_view s) {
  if (s.empty()) return false;
  auto ok = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!ok(s[0])) return false;
  for (char c : s)
    if (!ok(c) && c != '-') return false;
  return true;
}

// One line: no line break of any kind and no control character. A carriage
// return would end the YAML block the command is written into, and the rest
// of the line would become workflow keys.
bool one_line(std::string_view s) {
  // Goes by decoded characters, not bytes. In UTF-8 the line separator U+2028 takes three bytes,
  // and a byte test for 0x80 to 0x9f would refuse ordinary letters: "É" is C3 89. The loop has no
  // step of its own and relies on next_scalar to move i forward.
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c = orvane::next_scalar(s, i);
    // Beyond CR and LF this covers U+0085, U+2028 and U+2029, which YAML 1.1 also counts as line
    // breaks. A tab is below 0x20 and is refused too.
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029) return false;
  }
  return true;
}

// Between double quotes as it is when nothing in it needs escaping, else
// between single quotes as it is, else TOML's escaped form.
std::string toml_string(const std::string& s) {
  // Tells whether the text can stand between quotes untouched: no control character and none of
  // the forbidden ones.
  auto plain = [&](std::string_view forbidden) {
    // The bytes are read as unsigned because, where char is signed, those of a non-ASCII letter
    // would be negative, compare below 0x20 and pass for control characters.
    for (unsigned char c : s)
      if (c < 0x20 || c == 0x7f || forbidden.find(static_cast<char>(c)) != std::string_view::npos) return false;
    return true;
  };
  if (plain("\"\\")) return "\"" + s + "\"";
  if (plain("'")) return "'" + s + "'";
  // Left for the library's writer are texts with a control character, and those with a single
  // quote together with a double quote or a backslash.
  std::ostringstream out;
  out << toml::value<std::string>(s);
  return out.str();
}

// The result includes its surrounding quotes, so it can be put straight into a JSON list: make "x"
// becomes "make \"x\"".
std::string json_string(std::string_view s) { return orvane::json::Value(std::string(s)).dump(); }

// The tag form of the package version, 1.2.0 giving v1.2.0. The pins, the callers' header, the
// commit message and the description all take it from here, so they cannot name different
// versions.
std::string ref() { return "v" + std::string(kPackageVersion); }

}  // namespace

// An empty text passes, as the loop has nothing to refuse, so setup_plan tests for that
// separately. Unlike slug_name it takes capital letters and a leading hyphen.
bool is_github_app_slug(std::string_view text) {
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// With the macro's fallback value this gives "orvane/qor-stavel". The result is not checked here:
// a URL on another host keeps its scheme, and parse_repository_slug then refuses it because
// "https:" holds a colon.
std::string default_method_repository() {
  std::string_view url = QOR_STAVEL_REPOSITORY_URL;
  constexpr std::string_view host = "https://github.com/";
  while (url.starts_with(host)) url.remove_prefix(host.size());
  while (url.ends_with("/")) url.remove_suffix(1);
  return std::string(url);
}

// Splits at the first slash, so a further one lands in the name and is refused there: "a/b/c"
// gives the name "b/c". Outer white space is dropped, but "a / b" fails on its inner spaces. The
// parts come back as copies that do not depend on the argument.
std::optional<std::pair<std::string, std::string>> parse_repository_slug(std::string_view text) {
  auto t = orvane::trim_white_space(text);
  auto slash = t.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // "." and ".." consist of allowed characters but mean a directory in a path, so they are refused
  // by name.
  auto part_ok = [](std::string_view s) {
    if (s.empty() || s == "." || s == "..") return false;
    for (char c : s)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_'))
        return false;
    return true;
  };
  auto owner = t.substr(0, slash), name = t.substr(slash + 1);
  if (!part_ok(owner) || !part_ok(name)) return std::nullopt;
  return std::pair{std::string(owner), std::string(name)};
}

// Replaces each occurrence in place. A needle that is absent is an error, so an example that has
// drifted from its edits stops the set-up, where a silent miss would leave a placeholder in the
// caller. The text is untouched in that case. The needle must not be empty: it would match at
// every position and the loop would not end.
orvane::Result<void, std::string> replace_in_example(std::string& text, std::string_view needle,
                                                     std::string_view replacement) {
  auto at = text.find(needle);
  if (at == std::string::npos) return orvane::fail("the example lacks " + std::string(needle));
  // The search resumes after the inserted text, since a replacement may contain its own needle.
  // For a product named "acme", "acme-v" is replaced by "acme-v", and a search from the same place
  // would find it for ever.
  for (; at != std::string::npos; at = text.find(needle, at + replacement.size()))
    text.replace(at, needle.size(), replacement);
  return {};
}

// Puts the product and the angle keys between quotes as they are, so they must have passed
// slug_name; the paths are free text and go through toml_string. The order of the lines matters,
// because a TOML key belongs to the last header above it: the plain keys of [review] and [release]
// have to come before their [[...angles]] tables.
std::string setup_config_file(const SetupAnswers& a) {
  std::string out =
      "# .qor-stavel/config.toml: the configuration of this repository\n"
      "# (docs/reference/08-configuration.md), set up with qor-stavel " +
      std::string(kPackageVersion) +
      ".\n"
      "# The method's shape only: the identities of the installation (the\n"
      "# repository, the tracker's team and project, the owner, the\n"
      "# coordinators) are in the instance overlay of the host that runs the\n"
      "# bridge. Each optional layer is an edit of this file\n"
      "# (docs/setup/README.md, \"Optional steps\").\n"
      "\n"
      "schema = 1\n"
      "\n"
      "[product]\n"
      "name = \"" +
      a.product +
      "\"\n"
      "\n"
      "[tracker]\n"
      "kind = \"" +
      std::string(tracker_kind_name(a.tracker)) + "\"\n";
  // Has to be added before the [review] header, while [tracker] is still the open table.
  if (a.tracker == TrackerKind::Orvane)
    out +=
        "# A PR names its item as orvane://item/<id> in its body: the bridge links it.\n"
        "link_fallback = \"body-url\"\n";
  out += "\n[review]\nrequire_up_to_date = false\n";
  // Either this empty list or the tables of the loop below, not both: TOML does not let
  // [[review.angles]] extend an array already written as a value.
  if (a.review_angles.empty()) out += "angles = []                            # no PR review: a PR merges on its CI\n";
  for (const auto& angle : a.review_angles) {
    out += "\n[[review.angles]]\nkey = \"" + angle.key + "\"\n";
    // With no paths the key is left out altogether; an empty list is not written.
    if (!angle.paths.empty()) {
      std::string paths;
      for (const auto& p : angle.paths) paths += (paths.empty() ? "" : ", ") + toml_string(p);
      out += "paths = [" + paths + "]\n";
    }
  }
  // {version} and {rc} are written literally, as patterns. caller_text builds the tags of the
  // release workflows from the same product name, and the two must agree: "acme" gives
  // acme-v{version}-rc.{rc} in both places.
  out += "\n[release]\ncandidate_tag = \"" + a.product + "-v{version}-rc.{rc}\"\nrelease_tag = \"" + a.product +
         "-v{version}\"\n";
  if (a.release_angles.empty())
    out += "angles = []                            # no QA angle: the GO rests on the release CI\n";
  for (const auto& key : a.release_angles) out += "\n[[release.angles]]\nkey = \"" + key + "\"\n";
  return out;
}

std::string setup_agents_guide(std::string_view heading) {
  std::string text =
      "# Working on acme\n"
      "\n"
      "This project runs QOR-STAVEL. Before any work, read `.qor-stavel/process.md` and follow it: it is the "
      "procedure of every ticket, pull request and release here, and `.qor-stavel/config.toml` says which of its "
      "steps this project has. QOR-STAVEL delivers that page at the version this repository's workflows pin; it is "
      "never edited here, and CI refuses a pull request that changes it. If anything below contradicts it, the page "
      "wins.\n"
      "\n"
      "## This project\n"
      "\n"
      "<!-- The project's own instructions, around the procedure, never changing it: how to build and run the "
      "tests, the folders that need care, the conventions of the code. -->\n";
  // Overwrites as many characters as the first line has, 17, counted from the start and without a
  // search. The literal here and the first line of the text must therefore change together. The
  // heading brings its own "# ".
  text.replace(0, std::string_view("# Working on acme").size(), heading);
  return text;
}

namespace {

// The example with its comment block dropped and the set-up's header, then
// the edits every caller gets and its own.
// The text, or why the example could not be edited.
struct CallerText {
  std::string text;
};
// Expects answers that setup_plan has checked: the method as <owner>/<repo> and the test command
// trimmed to one line. The common edits come first and the caller's own after them, in list order.
// pr-edit.yml and release-gate-auto-rerun.yml match no branch below and get the common ones alone.
orvane::Result<CallerText, std::string> caller_text(const WorkflowExample& ex, const SetupAnswers& a,
                                                    const std::string& method, const std::string& test_command) {
  std::string_view text = ex.text;
  auto blank = text.find("\n\n");
  if (blank == std::string_view::npos) return orvane::fail("the example lacks a blank line after its name");
  std::string_view name = text.substr(0, blank);
  std::string_view rest = text.substr(blank + 2);
  // The block is optional, but once begun it must end in a blank line. It tells a person which
  // parts to replace by hand, which is done here, so it is left out.
  if (rest.starts_with("#")) {
    auto next = rest.find("\n\n");
    if (next == std::string_view::npos) return orvane::fail("the example lacks a blank line after its comment");
    rest = rest.substr(next + 2);
  }
  // The new header goes in before the edits run, so they search it as well. It holds none of their
  // needles as it ends its lines differently: the file name is followed by a comma, not by "@v1".
  std::string out = std::string(name) + "\n\n# Set up by qor-stavel " + std::string(kPackageVersion) +
                    " from docs/setup/examples/" + std::string(ex.file) + ", pinned at " + ref() + ".\n\n" +
                    std::string(rest);
  // The line break in the second needle makes it match a whole reference, so a longer tag such as
  // @v1.2 would be left alone.
  std::vector<std::pair<std::string, std::string>> edits = {{"<owner>/qor-stavel", method},
                                                            {".yml@v1\n", ".yml@" + ref() + "\n"}};
  const std::string lint = "guard-commands: '[{\"name\": \"lint\", \"run\": \"make lint\"}]'";
  const std::string product_v = a.product + "-v";
  if (ex.file == "pr.yml") {
    // Catches the required-check action, whose path has no .yml. It has to follow the common edit:
    // run first, it would also rewrite the workflow references, and the search for ".yml@v1" could
    // then fail for want of a match.
    edits.push_back({"@v1\n", "@" + ref() + "\n"});
    edits.push_back({lint, "guard-commands: '[]'"});
    // The command goes into a literal block, where quotes, colons and "#" need no YAML escaping.
    // The block ends at the first line with less indentation, which is why the command must be a
    // single line.
    edits.push_back({"        run: make test\n", "        run: |\n          " + test_command + "\n"});
  } else if (ex.file == "release-cut.yml") {
    edits.push_back({"acme-v", product_v});
    edits.push_back({"qor-stavel-version: latest", "qor-stavel-version: " + ref()});
  } else if (ex.file == "release-gate.yml") {
    edits.push_back({"acme-v", product_v});
    // Cuts the preflight job, from the comment above it up to the header of the gate job. This
    // acts on the text at once, while the edits collected around it wait for the loop at the end.
    auto from = out.find("  # The project's own build on the exact commit");
    auto to = out.find("  gate:\n");
    // The last test matters because the length is unsigned: with the gate before the job, to -
    // from would wrap to a huge number and erase the rest of the file.
    if (from == std::string::npos || to == std::string::npos || to < from)
      return orvane::fail("the example lacks the preflight job");
    out.erase(from, to - from);
    // These two edits remove what still refers to the job just cut; GitHub refuses a workflow
    // whose "needs" names a job that does not exist.
    edits.push_back({"    needs: preflight\n    if: always()\n", ""});
    edits.push_back({"      upstream-result: ${{ needs.preflight.result }}\n", ""});
    // The command sits inside JSON here, so it is escaped as a JSON string together with the tee
    // that writes its log. "make test" gives back the example's own line. The comma stays because
    // "expect-nonempty" follows in the same object.
    edits.push_back({"[{\"id\": \"tests\", \"run\": \"make test 2>&1 | tee \\\"$EVIDENCE_DIR/tests.log\\\"\",",
                     "[{\"id\": \"tests\", \"run\": " + json_string(test_command + " 2>&1 | tee \"$EVIDENCE_DIR/tests.log\"") +
                         ","});
    edits.push_back({lint, "guard-commands: '[]'"});
  } else if (ex.file == "release-publish.yml") {
    edits.push_back({"acme-v", product_v});
    std::string angles = "[";
    // A length above 1 means that something follows the opening bracket, so the first key gets no
    // comma. Two keys give ["security","product"], none gives [].
    for (const auto& k : a.release_angles) angles += (angles.size() > 1 ? "," : "") + json_string(k);
    angles += "]";
    // The list stands between single quotes in YAML. The keys passed slug_name, so none can hold a
    // quote that would end it early.
    edits.push_back({"qa-angles: '[\"security\", \"product\"]'", "qa-angles: '" + angles + "'"});
    edits.push_back({"go-publisher-login: example-app", "go-publisher-login: " + a.app_slug});
    // Both steps give way to one that prints a line and succeeds, so the job still reports a
    // result for the close job to read.
    edits.push_back({"      - name: Publish\n        run: make publish\n      - name: Deploy\n        run: make deploy\n",
                     "      - name: Publish\n        run: |\n          echo \"Nothing is published yet: this job is the "
                     "project's publication and deployment.\"\n"});
  }
  // Stops at the first needle that is missing; the half-edited text is local and is dropped with
  // the error.
  for (const auto& [needle, replacement] : edits)
    if (auto r = replace_in_example(out, needle, replacement); !r.ok()) return orvane::fail(r.error());
  return CallerText{std::move(out)};
}

}  // namespace

// The checks run before anything is built, in a fixed order, so with several bad answers the
// message names the first one met.
orvane::Result<SetupPlan, std::string> setup_plan(const SetupAnswers& a) {
  auto q = [](std::string_view s) { return "\"" + orvane::utf8_lossy(s) + "\""; };
  if (!slug_name(a.product)) return orvane::fail("product " + q(a.product) + " must be lower-case letters, digits and hyphens");
  if (!parse_repository_slug(a.repository)) return orvane::fail("repository " + q(a.repository) + " is not <owner>/<repo>");
  // The default replaces only an absent answer. An empty one counts as given and fails the check
  // below.
  std::string method = a.method_repository.value_or(default_method_repository());
  auto method_slug = parse_repository_slug(method);
  if (!method_slug) return orvane::fail("method repository " + q(method) + " is not <owner>/<repo>");
  // Put together again from the parsed parts, which drops outer white space: " acme/tools "
  // becomes "acme/tools" before it is written into the "uses" lines.
  method = method_slug->first + "/" + method_slug->second;
  for (const auto& angle : a.review_angles)
    if (!slug_name(angle.key)) return orvane::fail("angle " + q(angle.key) + " must be lower-case letters, digits and hyphens");
  for (const auto& key : a.release_angles)
    if (!slug_name(key)) return orvane::fail("angle " + q(key) + " must be lower-case letters, digits and hyphens");
  std::string test_command(orvane::trim_white_space(a.test_command));
  if (test_command.empty() || !one_line(test_command)) return orvane::fail(std::string("the test command must be one non-empty line"));
  // The emptiness test is needed here because is_github_app_slug accepts an empty text, which
  // would leave go-publisher-login without a value.
  if (a.app_slug.empty() || !is_github_app_slug(a.app_slug)) return orvane::fail(q(a.app_slug) + " is not a GitHub App slug");

  SetupPlan plan;
  plan.branch = "qor-stavel/setup";
  plan.commit_message = "chore: set up QOR-STAVEL " + ref();
  // Must stay the first file of the plan: the trial load below reads it back as files[0].
  plan.files.push_back({".qor-stavel/config.toml", setup_config_file(a)});

  // The file must load once the host gives its identities: an angle the
  // validation refuses ("consolidation", one key twice) fails the set-up
  // here, not the first load on the repository.
  std::string overlay =
      "schema = 1\n[product]\nrepository = " + toml_string(a.repository.empty() ? "" : std::string(orvane::trim_white_space(a.repository))) +
      "\n[owner]\ntracker_user = \"owner\"\n[tracker]\nteam = \"team\"\nservice_identity = \"bridge\"\n";
  // Coordinators are given for a layer only when it has angles, following the same tests by which
  // setup_config_file chooses between tables and an empty list.
  if (!a.release_angles.empty()) overlay += "[release]\ncoordinators = [\"coordinator\"]\n";
  if (!a.review_angles.empty()) overlay += "[review]\ncoordinators = [\"coordinator\"]\n";
  auto parsed = parse_config_with_overlay({".qor-stavel/config.toml", plan.files[0].text}, {"the set-up's overlay", overlay});
  if (!parsed.ok()) return orvane::fail("the configuration of the set-up does not load: " + problems_text(parsed.error()));

  // The callers follow the configuration in the order of the examples. One that cannot be edited
  // ends the set-up with its message, and the files gathered so far are discarded.
  for (const auto& ex : workflow_examples()) {
    auto text = caller_text(ex, a, method, test_command);
    if (!text.ok()) return orvane::fail(text.error());
    plan.files.push_back({".github/workflows/" + std::string(ex.file), std::move(text).value().text});
  }
  plan.files.push_back({".qor-stavel/process.md", std::string(process_page())});
  plan.files.push_back({"AGENTS.md", setup_agents_guide("# Working on " + a.product)});

  bool review = !a.review_angles.empty(), release = !a.release_angles.empty();
  // Covers the four combinations of the two optional layers, the last being neither. The word
  // "coordinators" joins the list of host identities as soon as one of the layers is present.
  std::string configuration = review && release ? "PR review and release QA angles"
                              : review          ? "PR review, no release QA angle"
                              : release         ? "no PR review, release QA angles"
                                                : "the light configuration: no PR review, no release QA angle";
  std::string coordinators = review || release ? ", coordinators" : "";
  plan.body = "Sets up QOR-STAVEL for this repository, at " + ref() + " of `" + method + "` (qor-stavel " +
              std::string(kPackageVersion) + "): " + configuration +
              ".\n"
              "\n"
              "- `.qor-stavel/config.toml`: the method's shape; the identities (repository, tracker, owner" +
              coordinators +
              ") stay in the host's instance overlay.\n"
              "- `.github/workflows/`: the workflow callers, pinned at `@" +
              ref() + "`; the cut runs the published binary of " + ref() +
              ".\n"
              "- `.qor-stavel/process.md`: the process page of qor-stavel " +
              std::string(kPackageVersion) +
              ", never edited here.\n"
              "- `AGENTS.md`: points the agents to the process page; the project's own instructions go under \"This "
              "project\".\n"
              "\n"
              "Before the method runs, the person gives the repository the App's secrets and the rulesets "
              "(`docs/setup/github-app.md`, `docs/setup/repository.md`); `doctor` checks each step.\n";
  return plan;
}

}  // namespace qor_stavel
