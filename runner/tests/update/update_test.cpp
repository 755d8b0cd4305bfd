/*
 * Exercises the steps of a runner update separately: reading version numbers, deciding whether to
 * install, parsing and fetching the feed, loading public keys and settings, and verifying a signed
 * file. The table-driven tests pair inputs with expected error text, so the wording of those
 * messages is held fixed too. Fetches go to a loopback server, and signatures come from key pairs
 * made in a temporary directory. The signature tests share a fixture that trusts two of its three
 * keys. The settings test changes process-wide environment variables and removes them at its end.
 */
#include "support/ok.h"
#include "base/base64.h"
#include "update/update.h"

#include <gtest/gtest.h>

#include "common/build_settings.h"
#include "test_support.h"

namespace orvane::runner {
namespace {

// In these rows a hyphen outranks the number format: "-" and "abc-d" count as pre-releases
// although they hold no numbers. Without a hyphen, a release needs three dot-separated runs of
// digits. Leading zeros are dropped, so "00.038.0" reads as 0, 38, 0. Nine digits are read and ten
// are refused, which keeps a part within 32 bits.
TEST(UpdateVersions, PlainVersionReading) {
  using K = PlainVersion::Kind;
  struct Case {
    const char* text;
    K kind;
    std::uint32_t major, minor, patch;
  } cases[] = {
      {"0.38.0", K::Release, 0, 38, 0},     {"00.038.0", K::Release, 0, 38, 0},
      {"999999999.0.1", K::Release, 999999999, 0, 1},
      {"0.38.0-rc.1", K::PreRelease, 0, 0, 0}, {"1.2-beta", K::PreRelease, 0, 0, 0},
      {"abc-d", K::PreRelease, 0, 0, 0},    {"-", K::PreRelease, 0, 0, 0},
      {"0.38", K::Invalid, 0, 0, 0},        {"0.38.0.1", K::Invalid, 0, 0, 0},
      {"1..2", K::Invalid, 0, 0, 0},        {"+1.2.3", K::Invalid, 0, 0, 0},
      {"1.2.3+b", K::Invalid, 0, 0, 0},     {"1.2.x", K::Invalid, 0, 0, 0},
      {"1234567890.0.0", K::Invalid, 0, 0, 0}, {"", K::Invalid, 0, 0, 0},
      {" 1.2.3", K::Invalid, 0, 0, 0},
  };
  for (const auto& c : cases) {
    PlainVersion v = plain_version(c.text);
    EXPECT_EQ(v.kind, c.kind) << c.text;
    // Numbers are compared for releases only; the zeros in the other rows go unchecked.
    if (c.kind == K::Release) {
      EXPECT_EQ(v.major, c.major) << c.text;
      EXPECT_EQ(v.minor, c.minor) << c.text;
      EXPECT_EQ(v.patch, c.patch) << c.text;
    }
  }
}

// Three outcomes are told apart: an error for a feed version that cannot be read, a success with
// install false and a reason, and a success with install true and an empty reason. Equality goes
// by number while the reason quotes the feed's own text, so "00.37.0" is "already on 00.37.0". A
// running version of "weird" still yields a decision: it compares equal to 0.0.0.
TEST(UpdateVersions, DecisionAgainstTheRunningVersion) {
  struct Case {
    const char* feed;
    const char* running;
    bool ok, install;
    const char* text;
  } cases[] = {
      {"0.37.1", "0.37.0", true, true, ""},
      {"1.0.0", "0.37.0", true, true, ""},
      {"0.37.0", "0.37.0", true, false, "already on 0.37.0 (installed 0.37.0)"},
      {"00.37.0", "0.37.0", true, false, "already on 00.37.0 (installed 0.37.0)"},
      {"0.36.9", "0.37.0", true, false, "refusing the older 0.36.9 (installed 0.37.0)"},
      {"0.38.0-rc.1", "0.37.0", true, false, "ignoring pre-release 0.38.0-rc.1"},
      {"0.38", "0.37.0", false, false, "latest.json: invalid version '0.38'"},
      {"0.0.1", "0.38.0-dev", true, true, ""},  // a pre-release build takes any release
      {"0.0.0", "weird", true, false, "already on 0.0.0 (installed weird)"},
  };
  for (const auto& c : cases) {
    auto d = decide_version(c.feed, c.running);
    ASSERT_EQ(d.ok(), c.ok) << c.feed;
    // A failed result holds no decision, so the loop must move on before d-> is used.
    if (!c.ok) {
      EXPECT_EQ(d.error().text, c.text);
      continue;
    }
    EXPECT_EQ(d->install, c.install) << c.feed;
    EXPECT_EQ(d->reason, c.text);
  }
}

// The rows follow the order of the checks: JSON, version, platform entry, url, signature. A value
// of the wrong type gets the same message as a missing one, as with the number 38 for the version.
// An empty url or signature is refused, but an empty version is read here; plain_version is what
// classes it as invalid. The unknown field "x" does no harm.
TEST(UpdateFeed, ReadsThisPlatformsEntryInCheckOrder) {
  struct Case {
    std::string body;
    std::string error;  // empty: read
  } cases[] = {
      {R"({"version":"0.38.0","platforms":{"linux-x86_64":{"url":"https://h/r","signature":"c2ln"}},"x":1})", ""},
      {R"({"version":"","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})", ""},
      {"{", "latest.json: "},
      {"[1]", "latest.json: no version"},
      {R"({"version":38})", "latest.json: no version"},
      {R"({"platforms":{}})", "latest.json: no version"},
      {R"({"version":"0.38.0"})", "latest.json: no build for linux-x86_64"},
      {R"({"version":"0.38.0","platforms":[]})", "latest.json: no build for linux-x86_64"},
      {R"({"version":"0.38.0","platforms":{"windows-x86_64":{}}})", "latest.json: no build for linux-x86_64"},
      {R"({"version":"0.38.0","platforms":{"linux-x86_64":"u"}})", "latest.json: no url"},
      {R"({"version":"0.38.0","platforms":{"linux-x86_64":{"url":"","signature":"s"}}})", "latest.json: no url"},
      {R"({"version":"0.38.0","platforms":{"linux-x86_64":{"url":"u"}}})", "latest.json: no signature"},
      {R"({"version":"0.38.0","platforms":{"linux-x86_64":{"url":"u","signature":""}}})", "latest.json: no signature"},
  };
  for (const auto& c : cases) {
    auto r = read_feed(c.body, "linux-x86_64");
    if (c.error.empty()) {
      EXPECT_OK(r) << c.body << ": " << r.error().text;
    } else {
      ASSERT_FALSE(r.ok()) << c.body;
      // Only the start is compared, because malformed JSON adds further detail after "latest.json:
      // ". The size check below makes sure that such detail is there.
      EXPECT_EQ(r.error().text.substr(0, c.error.size()), c.error) << r.error().text;
      if (c.error == "latest.json: ") {
        EXPECT_GT(r.error().text.size(), c.error.size());
      }
    }
  }
  auto r = read_feed(cases[0].body, "linux-x86_64");
  ASSERT_OK(r);
  EXPECT_EQ(r->version, "0.38.0");
  EXPECT_EQ(r->url, "https://h/r");
  EXPECT_EQ(r->signature, "c2ln");
}

// The limit is inclusive: 1048576 bytes (1024 * 1024) are read and one more byte is an error.
TEST(UpdateFeed, FetchesAtMostOneMebibyte) {
  test::LoopbackServer srv;
  const std::string head = R"({"version":"0.38.0","platforms":{"p":{"url":"u","signature":"s"}}})";
  srv.server().Get("/feed", [&](const httplib::Request& req, httplib::Response& res) {
    // Trailing spaces bring the body to the requested size and leave the JSON valid. The head
    // takes 66 bytes, so size=100 adds 34 spaces. A size below the head's length would wrap round
    // in the unsigned subtraction.
    std::size_t size = std::stoul(req.get_param_value("size"));
    res.set_content(head + std::string(size - head.size(), ' '), "application/json");
  });
  srv.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  srv.start();

  UpdateConfig c;
  c.platform_key = "p";
  c.feed_url = srv.url("/feed?size=1048576");
  auto r = fetch_latest(c);
  ASSERT_OK(r) << r.error().text;
  EXPECT_EQ(r->version, "0.38.0");

  c.feed_url = srv.url("/feed?size=1048577");
  r = fetch_latest(c);
  ASSERT_FALSE(r.ok());
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // message begins with the address.
  EXPECT_EQ(r.error().text.rfind(c.feed_url + ": ", 0), 0u) << r.error().text;

  c.feed_url = srv.url("/missing");
  r = fetch_latest(c);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, c.feed_url + ": HTTP status 404");

  // The caller sets the limit here, and it is inclusive as well: 100 bytes fail against 99 and
  // pass against 100.
  auto f = fetch_file(srv.url("/feed?size=100"), 99);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().text.rfind(srv.url("/feed?size=100") + ": ", 0), 0u);
  f = fetch_file(srv.url("/feed?size=100"), 100);
  ASSERT_OK(f) << f.error().text;
  EXPECT_EQ(f->size(), 100u);
}

TEST(UpdateKeys, KeyListLinesCommentsAndFailures) {
  test::TempDir dir;
  test::MinisignPair a(dir.path() / "a"), b(dir.path() / "b");

  // Mixes CRLF and LF endings, blank lines, indented comments and padding around a key; two keys
  // must still come out.
  auto keys = load_update_keys("# primary\r\n" + a.key_line() + "\r\n\n   \n  # backup\n\t" + b.key_line() + "  \n");
  ASSERT_OK(keys) << keys.error().text;
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_NE(keys->at(0).key_id, keys->at(1).key_id);

  // A list without keys loads as an empty vector, not as an error. Verification against such a
  // list then refuses the file, as a row in RefusesWhatTheKeysDidNotSign shows.
  auto none = load_update_keys("# no keys yet\n\n  #\n");
  ASSERT_OK(none);
  EXPECT_TRUE(none->empty());

  // One bad line fails the whole list, even after a good key, as the first row shows. The last row
  // decodes to 12 bytes, too short for a minisign public key, which has 42.
  struct Case {
    std::string list;
    std::string prefix;
  } cases[] = {
      {a.key_line() + "\nnot-base64\n", "update public key: base64: "},
      {base64::encode("c\n\xff\xfe\n"), "update public key: not text: "},
      {base64::encode("untrusted comment: one line only"), "update public key: "},
      {base64::encode("c\n" + base64::encode("Ed" + std::string(10, 'x')) + "\n"), "update public key: "},
  };
  for (const auto& c : cases) {
    auto r = load_update_keys(c.list);
    ASSERT_FALSE(r.ok()) << c.list;
    EXPECT_EQ(r.error().text.rfind(c.prefix, 0), 0u) << r.error().text;
    EXPECT_GT(r.error().text.size(), c.prefix.size());
  }
}

TEST(UpdateKeys, SettingsAndTheirDefaults) {
  // Set to empty rather than unset: the defaults expected below show that an empty variable counts
  // as not given.
  for (const char* var : {"ORVANE_UPDATE_URL", "ORVANE_INSTALL_ROOT", "ORVANE_HEALTH_URL"}) ::setenv(var, "", 1);
  ::setenv("ORVANE_DATA_DIR", "/tmp/orvane-update-config-test", 1);
  auto c = update_config();
  ASSERT_OK(c) << c.error().text;
  EXPECT_EQ(c->data_dir, std::filesystem::path("/tmp/orvane-update-config-test"));
  EXPECT_EQ(c->feed_url, std::string(default_feed_base()) + "/updates/runner/latest.json");
  EXPECT_EQ(c->platform_key, platform_key().value());
  // A literal, so a build that reports another running version fails here.
  EXPECT_EQ(c->running_version, "0.37.0");
  EXPECT_EQ(c->install_root, std::filesystem::path("/opt/orvane"));
  EXPECT_EQ(c->health_url, "http://127.0.0.1:8091/health");
  EXPECT_EQ(c->keys.size(), load_update_keys(builtin_update_keys()).value().size());
  EXPECT_EQ(c->health_wait, std::chrono::seconds(60));

  ::setenv("ORVANE_UPDATE_URL", "http://127.0.0.1:1/latest.json", 1);
  ::setenv("ORVANE_INSTALL_ROOT", "/srv/orvane", 1);
  ::setenv("ORVANE_HEALTH_URL", "http://127.0.0.1:2/health", 1);
  // The variables are read again on this call, so the new values show without a restart.
  c = update_config();
  ASSERT_OK(c);
  EXPECT_EQ(c->feed_url, "http://127.0.0.1:1/latest.json");
  EXPECT_EQ(c->install_root, std::filesystem::path("/srv/orvane"));
  EXPECT_EQ(install_root(), std::filesystem::path("/srv/orvane"));
  EXPECT_EQ(c->health_url, "http://127.0.0.1:2/health");
  for (const char* var : {"ORVANE_UPDATE_URL", "ORVANE_INSTALL_ROOT", "ORVANE_HEALTH_URL", "ORVANE_DATA_DIR"})
    ::unsetenv(var);
}

TEST(UpdateKeys, PlatformKeyOfThisBuild) {
  auto k = platform_key();
#if defined(__linux__) && defined(__x86_64__)
  ASSERT_OK(k);
  EXPECT_EQ(k.value(), "linux-x86_64");
#else
  (void)k;
#endif
}

// Makes three key pairs but loads only the primary and backup into keys_, so the stranger can
// produce well-formed signatures that must be refused. Members are destroyed in reverse order, so
// dir_, declared first, outlives the pairs whose files lie in it.
class UpdateSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    primary_ = std::make_unique<test::MinisignPair>(dir_.path() / "primary");
    backup_ = std::make_unique<test::MinisignPair>(dir_.path() / "backup");
    stranger_ = std::make_unique<test::MinisignPair>(dir_.path() / "stranger");
    keys_ = load_update_keys(primary_->key_line() + "\n" + backup_->key_line() + "\n").value();
  }
  // Encodes the whole signature file in base64, the form verify_update_file takes. With legacy
  // set, the pair signs in minisign's older mode, which verification must refuse.
  std::string signature(const test::MinisignPair& k, const std::string& comment, bool legacy = false) {
    return base64::encode(k.sign(file_, comment, legacy));
  }

  test::TempDir dir_;
  std::unique_ptr<test::MinisignPair> primary_, backup_, stranger_;
  std::vector<UpdateKey> keys_;
  // The literal is split because a hex escape takes in all hex digits that follow, and the E of
  // ELF is one. The length is 1 + 18 = 19 bytes.
  const std::string file_ = std::string("\x7f" "ELF the new runner", 19);
};

TEST_F(UpdateSignature, AcceptsEitherEmbeddedKeyForTheAnnouncedVersion) {
  const std::string comment = "timestamp:1767139200\tfile:orvane-runner\tversion:0.38.0";
  auto r = verify_update_file(file_, signature(*primary_, comment), keys_, "0.38.0");
  EXPECT_OK(r) << r.error().text;
  // Spaces and a newline around the base64 text are tolerated.
  r = verify_update_file(file_, "  " + signature(*backup_, "version:0.38.0") + "\n", keys_, "0.38.0");
  EXPECT_OK(r) << r.error().text;
}

TEST_F(UpdateSignature, RefusesWhatTheKeysDidNotSign) {
  const std::string no_key = "signature does not verify against any embedded public key";
  std::string good = signature(*primary_, "version:0.38.0");
  std::string changed = file_;
  // Flips the lowest bit of the last byte, turning 'r' into 's' and keeping the length.
  changed.back() ^= 1;
  struct Case {
    std::string bytes, signature;
    std::vector<UpdateKey> keys;
    std::string error;
  } cases[] = {
      {changed, good, keys_, no_key},
      {file_, signature(*stranger_, "version:0.38.0"), keys_, no_key},
      {file_, signature(*primary_, "version:0.38.0", true), keys_, no_key},
      {file_, good, {}, no_key},
      {file_, "not base64!", keys_, "signature: base64: "},
      {file_, base64::encode("\xff\xfe"), keys_, "signature: not text: "},
      {file_, base64::encode("just one line"), keys_, "signature: "},
  };
  for (const auto& c : cases) {
    auto r = verify_update_file(c.bytes, c.signature, c.keys, "0.38.0");
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().text.rfind(c.error, 0), 0u) << r.error().text;
  }

  // The trusted comment is signed: rewriting its version breaks the check.
  std::string sig_file = primary_->sign(file_, "version:0.36.0");
  // The edit is made in the decoded signature file, and both texts are 14 characters long, so
  // nothing else moves. The file's own signature still matches, yet the result is the plain no_key
  // refusal, not a version mismatch.
  auto at = sig_file.find("version:0.36.0");
  sig_file.replace(at, 14, "version:0.38.0");
  auto r = verify_update_file(file_, base64::encode(sig_file), keys_, "0.38.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, no_key);
}

// A version counts only when written as a "version:" word; a number in a file name or after
// "release" is ignored. When several are named, one mismatch is enough to refuse. The comparison
// is by text, not number, so 0.38.00 is not 0.38.0. A space ends the word, which makes "version:
// 0.38.0" an empty version.
TEST_F(UpdateSignature, ASignedVersionMustBeTheOneTheFeedOffers) {
  struct Case {
    std::string comment;
    std::string error;  // empty: verifies
  } cases[] = {
      // Naming no version: minisign's default comment, or none at all.
      {"timestamp:1767139200\tfile:orvane-runner\thashed", ""},
      {"", ""},
      {"release 0.38.0", ""},
      {"file:orvane-runner-0.36.0", ""},
      // Naming this version.
      {"timestamp:1767139200\tfile:orvane-runner\tversion:0.38.0", ""},
      {"version:0.38.0 version:0.38.0", ""},
      // Naming another.
      {"version:0.36.0", "signature: the file is signed as version 0.36.0, not the version the feed offers (0.38.0)"},
      {"version:0.38.0 version:0.36.0",
       "signature: the file is signed as version 0.36.0, not the version the feed offers (0.38.0)"},
      {"version:0.38.00", "signature: the file is signed as version 0.38.00, not the version the feed offers (0.38.0)"},
      {"version:0.38.0-rc.1",
       "signature: the file is signed as version 0.38.0-rc.1, not the version the feed offers (0.38.0)"},
      // Malformed.
      {"version:", "signature: the signed comment names an empty version (“version:”)"},
      {"version: 0.38.0", "signature: the signed comment names an empty version (“version:”)"},
      {"version:0.38.0,", "signature: the file is signed as version 0.38.0,, not the version the feed offers (0.38.0)"},
  };
  for (const auto& c : cases) {
    auto r = verify_update_file(file_, signature(*primary_, c.comment), keys_, "0.38.0");
    if (c.error.empty()) {
      EXPECT_OK(r) << c.comment << ": " << r.error().text;
    } else {
      ASSERT_FALSE(r.ok()) << c.comment;
      EXPECT_EQ(r.error().text, c.error) << c.comment;
    }
  }
}

}  // namespace
}  // namespace orvane::runner
