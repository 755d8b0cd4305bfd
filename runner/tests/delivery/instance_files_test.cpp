/*
 * Checks how a project's instance files are made, placed and removed under the data folder.
 * with_tracker_instance is tested on text alone; write_project_instance then puts its result, next
 * to the project's configuration, into a temporary folder where the tests read both back. The
 * failure cases matter as much as the good ones: they fix what is left on disk when settings are
 * refused, a file cannot be replaced, a folder name is not acceptable or a link stands in the
 * path.
 */
#include "delivery/instance_files.h"

#include <gtest/gtest.h>

#include <toml++/toml.h>

#include "log/fs.h"
#include "support/ok.h"
#include "test_support.h"

namespace orvane::runner::delivery {
namespace {

namespace fsys = std::filesystem;

std::string read(const fsys::path& p) { return fs::read_file(p.string()).value(); }

TEST(InstanceFiles, TrackerWrittenInOtherKeysKeptSorted) {
  const fsys::path sock = "/d/qor-stavel/orvane.sock";
  auto empty = with_tracker_instance("", sock, "p-1");
  ASSERT_OK(empty) << empty.error().text;
  EXPECT_EQ(*empty, "[tracker]\nproject = 'p-1'\nsocket = '/d/qor-stavel/orvane.sock'\n");

  // The settings are parsed and printed anew, not edited as text: the comment is lost, root values
  // come sorted before the table, kind survives, and the old socket gives way to the new one.
  auto kept = with_tracker_instance("# gone\nzeta = 1\nalpha = \"a\"\n[tracker]\nsocket = \"/old\"\nkind = \"orvane\"\n",
                                    sock, "p-2");
  ASSERT_OK(kept) << kept.error().text;
  EXPECT_EQ(*kept,
            "alpha = 'a'\nzeta = 1\n\n[tracker]\nkind = 'orvane'\nproject = 'p-2'\nsocket = "
            "'/d/qor-stavel/orvane.sock'\n");

  // A path that is not text has its bad bytes replaced.
  auto lossy = with_tracker_instance("", fsys::path(std::string("/d\xff/orvane.sock")), "p");
  ASSERT_OK(lossy);
  // Parsed back so that the check does not depend on the quoting chosen; EF BF BD is U+FFFD in
  // UTF-8.
  EXPECT_EQ(toml::parse(*lossy)["tracker"]["socket"].value_or(std::string()), "/d\xEF\xBF\xBD/orvane.sock");

  struct Bad {
    std::string settings, want;
  };
  for (const Bad& b : {Bad{"tracker = \"linear\"", "the project's QOR-STAVEL settings have a [tracker] that is not a table"},
                       Bad{"[tracker", "the project's QOR-STAVEL settings are not TOML: "}}) {
    auto r = with_tracker_instance(b.settings, sock, "p");
    ASSERT_FALSE(r.ok()) << b.settings;
    // Compared as a prefix, because the syntax error goes on with the parser's own detail.
    EXPECT_EQ(r.error().text.substr(0, b.want.size()), b.want);
  }
}

TEST(InstanceFiles, WritesBothFilesAndAFailureKeepsWhatStood) {
  test::TempDir tmp;
  const fsys::path data = tmp.path();
  ASSERT_OK(write_project_instance(data, "PFX", "p-1", "[release]\nbranch = \"main\"\n", "[tracker]\nkind = \"orvane\"\n"));
  const fsys::path folder = data / "qor-stavel/projects/PFX";
  // The configuration is stored byte for byte, double quotes included, while the settings come out
  // in the TOML writer's quoting.
  EXPECT_EQ(read(folder / "config.toml"), "[release]\nbranch = \"main\"\n");
  EXPECT_EQ(read(folder / "config.instance.toml"),
            "[tracker]\nkind = 'orvane'\nproject = 'p-1'\nsocket = '" + (data / "qor-stavel/orvane.sock").string() + "'\n");
  EXPECT_EQ(project_config_path(data, "PFX").value(), folder / "config.toml");

  // Settings with a text for tracker: nothing written, the old files stay.
  auto bad = write_project_instance(data, "PFX", "p-1", "other", "tracker = 'x'");
  ASSERT_FALSE(bad.ok());
  // The new text "other" did not reach the disk, so the settings are judged before either file is
  // written.
  EXPECT_EQ(read(folder / "config.toml"), "[release]\nbranch = \"main\"\n");
  EXPECT_FALSE(fsys::exists(folder / "config.instance.tmp"));

  // The copy cannot replace a folder: the new instance file stays, the
  // copy's path is the message.
  fsys::remove(folder / "config.toml");
  // The inner x keeps the folder from being empty, so a plain remove could not clear the way
  // either.
  fsys::create_directories(folder / "config.toml/x");
  auto copy = write_project_instance(data, "PFX", "p-9", "c", "");
  ASSERT_FALSE(copy.ok());
  EXPECT_EQ(copy.error().text.rfind((folder / "config.toml").string() + ": ", 0), 0u) << copy.error().text;
  // Finding p-9 although the call failed shows the order: the instance file is written before the
  // copy.
  EXPECT_NE(read(folder / "config.instance.toml").find("p-9"), std::string::npos);

  // A bare name has an empty parent path, which is an error and does not mean the current folder.
  EXPECT_EQ(write_file_replacing("name-only", "x").error().text, "a file has a directory");
}

TEST(InstanceFiles, FolderNamesAreOneComponentAndNothingIsMadeForOthers) {
  test::TempDir tmp;
  const fsys::path data = tmp.path();
  // Joining an absolute path such as "/x" to data would drop data altogether, and ".." would climb
  // out of the projects folder.
  for (std::string name : {"..", ".", "a/b", "/x", "", "a b", "x\n", "ü"}) {
    EXPECT_FALSE(check_folder_name(name).ok()) << name;
    EXPECT_FALSE(write_project_instance(data, name, "p", "c", "").ok()) << name;
    EXPECT_FALSE(doctor_folder(data, name).ok()) << name;
    remove_project_instance(data, name);
  }
  // Not even the parent folder exists, so the name is checked before any directory is created.
  EXPECT_FALSE(fsys::exists(data / "qor-stavel"));
  for (std::string name : {"PFX", "a_b-9"}) EXPECT_OK(check_folder_name(name)) << name;
  EXPECT_EQ(doctor_folder(data, "PFX").value(), data / "qor-stavel/doctor/PFX");
}

TEST(InstanceFiles, RemovalTakesTheFolderAndFollowsNoLink) {
  test::TempDir tmp;
  const fsys::path data = tmp.path() / "d", outside = tmp.path() / "outside";
  remove_project_instance(data, "PFX");  // none there: nothing, no error
  ASSERT_OK(write_project_instance(data, "PFX", "p", "c", ""));
  remove_project_instance(data, "PFX");
  EXPECT_FALSE(fsys::exists(data / "qor-stavel/projects/PFX"));

  fsys::create_directories(outside / "PFX");
  ASSERT_TRUE(fs::write_synced((outside / "PFX/keep").string(), "k").ok());
  // The project folder a link: the link goes, not what it names.
  fsys::create_directory_symlink(outside / "PFX", data / "qor-stavel/projects/LNK");
  remove_project_instance(data, "LNK");
  // symlink_status looks at the link itself; exists() on the plain path would follow it and report
  // a dangling link as absent.
  EXPECT_FALSE(fsys::exists(fsys::symlink_status(data / "qor-stavel/projects/LNK")));
  EXPECT_TRUE(fsys::exists(outside / "PFX/keep"));
  // "projects" a link: nothing is removed through it.
  fsys::remove_all(data / "qor-stavel/projects");
  fsys::create_directory_symlink(outside, data / "qor-stavel/projects");
  // Through the link, projects/PFX is a real folder, so checking the last component alone would
  // not be enough.
  remove_project_instance(data, "PFX");
  EXPECT_TRUE(fsys::exists(outside / "PFX/keep"));
}

}  // namespace
}  // namespace orvane::runner::delivery
