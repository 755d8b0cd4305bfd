/*
 * Checks the minisign parser and verifier against the real minisign program, then against built
 * input with one thing wrong at a time. The first test makes keys and signatures in a temporary
 * folder and shows what verification depends on: the file's bytes, the trusted comment, the
 * prehashed form and the key. The second needs no program, because it looks at the shape of the
 * text and not at whether a signature verifies.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "support/ok.h"
#include "test_support.h"

namespace orvane::runner {
namespace {

TEST(Minisign, ReadsAndChecksFilesSignedByMinisign) {
  test::TempDir dir;
  test::MinisignPair pair(dir.path() / "k");
  auto key = parse_minisign_key(pair.public_file());
  ASSERT_OK(key) << key.error().text;
  EXPECT_EQ(key->comment.rfind("minisign public key ", 0), 0u) << key->comment;

  // The length is given because the text holds a NUL byte: 11 letters and spaces plus 2 raw bytes
  // make 13. Binary content must be covered to its end.
  const std::string file("the program\x00\xff", 13);
  auto sig = parse_minisign_signature(pair.sign(file, "timestamp:1\tfile:orvane-runner\tversion:1.2.3"));
  ASSERT_OK(sig) << sig.error().text;
  EXPECT_TRUE(sig->prehashed);
  EXPECT_EQ(sig->key_id, key->key_id);
  EXPECT_EQ(sig->trusted_comment, "timestamp:1\tfile:orvane-runner\tversion:1.2.3");
  EXPECT_TRUE(minisign_verifies(key.value(), sig.value(), file));

  // One changed byte, or a changed trusted comment, no longer verifies.
  std::string changed = file;
  changed[0] = 'T';
  EXPECT_FALSE(minisign_verifies(key.value(), sig.value(), changed));
  // A copy with both signatures intact and just the comment altered, so the refusal can come from
  // nothing but the comment.
  MinisignSignature other_comment = sig.value();
  other_comment.trusted_comment = "timestamp:1\tfile:orvane-runner\tversion:9.9.9";
  EXPECT_FALSE(minisign_verifies(key.value(), other_comment, file));

  // Legacy signatures are read but never verify.
  auto legacy = parse_minisign_signature(pair.sign(file, "version:1.2.3", true));
  ASSERT_OK(legacy) << legacy.error().text;
  EXPECT_FALSE(legacy->prehashed);
  // Same key and same bytes as the accepted signature, so the legacy form alone decides.
  EXPECT_FALSE(minisign_verifies(key.value(), legacy.value(), file));

  // Another key does not verify.
  test::MinisignPair stranger(dir.path() / "s");
  auto stranger_key = parse_minisign_key(stranger.public_file());
  ASSERT_OK(stranger_key);
  EXPECT_FALSE(minisign_verifies(stranger_key.value(), sig.value(), file));
}

TEST(Minisign, RefusesMalformedKeysAndSignatures) {
  // The accepted sizes: 2 + 40 = 42 bytes for a key, 2 + 72 = 74 for a signature and 64 for the
  // global signature.
  std::string key42 = base64::encode("Ed" + std::string(40, 'k'));
  std::string sig74 = base64::encode("ED" + std::string(72, 's'));
  std::string global = base64::encode(std::string(64, 'g'));
  // The unbroken forms have to parse, or the refusals below would prove nothing.
  EXPECT_OK(parse_minisign_key("untrusted comment: k\n" + key42 + "\n"));
  EXPECT_OK(parse_minisign_signature("u\n" + sig74 + "\ntrusted comment: t\n" + global + "\n"));

  // Dropping 4 base64 characters takes 3 bytes, leaving 39 that still decode. The others are a
  // missing second line, text that is no base64, a wrong two-letter tag and 43 bytes instead of
  // 42.
  for (const std::string& bad : std::vector<std::string>{"untrusted comment: only one line\n", "c\n" + key42.substr(4) + "\n",
                          "c\nnot base64!\n", "c\n" + base64::encode("Xy" + std::string(40, 'k')) + "\n",
                          "c\n" + base64::encode("Ed" + std::string(41, 'k')) + "\n"}) {
    auto r = parse_minisign_key(bad);
    EXPECT_FALSE(r.ok()) << bad;
  }
  // In turn: no global signature, a third line without its "trusted comment: " prefix, a wrong
  // tag, a global signature of 63 bytes, and a signature line that is no base64.
  for (const std::string& bad : std::vector<std::string>{"u\n" + sig74 + "\ntrusted comment: t\n", "u\n" + sig74 + "\ncomment: t\n" + global + "\n",
                          "u\n" + base64::encode("Zz" + std::string(72, 's')) + "\ntrusted comment: t\n" + global,
                          "u\n" + sig74 + "\ntrusted comment: t\n" + base64::encode(std::string(63, 'g')),
                          "u\nsig!\ntrusted comment: t\n" + global}) {
    auto r = parse_minisign_signature(bad);
    EXPECT_FALSE(r.ok()) << bad;
  }
}

}  // namespace
}  // namespace orvane::runner
