#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "base/digest.h"

namespace orvane::digest {

Sha256 sha256(std::string_view data) {
  Sha256 out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

void random_bytes(std::uint8_t* out, std::size_t n) {
  // Without entropy nothing the core makes from these bytes can be trusted.
  if (RAND_bytes(out, static_cast<int>(n)) != 1) throw std::runtime_error("no random bytes from the system");
}

}  // namespace orvane::digest
