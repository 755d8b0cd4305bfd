// The validation on read records: every problem in its order with its key,
// the defaults, and no configuration beside a problem that leaves a
// required section without settings.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "config/process_config.h"
#include "config/record_reader.h"
#include "github/repo_ref.h"

namespace qor_stavel {
namespace {

// A valid base; each case appends to one of its sections.
std::string base(const std::string& product = "", const std::string& tracker = "", const std::string& release = "angles = []\n",
                 const std::string& review = "angles = []\n", const std::string& rest = "") {
  // The pieces go in before the next section header, so each lands in its own table. Within a
  // piece, plain keys must precede tables such as [[release.angles]], or TOML would count them to
  // that table. The last piece follows the owner's keys, so it opens with a header of its own
  // unless it is meant for [owner]. The base has no coordinators, which is allowed only because
  // both angle lists are empty.
  return "schema = 1\n[product]\nname = \"shop\"\nrepository = \"acme/shop\"\n" + product +
         "[tracker]\nkind = \"orvane\"\nteam = \"Core\"\nservice_identity = \"bot\"\n" + tracker + "[release]\n" + release +
         "[review]\n" + review + "[owner]\ntracker_user = \"ada\"\n" + rest;
}

std::string problems_of(const std::string& text, std::optional<ProcessConfig>* out = nullptr) {
  auto raw = read_raw_config_text(text);
  // A text that cannot be read is a mistake in the test itself, so its display is printed along
  // with it. The error is asked for only when there is one.
  EXPECT_TRUE(raw.ok()) << text << (raw.ok() ? "" : raw.error().display());
  // This word matches no expected list of problems, so the caller's comparison fails as well.
  if (!raw.ok()) return "unread";
  ConfigProblems problems;
  // The raw record is moved into validation and must not be used after this line. Problems are
  // collected in the list passed in, while the settings come back as the result.
  auto config = validate_stavel_config(std::move(raw).value(), problems);
  // Assigned even when validation gives nothing, so a configuration from an earlier call is
  // cleared. The last checks of this file rely on that.
  if (out) *out = std::move(config);
  return problems_text(problems);
}

// Some indexes seem to repeat because lists are checked in two passes. For the team keys "",
// "abc", "ABC", "ABC", "ABCDEFGHIJK", the first pass reports the empty entry as [0] and the repeat
// as [3], by their places in the file, and drops both. The second pass checks the form of what is
// left, so "abc" is now [0] and "ABCDEFGHIJK" is [2]. The events of a notify table behave the same
// way, with "deploy" at [0] after the empty entry has gone.
TEST(ConfigValidate, Cases) {
  // The problems are one string in their full order, joined by "; ", so a check that moves shows
  // up as a mismatch. An empty string means the text passes.
  struct Case {
    std::string text, problems;
  };
  // Ends the problems about a missing owner, owner login or coordinators, the keys that an overlay
  // can supply instead of the repository's file.
  const std::string suffix = " (an instance key: the repository's file or its instance overlay carries it)";
  // Patterns are judged on samples: tags are filled with version 1.2.3 and rc 1, branches with
  // 1.2, and the record path with shop-v1.0.0-rc.1, so the message shows the name that would
  // result. The schema case cuts 11 characters, the length of the base's first line, before
  // putting its own in front. The hold label is compared with the escalation label although that
  // text sets none, so the default takes part. In the last case, one missing section does not keep
  // the others from being reported.
  const Case cases[] = {
      {base(), ""},
      {"schema = 2\n" + base().substr(11), "schema: version 2 is not read by this build (expected 1)"},
      {base("", "", "angles = []\ngo_policy = \"human\"\n"),
       "owner.github_login: is required when release.go_policy = \"human\": the owner's approval is read on GitHub" + suffix},
      {base("", "", "angles = []\ngo_policy = \" human\"\n"),
       "release.go_policy: \" human\" is not one of \"computed\", \"human\""},
      {base("", "team_keys = [\"\", \"abc\", \"ABC\", \"ABC\", \"ABCDEFGHIJK\"]\nlink_fallback = \"url\"\n"),
       "tracker.team_keys[0]: must not be empty; tracker.team_keys[3]: \"ABC\" is listed twice; tracker.team_keys[0]: "
       "\"abc\" must be capital letters and digits, starting with a letter (an identifier prefix such as `ABC`); "
       "tracker.team_keys[2]: \"ABCDEFGHIJK\" must be capital letters and digits, starting with a letter (an "
       "identifier prefix such as `ABC`); tracker.link_fallback: \"url\" is not one of \"none\", \"body-url\""},
      {base("", "", "candidate_tag = \"v{version}-{build}\"\nrelease_tag = \"v{version}{rc}\"\nbranch_prefix = \"/\"\n"),
       "release.candidate_tag: \"v{version}-{build}\" must contain {rc} exactly once; release.candidate_tag: "
       "\"v{version}-{build}\" carries an unknown placeholder (allowed: {version}, {rc}); release.release_tag: "
       "\"v{version}{rc}\" must not contain {rc}; release.branch_prefix: \"/\" must be a branch path ending with `/`; "
       "release.angles: at least one angle is required, or `angles = []` written under [release] for a release with no "
       "QA angle (its GO rests on the gate); release.coordinators: is required and must name at least one entry" +
           suffix},
      // Tags and branches the cut makes must be ones git takes.
      {base("", "", "angles = []\ncandidate_tag = \"v{version}~rc{rc}\"\nrelease_tag = \"v{version}.lock\"\n"
                    "branch_prefix = \"rel..ease/\"\n"),
       "release.candidate_tag: \"v{version}~rc{rc}\" does not make a git tag name (\"v1.2.3~rc1\" for version "
       "1.2.3); release.release_tag: \"v{version}.lock\" does not make a git tag name (\"v1.2.3.lock\" for version "
       "1.2.3); release.branch_prefix: \"rel..ease/\" does not make a git branch name (\"rel..ease/1.2\" for version "
       "1.2)"},
      // Kept as written, so a space before it would reach the tag.
      {base("", "", "angles = []\nrelease_tag = \" v{version}\"\n"),
       "release.release_tag: \" v{version}\" does not make a git tag name (\" v1.2.3\" for version 1.2.3)"},
      {base("", "", "angles = []\ncandidate_tag = \"shop/v{version}-rc.{rc}\"\nbranch_prefix = \"releases/shop/\"\n"), ""},
      {base("", "", "angles = []\nrecord = \"../qa/{candidate}\"\nmax_rc_passes = 0\nhold_label = \"Blocked-By-Human\"\n"
                    "gate_workflow = \"ci/gate.yml\"\ncomponents = [\"a\"]\n"),
       "release.max_rc_passes: must be a positive integer, got 0; release.record: \"../qa/shop-v1.0.0-rc.1\" must be a "
       "path inside the repository (`dir/file`); release.components: a multi-component product is not supported by the "
       "release cycle yet: it prepares one version per product (`release prepare`); remove the key; release.hold_label: "
       "\"Blocked-By-Human\" is also release.escalation_label: the label a person puts to hold the GO must differ from "
       "the one the bridge adds at an escalation; release.gate_workflow: \"ci/gate.yml\" must be a workflow file name "
       "(`<name>.yml`)"},
      {base("", "",
            "coordinators = [\"Octo\", \"octo \"]\n[[release.angles]]\nkey = \"consolidation\"\n[[release.angles]]\nkey = "
            "\"UX\"\n[[release.angles]]\nkey = \"ux\"\ntitle = \"  \"\n[[release.angles]]\nkey = \"ux\"\n"
            "[[release.version_files]]\npath = \"/v\"\npattern = \"x\"\n[[release.changelog_sections]]\ntype = \"Fix\"\n"
            "section = \"F\"\n"),
       "release.angles[0].key: \"consolidation\" is reserved for the coordinator's verdict (`qa/<candidate>/consolidation`): "
       "name the angle otherwise; release.angles[1].key: \"UX\" must be lower-case letters, digits and hyphens (it names "
       "the branch `qa/<candidate>/<angle>`); release.angles[2].title: must not be empty when given; "
       "release.angles[3].key: \"ux\" is configured twice; release.coordinators[1]: \"octo\" is listed twice; "
       "release.version_files[0].path: \"/v\" must be a path inside the repository (`dir/file`); "
       "release.version_files[0].pattern: \"x\" must contain {version} exactly once; "
       "release.changelog_sections[0].type: \"Fix\" must be a Conventional Commit type (lower-case letters)"},
      {base("", "", "angles = []\n",
            "merge_method = \"rebase\"\ndiff_size_extra_angle = 400\nhuman_approval = \"always\"\n"
            "coordinator_assignees = { \"App/Bot\" = \"b\", \"app/bot[bot]\" = \"c\" }\n[[review.angles]]\nkey = "
            "\"consolidation\"\npaths = []\n"),
       "review.merge_method: \"rebase\" is not one of \"squash\", \"merge\"; review.diff_size_angle: is required while "
       "review.diff_size_extra_angle is 400 (leave the threshold out, or 0, to add no angle by size); "
       "review.human_approval: \"always\": review.human_approval and review.human_reviewer are retired: a human review is "
       "a review angle assigned to a person (a `[[review.angles]]` table whose `assignee` is that person), asked by its "
       "paths or by its `angle/<key>` label on the ticket; review.angles[0].paths: must name at least one glob (leave the "
       "key out for an angle asked by its ticket label alone, or write [\"*\"] for every PR); "
       "review.coordinator_assignees: App/Bot is not in review.coordinators; review.coordinator_assignees: app/bot[bot] "
       "is not in review.coordinators; review.coordinator_assignees: duplicate coordinator login (including App "
       "aliases); review.coordinators: is required and must name at least one entry while a PR can get an angle (a "
       "review angle or a size threshold): the coordinator approves its round" +
           suffix},
      {base("", "", "angles = []\n", "angles = []\n",
            "[bridge]\nqueue_url = \"https://q.example.com/\"\npoll_minutes = -3\ngithub_identity = \"App\"\n"
            "[escalation]\nafter_hours = 0\n[[notify]]\nkind = \"email\"\ntarget = \"12345\"\nevents = [\"\", "
            "\"deploy\"]\n[[notify]]\nkind = \"telegram\"\ntarget = \"env:CHAT\"\nevents = [\"escalation\"]\n"),
       "bridge.queue_url: must be an HTTPS origin (no credentials, path, query or fragment); bridge.queue_url: queue_url "
       "and queue_token must be configured together; bridge.poll_minutes: must be a positive integer, got -3; "
       "bridge.github_identity: \"App\" is not one of \"app\", \"token\"; escalation.after_hours: must be a positive "
       "integer, got 0; notify[0].kind: this build ships the \"telegram\" channel only; notify[0].target: must be a "
       "secret reference `env:<VARIABLE>` (a value is never written in the file); notify[0].events[0]: must not be "
       "empty; notify[0].events[0]: \"deploy\" is not one of release-note, escalation, stagnation, stuck-pr, "
       "blind-pass; notify[1].token: is required for telegram (a reference to the bot token)"},
      {"schema = 1\n[product]\nname = \"Shop\"\nrepository = \"acme/..\"\n",
       "product.name: \"Shop\" must be lower-case letters, digits and hyphens, starting with a letter or digit (it is "
       "used in tags and labels); product.repository: \"acme/..\" must be `<owner>/<repo>` as GitHub names it; tracker: "
       "the [tracker] table is required; release: the [release] section is required: every project has a release cycle "
       "(write `angles = []` under it for a release with no QA angle); review: the [review] table is required; owner: "
       "the [owner] table is required: escalations are assigned to the owner" +
           suffix},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the printed text tells which case it
  // was.
  for (const auto& c : cases) EXPECT_EQ(problems_of(c.text), c.problems) << c.text;
}

TEST(ConfigValidate, DefaultsAndCleanedValues) {
  std::optional<ProcessConfig> c;
  // ASSERT stops the test if this text has a problem, because the checks below read the settings
  // it should give. The address with a port is accepted as an origin, while the same kind of
  // address with a closing slash is refused in the cases above.
  ASSERT_EQ(problems_of(base("", "team_keys = [\"AB\"]\n",
                             "candidate_tag = \"v{version}-rc{rc}\"\ncoordinators = [\"app/ci\"]\n"
                             "[[release.angles]]\nkey = \"security-audit\"\n",
                             "coordinators = [\"Octo\"]\ncoordinator_assignees = { \" OCTO \" = \" ada \" }\n"
                             "human_reviewer = \"\"\n[[review.angles]]\nkey = \"ux\"\npaths = [\"*\", \" web/** \"]\n",
                             "[bridge]\nqueue_url = \"https://q.example.com:8443\"\nqueue_token = \"env:QUEUE_TOKEN\"\n"),
                        &c),
            "");
  // The lines below read through the optional, so it must hold a value before they run.
  ASSERT_TRUE(c);
  // A pattern without the dot before {rc} is kept as given and not replaced by a default.
  EXPECT_EQ(c->release.candidate_tag, "v{version}-rc{rc}");
  // A missing title is made from the key: hyphens become spaces, the words get capitals and
  // "review" is added, so `security-audit` gives "Security Audit review". A title that is given
  // but blank is a problem instead.
  EXPECT_EQ(c->release.angles[0].title, "Security Audit review");
  EXPECT_EQ(c->review.angles[0].title, "Ux review");
  EXPECT_EQ(c->review.angles[0].paths, (std::vector<std::string>{"*", "web/**"}));
  // The entry was written as " OCTO " and the coordinator as "Octo". Both reduce to `octo`, which
  // is the key to look up, and the assignee is trimmed too.
  EXPECT_EQ(c->review.coordinator_assignees.at("octo"), "ada");
  // A retired key with an empty value is noted here and does not stop the configuration, whereas
  // human_approval = "always" is reported as a problem above.
  EXPECT_EQ(c->review.retired_keys, std::vector<std::string>{"review.human_reviewer"});
  // What is stored is the variable's name without the `env:` prefix, not the token's value.
  EXPECT_EQ(c->bridge.queue_token, "QUEUE_TOKEN");
  // The steps are trimming, lower case, then turning an `app/` prefix into a `[bot]` suffix: "
  // App/Bot" with a tab becomes bot, then bot[bot]. A suffix that is already there is not doubled,
  // and `app/` with nothing after it stays as it is. This is why App/Bot and app/bot[bot] count as
  // duplicates in the cases above.
  for (auto [login, key] : std::vector<std::pair<std::string, std::string>>{
           {" App/Bot\t", "bot[bot]"}, {"app/x[bot]", "x[bot]"}, {"app/", "app/"}, {"Octo", "octo"},
           {"app/[bot]", "[bot]"}, {"app/Release-Bot", "release-bot[bot]"}, {"release-bot[BOT]", "release-bot[bot]"}})
    EXPECT_EQ(normalize_github_login(login), key) << login;
  // A value reported wrong: no configuration, although every section gave
  // its settings.
  EXPECT_NE(problems_of(base().replace(base().find("\"shop\""), 6, "\"Shop\""), &c), "");
  // c still held the settings of the first text, so this also shows that they were cleared. The
  // search for "shop" includes the quotes, which makes it find the product's name and not the end
  // of the repository.
  EXPECT_FALSE(c);
  // A required section without settings: no configuration at all.
  EXPECT_NE(problems_of(base("", "kind = \"jira\"\n").replace(base().find("kind = \"orvane\"\n"), 16, ""), &c), "");
  // The original kind line, 16 characters with its line break, is cut out so that the appended one
  // is not a duplicate key. With both present the text would fail to read and validation would not
  // be reached.
  EXPECT_FALSE(c);
}

}  // namespace
}  // namespace qor_stavel
