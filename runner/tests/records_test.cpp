/*
 * Pins the exact text and reading rules of the update records, the mirror state words and the
 * retry message. Whole strings are compared, so a change of field order, spacing or wording fails
 * here. UpdateResult goes out through to_text() and back in through json::read_text, while Skipped
 * is read from hand-written JSON, good and bad.
 */
#include "records.h"

#include <gtest/gtest.h>

namespace orvane::runner {
namespace {

TEST(UpdateRecords, ResultIsWrittenInFieldOrderWithNulls) {
  UpdateResult r;
  r.status = UpdateStatus::RolledBack;
  r.version = "0.38.0";
  // Too large for 32 bits, so a narrower field would fail both the text and the reading back.
  r.at = 1767139200123;
  r.reason = "health check: no \"0.38.0\" within 60 s";
  EXPECT_EQ(r.to_text(),
            "{\n"
            "  \"status\": \"rolled_back\",\n"
            "  \"version\": \"0.38.0\",\n"
            "  \"previous\": null,\n"
            "  \"at\": 1767139200123,\n"
            "  \"reason\": \"health check: no \\\"0.38.0\\\" within 60 s\"\n"
            "}");

  // Reading the text back shows that the escaped quotes and the null survive a full round trip.
  auto back = json::read_text<UpdateResult>(r.to_text());
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back->status, UpdateStatus::RolledBack);
  EXPECT_EQ(back->version, r.version);
  EXPECT_EQ(back->previous, std::nullopt);
  EXPECT_EQ(back->at, r.at);
  EXPECT_EQ(back->reason, r.reason);
}

TEST(UpdateRecords, SkippedNeedsAtAndIgnoresOtherKeys) {
  auto s = json::read_text<Skipped>(R"({"status":"rolled_back","version":"0.38.0","previous":null,"at":5,"extra":[1]})");
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(s->version, "0.38.0");
  // A null `previous` and an absent `reason` both read as nullopt.
  EXPECT_EQ(s->previous, std::nullopt);
  EXPECT_EQ(s->reason, std::nullopt);
  EXPECT_EQ(s->at, 5);

  auto no_version = json::read_text<Skipped>(R"({"at":5})");
  ASSERT_TRUE(no_version.ok());
  EXPECT_EQ(no_version->version, std::nullopt);

  // In turn: `at` absent, `at` null, a number as version, a string as `at`, an array instead of an
  // object, and text that is no JSON.
  for (const char* bad : {R"({"version":"0.38.0"})", R"({"version":"0.38.0","at":null})", R"({"version":7,"at":5})",
                          R"({"at":"5"})", "[]", "not json"}) {
    auto r = json::read_text<Skipped>(bad);
    EXPECT_FALSE(r.ok()) << bad;
  }
  auto missing = json::read_text<Skipped>(R"({"version":"0.38.0"})");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("missing field `at`"), std::string::npos) << missing.error().message;
}

TEST(MirrorStateWord, ReadsExactWordsOnly) {
  for (auto [word, state] : {std::pair{"working", MirrorState::Working}, {"idle", MirrorState::Idle},
                             {"waiting", MirrorState::Waiting}, {"permission", MirrorState::Permission},
                             {"ended", MirrorState::Ended}}) {
    auto r = json::read<MirrorState>(json::Value(word));
    ASSERT_TRUE(r.ok()) << word;
    EXPECT_EQ(r.value(), state);
  }
  // One capital letter is enough to refuse the word, and the message lists the accepted ones in
  // order.
  auto bad = json::read<MirrorState>(json::Value("Working"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message,
            "unknown variant `Working`, expected one of `working`, `idle`, `waiting`, `permission`, `ended`");
}

TEST(PendingRetry, CountsSyncsInARow) {
  // A count of 1 takes the singular "sync"; 3 takes "syncs".
  EXPECT_EQ(pending_retry_text("facts/a.jsonl", 1, "bad line 3"),
            "facts/a.jsonl could not be read or applied (1 sync in a row), it will be retried: bad line 3");
  EXPECT_EQ(pending_retry_text("blobs/x", 3, "timeout"),
            "blobs/x could not be read or applied (3 syncs in a row), it will be retried: timeout");
}

}  // namespace
}  // namespace orvane::runner
