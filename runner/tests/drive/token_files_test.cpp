// The token files of the connected cloud: their written form, what reads,
// their mode, and the guards of the connection commands.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "drive/cloud_settings.h"
#include "drive/token_files.h"
#include "support/ok.h"
#include "test_support.h"

namespace orvane::runner {
namespace {

namespace fsys = std::filesystem;

// The file is compared byte for byte, so the two-space indent, the key order and the missing final
// newline are all part of the format. The quote inside the access token shows that strings are
// escaped, and an empty account is written as null instead of being left out.
TEST(TokenFiles, AreWrittenPrettyPrivateAndWithoutAFinalLineEnd) {
  test::TempDir dir;
  cloud::Tokens t{"acc\"ess", 1700000000000, "ref", std::nullopt};
  ASSERT_OK(write_tokens_file(dir.path(), CloudKind::Dropbox, t));
  EXPECT_EQ(test::read_file(dir.path() / "dropbox.json"),
            "{\n  \"access\": \"acc\\\"ess\",\n  \"expires_at\": 1700000000000,\n  \"refresh\": \"ref\",\n"
            "  \"account\": null\n}");
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "dropbox.json").c_str(), &st), 0);
  // st_mode also holds the file type, so the mask keeps just the nine permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A finished write must leave no temporary file behind, since it would be a second copy of the
  // tokens.
  EXPECT_FALSE(fsys::exists(dir.path() / "dropbox.json.tmp"));
  EXPECT_EQ(read_tokens_file(dir.path(), CloudKind::Dropbox), t);

  // Rewriting keeps the mode even over a file someone widened, and an
  // account reads back.
  ::chmod((dir.path() / "dropbox.json").c_str(), 0644);
  t.account = "dbid:1";
  ASSERT_OK(write_tokens_file(dir.path(), CloudKind::Dropbox, t));
  ASSERT_EQ(::stat((dir.path() / "dropbox.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_tokens_file(dir.path(), CloudKind::Dropbox), t);
}

TEST(TokenFiles, WhatReadsAndWhatDoesNot) {
  struct Case {
    const char* text;
    bool reads;
    std::optional<std::string> account;
  };
  // The accepted rows show that key order, an unknown key and surrounding blanks do not matter,
  // and that an array is read by position: access, expires_at, refresh, account. The refused rows
  // are a missing refresh, a number given as a string, a repeated key, an expiry too large for an
  // integer, an access that is a number, text after the object, a bare string and empty input.
  const Case cases[] = {
      {R"({"refresh":"r","access":"a","expires_at":5})", true, std::nullopt},
      {R"({"access":"a","expires_at":5,"refresh":"r","account":null,"scope":"x"})", true, std::nullopt},
      {R"({"access":"a","expires_at":5,"refresh":"r","account":"id"})", true, "id"},
      {R"(["a",5,"r","id"])", true, "id"},
      {"  {\"access\":\"a\",\"expires_at\":5,\"refresh\":\"r\"}\n\n", true, std::nullopt},
      {R"({"access":"a","expires_at":5})", false, std::nullopt},
      {R"({"access":"a","expires_at":"5","refresh":"r"})", false, std::nullopt},
      {R"({"access":"a","access":"b","expires_at":5,"refresh":"r"})", false, std::nullopt},
      {R"({"access":"a","expires_at":1e40,"refresh":"r"})", false, std::nullopt},
      {R"({"access":1,"expires_at":5,"refresh":"r"})", false, std::nullopt},
      {R"({"access":"a","expires_at":5,"refresh":"r"} x)", false, std::nullopt},
      {R"("a")", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const Case& c : cases) {
    auto t = parse_tokens_file(c.text);
    EXPECT_EQ(t.has_value(), c.reads) << c.text;
    // Every accepted row carries a, 5 and r, so the account alone differs by row. EXPECT_EQ above
    // does not stop the test, and testing t here keeps a row that failed to parse from
    // dereferencing an empty optional.
    if (t && c.reads) {
      EXPECT_EQ(t->access, "a") << c.text;
      EXPECT_EQ(t->expires_at, 5) << c.text;
      EXPECT_EQ(t->refresh, "r") << c.text;
      EXPECT_EQ(t->account, c.account) << c.text;
    }
  }
  // Megabytes of a value do no harm either.
  EXPECT_FALSE(parse_tokens_file("[" + std::string(4 << 20, '[')).has_value());
}

TEST(TokenFiles, ForgettingTwiceSucceedsBothTimes) {
  test::TempDir dir;
  ASSERT_OK(write_tokens_file(dir.path(), CloudKind::GoogleDrive, {"a", 1, "r", std::nullopt}));
  EXPECT_OK(forget_cloud_tokens(dir.path(), CloudKind::GoogleDrive));
  EXPECT_FALSE(fsys::exists(dir.path() / "google-drive.json"));
  // The file is already gone, and a missing file must count as forgotten, not as an error.
  EXPECT_OK(forget_cloud_tokens(dir.path(), CloudKind::GoogleDrive));
}

TEST(TokenFiles, TheOneCloudGuardNamesTheOtherCloudFirst) {
  test::TempDir dir;
  // A result that tests false means the connection may go ahead; otherwise it holds the text of
  // the refusal.
  EXPECT_FALSE(one_cloud_guard(dir.path(), CloudKind::Dropbox, false));
  test::write_file(dir.path() / "google-drive.json", "not tokens");
  EXPECT_FALSE(one_cloud_guard(dir.path(), CloudKind::Dropbox, false)) << "an unreadable file connects nothing";
  ASSERT_OK(write_tokens_file(dir.path(), CloudKind::GoogleDrive, {"a", 1, "r", std::nullopt}));
  EXPECT_EQ(one_cloud_guard(dir.path(), CloudKind::Dropbox, false),
            "Google Drive is connected on this runner, and it syncs with one cloud at a time.\n"
            "To switch to Dropbox: orvane-runner dropbox connect --replace (the Google Drive tokens are then "
            "forgotten).\n"
            "Changing cloud: nothing to transfer, every device holds the whole log. Switch first a device that is "
            "fully synced (the Mac or this runner), then the others one by one. Nothing is deleted from the old "
            "cloud.");
  // Google Drive is still connected on disk here; the last argument alone lifts the refusal.
  EXPECT_FALSE(one_cloud_guard(dir.path(), CloudKind::Dropbox, true));
  // Connecting again to the cloud that is already connected is no switch, so it needs no replace.
  EXPECT_FALSE(one_cloud_guard(dir.path(), CloudKind::GoogleDrive, false));
}

// Tokens travel to these addresses: https, or plain http to this machine.
TEST(CloudAddresses, OnlyHttpsOrLoopbackHttpIsTaken) {
  for (const char* ok : {"https://api.dropboxapi.com/2", "http://127.0.0.1:8080/2", "http://localhost/x",
                         "http://[::1]:9/", "http://127.0.0.1"})
    EXPECT_FALSE(address_refusal(ok)) << ok;
  // Two of these hosts merely begin with a loopback name, so a prefix comparison would let them
  // through; the host has to match as a whole. A scheme without a host and a host without a scheme
  // are refused too.
  for (const char* no : {"http://example.com/2", "http://127.0.0.1.evil.com/", "http://localhost.evil/",
                         "ftp://127.0.0.1/", "https://", "127.0.0.1:80", ""})
    EXPECT_TRUE(address_refusal(no)) << no;
  ::setenv("ORVANE_DROPBOX_TOKEN_URL", "http://tokens.example/oauth2/token", 1);
  auto refused = cloud_addresses();
  ::unsetenv("ORVANE_DROPBOX_TOKEN_URL");
  // The variable is unset before this line because a failing ASSERT returns from the test at once,
  // and the setting would then leak into later tests of the same process.
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().text.starts_with("ORVANE_DROPBOX_TOKEN_URL: only https addresses")) << refused.error().text;
}

TEST(TokenFiles, YesIsYOrYesInAnyCase) {
  // Blanks around the answer are dropped, including the carriage return of a CRLF line, but a
  // blank inside it is not, so "ye s" is a no. An empty answer is a no as well.
  for (const char* yes : {"y", "Y", "  Yes  ", "YES\t", "y\r"}) EXPECT_TRUE(is_yes(yes)) << yes;
  for (const char* no : {"", " ", "yeah", "no", "n", "ye s"}) EXPECT_FALSE(is_yes(no)) << no;
}

}  // namespace
}  // namespace orvane::runner
