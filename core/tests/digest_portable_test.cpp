// The web view's SHA-256 against known digests and against OpenSSL.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <random>
#include <set>
#include <string>

#include "base/digest.h"

namespace orvane::digest {
namespace {

// The third text is 56 bytes long. With the padding byte and the 8-byte length it needs 65 bytes,
// so it spills into a second 64-byte block.
TEST(PortableDigest, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Lengths 0 to 299 put the end of the data at each place in a 64-byte block. The fixed seed gives
// the same bytes on every run.
TEST(PortableDigest, MatchesOpenSslAtEveryLength) {
  std::mt19937 rng(7);
  for (std::size_t n = 0; n < 300; ++n) {
    std::string data(n, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    unsigned char want[32];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), want);
    ASSERT_EQ(sha256_hex(data), hex(want, 32)) << n;
  }
}

TEST(PortableDigest, RandomBytesFillBeyondOneCall) {
  std::vector<std::uint8_t> a(1000), b(1000);
  random_bytes(a.data(), a.size());
  random_bytes(b.data(), b.size());
  EXPECT_NE(a, b);
  std::set<std::uint8_t> seen(a.begin() + 900, a.end());  // past the first 256-byte call
  // About 80 different values are expected among 100 random bytes, while a tail left at zero would
  // give one.
  EXPECT_GT(seen.size(), 30u);
}

}  // namespace
}  // namespace orvane::digest
