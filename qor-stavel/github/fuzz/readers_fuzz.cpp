// Any bytes as what GitHub answers: a "link" header of a REST listing, or
// the body of a GraphQL read (one pull request, and the open list paged by
// cursor). A result or a GitHubError, never a crash; the token goes to no
// other origin. The client is one for the whole run, its transport in
// process, its App key made at start.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "github_app/client.h"

namespace {

using namespace qor_stavel;

constexpr std::string_view kOrigin = "https://api.example.test";

struct Answers final : HttpTransport {
  std::string input;  // this round's bytes
  int mode = 0;       // 0: a link header, 1: a GraphQL body
  int sent = 0;

  TextOr<TransportResponse> send(const TransportRequest& request) override {
    if (!request.url.starts_with(std::string(kOrigin) + "/")) __builtin_trap();  // the origin guard held
    TransportResponse r;
    r.status = 200;
    if (request.url.ends_with("/installation")) {
      r.body = R"({"id":1})";
    } else if (request.url.ends_with("/access_tokens")) {
      r.status = 201;
      r.body = R"({"token":"t","expires_at":"2999-01-01T00:00:00Z"})";
    } else if (++sent > 3) {
      r.body = mode == 0 ? "[]" : R"({"data":null})";  // every reading ends
    } else if (mode == 0) {
      r.body = R"([{"ref":"refs/heads/a","object":{"sha":"1","type":"commit"}}])";
      r.headers.emplace_back("link", input);
    } else {
      r.body = input;
    }
    return r;
  }
};

std::string make_key() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

struct Harness {
  Answers* answers = nullptr;
  std::unique_ptr<GitHubClient> client;

  Harness() {
    const std::string pem = make_key();
    auto transport = std::make_unique<Answers>();
    answers = transport.get();
    auto made = GitHubClient::create(
        [&](const std::string& name) -> std::optional<std::string> {
          if (name == "QOR_STAVEL_APP_ID") return "1";
          if (name == "QOR_STAVEL_APP_PRIVATE_KEY") return pem;
          if (name == "ORVANE_GITHUB_API_URL") return std::string(kOrigin);
          return std::nullopt;
        },
        std::move(transport));
    if (!made.ok()) __builtin_trap();
    client = std::move(made).value();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness h;
  if (size == 0) return 0;
  h.answers->mode = data[0] % 2;
  h.answers->input.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  h.answers->sent = 0;
  const RepoRef repo{"o", "r"};
  if (h.answers->mode == 0) {
    (void)h.client->list_branches(repo, "");
  } else {
    (void)h.client->get_pull(repo, 7);
    h.answers->sent = 0;
    (void)h.client->list_open_pulls(repo, std::nullopt);
    h.answers->sent = 0;
    (void)h.client->sync_pull(repo, {1, 2});
  }
  return 0;
}
