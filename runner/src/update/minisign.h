// minisign public keys and signatures, and their check (Ed25519; in the
// prehashed mode over the BLAKE2b-512 digest of the file).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/failure.h"

namespace orvane::runner {

struct MinisignKey {
  std::string comment;  // the untrusted comment
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED"; the legacy mode "Ed" signs the file itself
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file: an untrusted comment line, then the key
// line (base64 of "Ed", the key id and the key).
TextResult<MinisignKey> parse_minisign_key(std::string_view text);

// The text of a signature file: untrusted comment, signature line,
// "trusted comment: " line, global signature line.
TextResult<MinisignSignature> parse_minisign_signature(std::string_view text);

// True when the key signed this file in the prehashed mode and signed the
// trusted comment with it. Legacy signatures never verify; the key id is
// the caller's to compare.
bool minisign_verifies(const MinisignKey& key, const MinisignSignature& sig, std::string_view file);

}  // namespace orvane::runner
