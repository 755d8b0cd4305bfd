// Loading a repository's configuration: the default branch and the file
// through a GitHub double, the overlay merged in, every problem with its
// key and file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/load.h"
#include "config/overlay_merge.h"
#include "config/toml_document.h"

namespace qor_stavel {
namespace {

// The label of the repository's file in messages, as repository, path and branch. Tests expect it
// twice in many messages: once for the load that failed and once for the file that holds the
// problem.
const std::string S = "acme/shop:.qor-stavel/config.toml@main";
const std::string kOverlayName = "Orvane settings of Shop";

// The valid pair: the repository's file and the host's instance keys.
const std::string kFile =
    "schema = 1\n"
    "[product]\nname = \"shop\"\n"
    "[tracker]\nkind = \"orvane\"\n"
    "[release]\nangles = []\n"
    "[review]\nangles = []\n"
    "[owner]\ngithub_login = \"octo\"\n";
const std::string kOverlay =
    "schema = 1\n"
    "[product]\nrepository = \"acme/shop\"\n"
    "[owner]\ntracker_user = \"ada\"\n"
    "[tracker]\nteam = \"Core\"\nservice_identity = \"bridge-bot\"\n";

// The two reads of the client, with a log of the requests made.
class Double {
 public:
  // Resetting this makes the branch request fail. Resetting the file below gives a not-found error
  // instead, which the loader words differently.
  std::optional<std::string> branch = "main";
  std::optional<std::string> file = kFile;
  bool not_utf8 = false;
  // Requests in the order made, each noted before its outcome is decided, so failed ones are here
  // too.
  std::vector<std::string> log;

  // Fails with a plain failure when no branch is set, and otherwise answers for whatever
  // repository is asked.
  orvane::Result<std::string, GitHubError> default_branch(const RepoRef& repo) {
    log.push_back("GET /repos/" + repo.display());
    if (!branch)
      return orvane::fail(GitHubError::failure("repository " + repo.display(), "no default branch in the answer"));
    return *branch;
  }
  // An absent file wins over the not-UTF-8 flag. The path and ref are not checked here; they show
  // up in the log and in the label of the error.
  orvane::Result<std::string, GitHubError> read_file(const RepoRef& repo, const std::string& path,
                                                     const std::string& ref) {
    log.push_back("GET /repos/" + repo.display() + "/contents/" + path + "?ref=" + ref);
    std::string label = path + " at " + ref + " in " + repo.display();
    if (!file) return orvane::fail(GitHubError::not_found(label));
    if (not_utf8) return orvane::fail(GitHubError::failure(label, "the file is not UTF-8 text"));
    return *file;
  }
};

// Gives "ok" or the full message, so that a test compares one string. The double comes by
// reference to let the caller read its log afterwards. The default repository is the one the
// overlay names, which the loader requires.
std::string load_text(Double& api, const std::string& overlay = kOverlay, RepoRef repo = {"acme", "shop"}) {
  auto r = load_config_from_default_branch(api, repo, {kOverlayName, overlay});
  return r.ok() ? "ok" : display_config_load_error(r.error());
}

// The same load for tests that vary the two texts, with a fresh double on branch main.
std::string load_text(const std::string& file, const std::string& overlay) {
  Double api;
  api.file = file;
  return load_text(api, overlay);
}

// Neither text sets the tags, the record path, the bridge or the escalation, so those values come
// from the defaults.
TEST(ConfigLoad, ValidPairGivesEveryDefault) {
  Double api;
  auto r = load_config_from_default_branch(api, {"acme", "shop"}, {kOverlayName, kOverlay});
  ASSERT_TRUE(r.ok()) << display_config_load_error(r.error());
  const auto& c = r.value().config;
  EXPECT_EQ(r.value().source, S);
  EXPECT_EQ(r.value().branch, "main");
  EXPECT_EQ(c.product.repository, "acme/shop");
  EXPECT_EQ(c.owner.tracker_user, "ada");
  EXPECT_EQ(c.tracker.team, "Core");
  // The tags start with the product's name, shop. The parts in braces stay in the text unfilled.
  EXPECT_EQ(c.release.candidate_tag, "shop-v{version}-rc.{rc}");
  EXPECT_EQ(c.release.release_tag, "shop-v{version}");
  EXPECT_EQ(c.release.record, ".qor-stavel/qa/{candidate}/");
  EXPECT_EQ(c.tracker.no_deploy_label, "no-deploy");
  EXPECT_EQ(c.release.changelog_sections.size(), 11u);
  EXPECT_EQ(c.release.changelog_sections[10].section, "Continuous Integration");
  EXPECT_EQ(c.bridge.poll_minutes, 5u);
  EXPECT_EQ(c.bridge.sweep_hours, 24u);
  EXPECT_EQ(c.bridge.github_identity, GitHubIdentity::App);
  EXPECT_EQ(c.escalation.after_hours, 2u);
  EXPECT_EQ(c.release.publish_workflow, "release-publish.yml");
  // The branch has to be asked for first, because its name becomes the ref of the file request. No
  // third request is made.
  EXPECT_EQ(api.log, (std::vector<std::string>{"GET /repos/acme/shop",
                                               "GET /repos/acme/shop/contents/.qor-stavel/config.toml?ref=main"}));
}

// Keys are listed in the order the overlay writes them: sorted by name, owner would come before
// product. The overlay's schema is not among them, as it belongs to the overlay itself.
TEST(ConfigLoad, MergedKeysInOrder) {
  auto doc = parse_toml_document(kFile);
  ASSERT_TRUE(doc.ok());
  toml::table t = doc.value().table();
  auto m = merge_overlay(t, S, {kOverlayName, kOverlay});
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m.value().merged_keys, (std::vector<std::string>{"product.repository", "owner.tracker_user", "tracker.team",
                                                             "tracker.service_identity"}));
  EXPECT_TRUE(m.value().problems.empty());
}

// A fault in the repository's file hides those of the overlay. The first overlay here lacks its
// schema and sets an unknown bridge key, yet neither is mentioned.
TEST(ConfigLoad, FileFaultsComeFirstAndAlone) {
  EXPECT_EQ(load_text("schema = 1\n[automation]\nassignees = \"x\"\n", "[bridge]\nx = 1\n"),
            S + ": invalid configuration: " + S + ": not a valid configuration: TOML parse error at line 3, column 1\n"
                "  |\n3 | assignees = \"x\"\n  | ^^^^^^^^^\n"
                "unknown field `assignees`, expected `assignee` or `workflow_assignee`");
  // A section written as an array is filled by position. The automation section has two fields, so
  // the third name is one too many. This comes out after the merge, so the message names both
  // texts and has no line.
  EXPECT_EQ(load_text("schema = 1\nautomation = [\"alice\", \"bob\", \"carol\"]\n", "schema = 1\n"),
            S + ": invalid configuration: " + S + ": the merge with " + kOverlayName +
                " is not a valid configuration: invalid length 3, expected fewer elements in array\nin `automation`\n");
  // An empty file parses, so the missing parts are reported together, joined by "; ". The
  // overlay's schema = 1 does not stand in for the file's own.
  EXPECT_EQ(load_text("", "schema = 1\n"), S + ": invalid configuration: " + S + ": schema: is required (schema = 1); " + S +
                                               ": product: the [product] table is required; " + S +
                                               ": tracker: the [tracker] table is required; " + S +
                                               ": release: the [release] section is required: every project has a "
                                               "release cycle (write `angles = []` under it for a release with no QA "
                                               "angle); " +
                                               S + ": review: the [review] table is required; " + S +
                                               ": owner: the [owner] table is required: escalations are assigned to "
                                               "the owner (an instance key: the repository's file or its instance "
                                               "overlay carries it)");
}

TEST(ConfigLoad, OverlayRefusedOrIncomplete) {
  EXPECT_EQ(load_text(kFile, "schema = 1\n\n\n# c\n\n\n[bridge]\npoll_minutes = 3\n"),
            S + ": invalid configuration: " + kOverlayName +
                ": bridge: line 7: not an instance key; it belongs in the repository's configuration, where it is "
                "reviewed");
  // A broken overlay beside a broken file: only the file's problem.
  EXPECT_EQ(load_text(kFile + "[product]\n", "[["),
            S + ": invalid configuration: " + S +
                ": not a valid configuration: TOML parse error at line 12, column 1\n   |\n12 | [product]\n   | ^\n"
                "duplicate key");
  // Lines sort before paths.
  EXPECT_EQ(load_text(kFile, "schema = 1\n[tracker]\nkind = \"x\"\n[owner]\nfoo = 1\n[release]\ntitle = \"t\"\n"),
            S + ": invalid configuration: " + kOverlayName +
                ": tracker.kind: line 3: not an instance key; it belongs in the repository's configuration, where it "
                "is reviewed; " +
                kOverlayName +
                ": owner.foo: line 5: not an instance key; it belongs in the repository's configuration, where it is "
                "reviewed; " +
                kOverlayName +
                ": release.title: line 7: not an instance key; it belongs in the repository's configuration, where it "
                "is reviewed");
  // Cuts off the first line by its length, which works because the overlay starts with exactly
  // that text.
  std::string without_schema = kOverlay.substr(std::string("schema = 1\n").size());
  EXPECT_EQ(load_text(kFile, without_schema),
            S + ": invalid configuration: " + kOverlayName + ": schema: is required (schema = 1)");
  // A wrong version has a line to point at, unlike the missing one above.
  EXPECT_EQ(load_text(kFile, "schema = 2\n" + without_schema),
            S + ": invalid configuration: " + kOverlayName +
                ": schema: version 2 is not read by this build (expected 1) (line 1)");
  EXPECT_EQ(load_text(kFile, "schema = 1\n[[release.angles]]\nkey = 1\n"),
            S + ": invalid configuration: " + kOverlayName +
                ": not a valid instance overlay: TOML parse error at line 3, column 7\n  |\n3 | key = 1\n  |       ^\n"
                "invalid type: integer `1`, expected a string");
}

TEST(ConfigLoad, SetInBothKeepsTheFilesValue) {
  std::string overlay = kOverlay.substr(0, kOverlay.find("[owner]")) + "[owner]\ngithub_login = \"other\"\ntracker_user = \"ada\"\n" +
                        kOverlay.substr(kOverlay.find("[tracker]"));
  EXPECT_EQ(load_text(kFile, overlay),
            S + ": invalid configuration: owner.github_login: is set in both " + S + " and " + kOverlayName +
                " (line 5): a setting is defined in exactly one place, and the overlay never overrides the repository's "
                "file");
  // A section the file writes as an array holds every key: the overlay's
  // value is named, not dropped.
  std::string positional = kFile.substr(0, kFile.find("[owner]")) + "owner = [\"ada\", \"octo\"]\n";
  // The array must stand above the first header. After [review] it would be read as review.owner
  // and not as the owner section.
  positional = "owner = [\"ada\", \"octo\"]\n" + kFile.substr(0, kFile.find("[owner]"));
  // The array already fills tracker_user with "ada", so the overlay's "bo" clashes although the
  // file never writes that key by name.
  EXPECT_EQ(load_text(positional, "schema = 1\n[product]\nrepository = \"acme/shop\"\n[owner]\ntracker_user = \"bo\"\n"
                                  "[tracker]\nteam = \"Core\"\nservice_identity = \"b\"\n"),
            S + ": invalid configuration: owner.tracker_user: is set in both " + S + " and " + kOverlayName +
                " (line 5): a setting is defined in exactly one place, and the overlay never overrides the repository's "
                "file");
}

TEST(ConfigLoad, ProblemsNameTheirFile) {
  std::string file = kFile;
  // The count 16 covers the replaced line with its line end; the 13 below covers team = "Core"
  // without one.
  file.replace(file.find("kind = \"orvane\"\n"), 16, "kind = \"orvane\"\nteam_keys = [\"abc\"]\n");
  std::string overlay = kOverlay;
  overlay.replace(overlay.find("team = \"Core\""), 13, "team = \"  \"");
  // A team of two spaces counts as empty. After the merge the problems follow the order of the
  // checks, not of the files: tracker.team from the overlay comes before tracker.team_keys from
  // the file, and each names the text its value came from.
  EXPECT_EQ(load_text(file, overlay), S + ": invalid configuration: " + kOverlayName + ": tracker.team: must not be empty; " +
                                          S +
                                          ": tracker.team_keys[0]: \"abc\" must be capital letters and digits, "
                                          "starting with a letter (an identifier prefix such as `ABC`)");
}

// Overlay entries find their angle by key. Here one matches, and the other four fail in different
// ways.
TEST(ConfigLoad, AngleAssigneesFromTheOverlay) {
  std::string file = kFile;
  file.replace(file.find("[review]\nangles = []\n"), 21,
               "[review]\ncoordinators = [\"octo\"]\n[[review.angles]]\nkey = \"security\"\n[[review.angles]]\nkey = \"ux\"\nassignee = \"u\"\n");
  std::string overlay = kOverlay +
                        "[[review.angles]]\nkey = \" security \"\nassignee = \"sam\"\n"
                        "[[review.angles]]\nkey = \"security\"\nassignee = \"x\"\n"
                        "[[review.angles]]\nkey = \"ux\"\nassignee = \"v\"\n"
                        "[[review.angles]]\nkey = \"perf\"\nassignee = \"p\"\n"
                        "[[review.angles]]\nkey = \"docs\"\n";
  // The index in the clash over ux is the angle's place in the file, 1, though it is entry 2 of
  // the overlay; the other problems count overlay entries. The docs entry is reported for its
  // missing assignee, not as an unknown angle, and has no line.
  EXPECT_EQ(load_text(file, overlay),
            S + ": invalid configuration: " + kOverlayName + ": review.angles[1].key: \"security\" is given twice (line 13); " +
                "review.angles[1].assignee: is set in both " + S + " and " + kOverlayName +
                " (line 17): a setting is defined in exactly one place, and the overlay never overrides the repository's "
                "file; " +
                kOverlayName + ": review.angles[3].key: \"perf\" is not an angle of " + S +
                ": the overlay gives an angle its assignee, it never declares one (line 19); " + kOverlayName +
                ": review.angles[4].assignee: is required: an angle entry of the overlay gives the assignee of an "
                "angle, and nothing else");
}

TEST(ConfigLoad, ThousandsOfAngles) {
  std::string file = kFile, overlay = kOverlay + "[release]\ncoordinators = [\"octo\"]\n";
  // The inline empty array has to go, because TOML does not let [[release.angles]] extend an array
  // written as a value.
  file.replace(file.find("[release]\nangles = []\n"), 21, "");
  for (int i = 0; i < 3000; ++i) {
    // The modulo makes the file declare a0 to a1999 and then a0 to a999 once more, while the
    // overlay names a0 to a2999. So a2000 to a2999 match no angle.
    file += "[[release.angles]]\nkey = \"a" + std::to_string(i % 2000) + "\"\n";
    overlay += "[[release.angles]]\nkey = \"a" + std::to_string(i) + "\"\nassignee = \"p\"\n";
  }
  // Goes straight to the parser with both texts, as no request matters here.
  auto r = parse_config_with_overlay({S, file}, {kOverlayName, overlay});
  ASSERT_FALSE(r.ok());
  // 1000 overlay entries name no angle, 1000 file angles repeat a key.
  std::size_t not_angle = 0, twice = 0;
  // Each comparison adds 1 or 0. Counting by message leaves room for other problems in the list.
  for (const auto& p : r.error()) {
    not_angle += p.message.find("is not an angle of") != std::string::npos;
    twice += p.message.find("is configured twice") != std::string::npos;
  }
  EXPECT_EQ(not_angle, 1000u);
  EXPECT_EQ(twice, 1000u);
}

// Follows the load through its steps: no branch, an unreadable file, no file, and a file that
// belongs to another repository.
TEST(ConfigLoad, RequestsAndTheirFailures) {
  Double api;
  api.branch.reset();
  EXPECT_EQ(load_text(api), "acme/shop: the default branch could not be read: repository acme/shop could not be read: "
                            "no default branch in the answer");
  // Without a branch there is no ref to read at, so the file is never requested.
  EXPECT_EQ(api.log.size(), 1u);
  Double bytes;
  bytes.not_utf8 = true;
  EXPECT_EQ(load_text(bytes), S + " could not be read: .qor-stavel/config.toml at main in acme/shop could not be read: "
                                  "the file is not UTF-8 text");
  Double absent;
  absent.file.reset();
  // A branch name with a slash appears unchanged in the label, and a missing file is worded "no
  // such file", not as a failed read.
  absent.branch = "release/2";
  EXPECT_EQ(load_text(absent), "acme/shop:.qor-stavel/config.toml@release/2: no such file");
  Double other;
  // The names are compared with their case, so Acme/Shop does not match the acme/shop of the
  // overlay.
  EXPECT_EQ(load_text(other, kOverlay, {"Acme", "Shop"}),
            "Acme/Shop:.qor-stavel/config.toml@main: invalid configuration: product.repository is acme/shop, not the "
            "repository the file was read from");
}

}  // namespace
}  // namespace qor_stavel
