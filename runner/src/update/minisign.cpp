/*
 * Parses minisign key and signature files into fixed-size fields and checks a file against them
 * with OpenSSL. The parsers settle every length and algorithm mark, so the check can work on whole
 * arrays without looking at sizes again. A check needs two Ed25519 signatures to hold: one over
 * the file's digest, then one over the first signature joined with the trusted comment.
 */
#include "update/minisign.h"

#include <openssl/evp.h>

#include <memory>

#include "base/base64.h"
#include "base/text.h"

namespace orvane::runner {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// There is no bounds check: the caller must have made sure that `bytes` holds at least at + N
// bytes, which is why the parsers compare the size before they copy.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::string& bytes, std::size_t at) {
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(bytes[at + i]);
}

// `sig` must point at 64 bytes. Ed25519 takes no separate digest, hence the null digest type, and
// wants the message in one call. OpenSSL may answer 0 or a negative number for a failure, so the
// result is compared with 1 and not used as a truth value.
bool ed25519_verifies(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig, std::string_view msg) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
}

// Returns the 64 raw bytes, not hex. An empty string means the digest failed, which cannot be
// mistaken for a digest.
std::string blake2b512(std::string_view data) {
  std::string out(64, '\0');
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &n, EVP_blake2b512(),
                 nullptr) != 1 ||
      n != 64)
    return {};
  return out;
}

}  // namespace

TextResult<MinisignKey> parse_minisign_key(std::string_view text) {
  auto lines = text_lines(text);
  if (lines.size() < 2) return failure("a minisign public key needs a comment line and a key line");
  MinisignKey key;
  std::string_view comment = lines[0];
  // The prefix is optional here: a first line without it is kept whole as the comment.
  if (comment.substr(0, kUntrusted.size()) == kUntrusted) comment.remove_prefix(kUntrusted.size());
  key.comment = std::string(comment);
  auto bytes = base64::decode_strict(trim_white_space(lines[1]));
  if (!bytes.ok()) return failure("the key line is not base64: " + bytes.error().message);
  const std::string& b = bytes.value();
  // 42 = 2 bytes of algorithm mark + 8 of key id + 32 of key, so the id starts at 2 and the key at
  // 10.
  if (b.size() != 42)
    return failure("the key line holds " + std::to_string(b.size()) + " bytes, a minisign public key 42");
  if (b.compare(0, 2, "Ed") != 0) return failure("the key is not an Ed25519 minisign key");
  copy_into(key.key_id, b, 2);
  copy_into(key.public_key, b, 10);
  return key;
}

TextResult<MinisignSignature> parse_minisign_signature(std::string_view text) {
  auto lines = text_lines(text);
  if (lines.size() < 4)
    return failure("a minisign signature needs 4 lines (comment, signature, trusted comment, global signature), not " +
                   std::to_string(lines.size()));
  MinisignSignature sig;
  auto bytes = base64::decode_strict(trim_white_space(lines[1]));
  if (!bytes.ok()) return failure("the signature line is not base64: " + bytes.error().message);
  const std::string& b = bytes.value();
  // 74 = 2 bytes of algorithm mark + 8 of key id + 64 of signature.
  if (b.size() != 74)
    return failure("the signature line holds " + std::to_string(b.size()) + " bytes, a minisign signature 74");
  // "Ed" parses too but leaves `prehashed` false, and minisign_verifies refuses it on that flag.
  if (b.compare(0, 2, "ED") == 0) sig.prehashed = true;
  else if (b.compare(0, 2, "Ed") != 0) return failure("the signature is not an Ed25519 minisign signature");
  copy_into(sig.key_id, b, 2);
  copy_into(sig.signature, b, 10);
  // The prefix must be there and is cut off, because the global signature covers the comment
  // without it.
  if (lines[2].substr(0, kTrusted.size()) != kTrusted)
    return failure("the third line of a minisign signature starts with “trusted comment: ”");
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64::decode_strict(trim_white_space(lines[3]));
  if (!global.ok()) return failure("the global signature is not base64: " + global.error().message);
  if (global.value().size() != 64)
    return failure("the global signature holds " + std::to_string(global.value().size()) + " bytes, not 64");
  copy_into(sig.global_signature, global.value(), 0);
  return sig;
}

bool minisign_verifies(const MinisignKey& key, const MinisignSignature& sig, std::string_view file) {
  if (!sig.prehashed) return false;
  std::string digest = blake2b512(file);
  if (digest.empty() || !ed25519_verifies(key.public_key, sig.signature.data(), digest)) return false;
  // Signing the 64 signature bytes together with the comment ties the two: a comment taken from
  // another signature file fails here even if that file came from the same key.
  std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_comment += sig.trusted_comment;
  return ed25519_verifies(key.public_key, sig.global_signature.data(), signed_comment);
}

}  // namespace orvane::runner
