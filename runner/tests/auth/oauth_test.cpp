/*
 * Tests the data folder's files and the rules built on them: atomic writes, digests, form
 * decoding, OAuth documents, client registration, the code and token exchange, the enrollment
 * window, agent keys and the rules shared by connections. The flow tests go through the steps in
 * the order a client must: open a window, register, authorize for a code, exchange the code for a
 * token, look the token up. Stores are loaded from a temporary folder, and a second store on the
 * same folder plays another process. Times are arguments counted from kNow, so limits are tested
 * on their exact millisecond.
 */
#include "auth/oauth.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "auth/agent_key_store.h"
#include "auth/connection_rules.h"
#include "auth/enrollment.h"
#include "base/digest.h"
#include "common/form.h"
#include "common/secrets.h"
#include "log/fs.h"
#include "support/ok.h"
#include "test_support.h"
#include "tools/catalogue.h"
#include "tools/grants.h"

namespace orvane::runner {
namespace {

namespace fsys = std::filesystem;
using test::TempDir;
using test::s256_of;

constexpr std::int64_t kNow = 1767139200000;

std::string read(const fsys::path& p) { return fs::read_file(p.string()).value(); }
// A failed ASSERT returns from this helper alone; the calling test runs on and is marked as
// failed.
void write(const fsys::path& p, std::string_view s) { ASSERT_OK(fs::write_synced(p.string(), s)); }

// ------------------------------------------------------------- secrets, files

TEST(DataFolderFiles, SiblingNameAndFailedRename) {
  // The last extension is replaced by ".tmp", and a name without one gets it added. Two files that
  // differ in their extension alone would therefore share a sibling.
  EXPECT_EQ(atomic_sibling("/d/mcp-oauth-clients.json"), fsys::path("/d/mcp-oauth-clients.tmp"));
  EXPECT_EQ(atomic_sibling("/d/mcp-oauth-enrollment"), fsys::path("/d/mcp-oauth-enrollment.tmp"));

  TempDir dir;
  const fsys::path target = dir.path() / "mcp-agent-keys.json";
  ASSERT_OK(write_file_atomic(target, "old"));
  EXPECT_FALSE(fsys::exists(dir.path() / "mcp-agent-keys.tmp"));
  // A folder in the file's place: the rename fails, the sibling stays.
  const fsys::path blocked = dir.path() / "blocked.json";
  fsys::create_directory(blocked);
  // A file cannot be renamed onto a folder, and with something inside the folder it cannot be
  // removed as an empty one either.
  write(blocked / "inside", "x");
  auto w = write_file_atomic(blocked, "new");
  ASSERT_FALSE(w.ok());
  EXPECT_FALSE(w.error().text.empty());
  // The new text was written in full before the rename was tried, so it is still readable in the
  // sibling after the failure.
  EXPECT_EQ(read(dir.path() / "blocked.tmp"), "new");
  EXPECT_TRUE(fsys::is_directory(blocked));
  EXPECT_EQ(read(target), "old");
}

TEST(DataFolderFiles, DigestsAndRandomTexts) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The text is hashed as given: trimming it first would make these two digests equal.
  EXPECT_NE(sha256_hex(" a "), sha256_hex("a"));
  for (int i = 0; i < 50; ++i) {
    std::string r = random_hex64();
    ASSERT_EQ(r.size(), 64u);
    EXPECT_EQ(r.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The text has the shape of two version 4 UUIDs without hyphens, 32 digits each. The version
    // digit is at index 12 and the variant digit, one of 8, 9, a and b, at index 16; the second
    // half repeats them at 32 + 12 = 44 and 32 + 16 = 48.
    EXPECT_EQ(r[12], '4');
    EXPECT_EQ(r[44], '4');
    EXPECT_NE(std::string("89ab").find(r[16]), std::string::npos) << r;
    EXPECT_NE(std::string("89ab").find(r[48]), std::string::npos) << r;
  }
}

// ------------------------------------------------------------- form decoding

TEST(FormDecoding, Table) {
  using Map = std::unordered_map<std::string, std::string>;
  // Of two equal names the last wins. Empty pieces between "&" are skipped, but "=v" is kept under
  // an empty name, and a name without "=" gets an empty value. A broken escape such as "%zz" or
  // "%4" stays as it was typed, while "%FF" decodes to a byte that is no UTF-8 and becomes U+FFFD.
  const std::vector<std::pair<std::string, Map>> cases = {
      {"a=1&a=2", {{"a", "2"}}},
      {"code=x%2By+z", {{"code", "x+y z"}}},
      {"flag&x=", {{"flag", ""}, {"x", ""}}},
      {"&&", {}},
      {"", {}},
      {"=v", {{"", "v"}}},
      {"%zz=1", {{"%zz", "1"}}},
      {"a=%4", {{"a", "%4"}}},
      {"&b=%C3%A9&", {{"b", "\xC3\xA9"}}},
      {"c=%FF", {{"c", "\xEF\xBF\xBD"}}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_form(text), want) << text;
}

// ------------------------------------------------------------- documents, errors

TEST(OAuthDocuments, MetadataChallengeAndErrorBody) {
  // Both slashes at the end must go, or the addresses built from the base would contain "//oauth".
  // The text can be compared as a whole because the writer puts out the names in alphabetical
  // order.
  json::Value m = authorization_server_metadata("https://run.example//");
  EXPECT_EQ(json::write(m),
            R"({"authorization_endpoint":"https://run.example/oauth/authorize",)"
            R"("code_challenge_methods_supported":["S256"],"grant_types_supported":["authorization_code"],)"
            R"("issuer":"https://run.example","registration_endpoint":"https://run.example/oauth/register",)"
            R"("response_types_supported":["code"],"scopes_supported":["mcp"],)"
            R"("token_endpoint":"https://run.example/oauth/token",)"
            R"("token_endpoint_auth_methods_supported":["client_secret_post","none"]})");
  EXPECT_EQ(json::write(protected_resource_metadata("https://run.example/")),
            R"({"authorization_servers":["https://run.example"],"resource":"https://run.example/mcp"})");
  EXPECT_EQ(bearer_challenge("https://run.example"),
            "Bearer realm=\"Orvane\", resource_metadata=\"https://run.example/.well-known/oauth-protected-resource\"");
  // Without a public address there is no metadata document to point to, so the challenge names the
  // realm alone.
  EXPECT_EQ(bearer_challenge(std::nullopt), "Bearer realm=\"Orvane\"");
  EXPECT_EQ(json::write(OAuthError{500, "server_error", "disk full"}.to_json()),
            R"({"error":"server_error","error_description":"disk full"})");
}

TEST(RedirectAllowlist, Patterns) {
  struct Case {
    std::string pattern, address;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://claude.ai/*", "https://claude.ai/", true},
      {"https://claude.ai/*", "https://claude.ai/api/cb?x=1", true},
      {"https://claude.ai/*", "https://claude.ai.evil.example/", false},
      // A free tail before the path would let any host in.
      {"https://host*", "https://host.attacker.example/", false},
      {"https://host*", "https://host*", true},
      {"https://a.example/*/cb*", "https://a.example/*/cb/x", true},
      {"https://a.example/*/cb*", "https://a.example/t/cb/x", false},
      {"https://*.example.com/cb", "https://team-1.example.com/cb", true},
      {"https://*.example.com/cb", "https://.example.com/cb", false},
      {"https://*.example.com/cb", "https://a.b.example.com/cb", false},
      {"https://*.example.com/cb", "https://x.example.com/cb/extra", false},
      {"https://app.example/cb", "https://app.example/cb", true},
      {"https://app.example/cb", "https://APP.example/cb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(redirect_uri_allowed(c.address, {c.pattern}), c.allowed) << c.pattern << " " << c.address;
  // An empty list allows nothing; it does not mean that there is no restriction.
  EXPECT_FALSE(redirect_uri_allowed("https://claude.ai/", {}));
  EXPECT_EQ(redirect_patterns_from(" a , ,b,"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(redirect_uri_allowed("https://chatgpt.com/connector/cb", default_redirect_patterns()));
}

// ------------------------------------------------------------- registration and flow

struct OAuthFlow : ::testing::Test {
  TempDir dir;
  std::ostringstream err;
  std::vector<std::string> patterns{"https://app.example/*"};

  // Reads the folder anew on each call, so calling it twice in a test gives two independent stores
  // over the same files.
  OAuthStore load() {
    auto s = OAuthStore::load(dir.path(), err);
    EXPECT_OK(s) << s.error().text;
    return std::move(s).value();
  }
  // The window lasts 5 minutes, up to kNow + 300000. Authorizing needs it open as well, so tests
  // have to ask for their codes before that moment.
  void open_window(const std::optional<std::string>& who = std::nullopt, std::optional<KeyKind> kind = {}) {
    ASSERT_OK(open_enrollment_window(dir.path(), 5, who, kind, kNow));
  }
  json::Value body(std::string_view text) { return json::parse(text).value(); }
  json::Value register_ok(OAuthStore& s, std::string_view text) {
    auto r = s.register_client(patterns, body(text), kNow);
    EXPECT_OK(r) << (r.ok() ? "" : r.error().error_description);
    return r.ok() ? r.value() : json::Value();
  }
  // A public client of "https://app.example/cb"; its id.
  std::string public_client_id(OAuthStore& s) {
    return register_ok(s, R"({"redirect_uris":["https://app.example/cb"],"token_endpoint_auth_method":"none"})")["client_id"]
        .get<std::string>();
  }
  std::string code_for(OAuthStore& s, const std::string& client, const std::string& redirect, std::int64_t at,
                       std::string_view verifier = "verifier") {
    // The challenge is derived from the verifier that token_form sends by default. Passing another
    // verifier to one of the two is how a test makes the PKCE check fail.
    auto to = s.authorize({{"client_id", client}, {"redirect_uri", redirect}, {"response_type", "code"},
                           {"code_challenge_method", "S256"}, {"code_challenge", s256_of(verifier)}},
                          at);
    EXPECT_OK(to);
    std::string url = to.value();
    // The code is 64 characters long and may be followed by other parameters, so it is cut out by
    // length and not up to the end.
    return url.substr(url.find("code=") + 5, 64);
  }
  // Has no client secret, which is enough for a public client. Tests of a client with a secret add
  // "client_secret" themselves.
  FormParams token_form(const std::string& client, const std::string& code, const std::string& redirect,
                        std::string_view verifier = "verifier") {
    return {{"grant_type", "authorization_code"}, {"code", code}, {"client_id", client},
            {"redirect_uri", redirect}, {"code_verifier", std::string(verifier)}};
  }
};

TEST_F(OAuthFlow, RegistrationErrorsInOrder) {
  OAuthStore s = load();
  struct Case {
    std::string body;
    std::uint16_t status;
    std::string error, description;
  };
  // The empty body has no redirect_uris either, yet the answer is 403: the window is checked
  // before the body is looked at.
  auto r = s.register_client(patterns, body("{}"), kNow);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().status, 403);
  EXPECT_EQ(r.error().error, "access_denied");
  EXPECT_EQ(r.error().error_description,
            "No enrollment window is open. On the machine running Orvane: `orvane-runner mcp-enroll 5`, then "
            "connect again within 5 minutes.");
  open_window();
  // A text in place of the list, a body that is no object and a list without a single text give
  // the same answer. In the last case one good address does not save the request: the whole
  // registration is refused and the bad address is named.
  const std::vector<Case> cases = {
      {R"({"redirect_uris":"https://app.example/cb"})", 400, "invalid_redirect_uri", "redirect_uris is required"},
      {R"([1])", 400, "invalid_redirect_uri", "redirect_uris is required"},
      {R"({"redirect_uris":[3]})", 400, "invalid_redirect_uri", "redirect_uris is required"},
      {R"({"redirect_uris":["https://app.example/cb","https://other.example/cb"]})", 400, "invalid_redirect_uri",
       "redirect URI not allowed: https://other.example/cb"},
  };
  for (const auto& c : cases) {
    auto e = s.register_client(patterns, body(c.body), kNow);
    ASSERT_FALSE(e.ok()) << c.body;
    EXPECT_EQ(e.error(), (OAuthError{c.status, c.error, c.description})) << c.body;
  }
  // No refused registration may leave a client behind.
  EXPECT_TRUE(s.clients().empty());
  EXPECT_FALSE(s.register_client({}, body(R"({"redirect_uris":["https://app.example/cb"]})"), kNow).ok());
}

TEST_F(OAuthFlow, RegistrationAnswersAndGrants) {
  OAuthStore s = load();
  open_window();
  // The number 7 is dropped from the list because a text remains beside it, whereas a list holding
  // just a number is refused. A client_name that is no text falls back to the default name instead
  // of failing.
  json::Value pub = register_ok(s, R"({"redirect_uris":[7,"https://app.example/cb"],
                                       "token_endpoint_auth_method":"none","client_name":42})");
  const std::string id = pub["client_id"].get<std::string>();
  // 7 characters of "orvane-" and 32 after them.
  EXPECT_EQ(id.size(), 39u);
  EXPECT_EQ(id.rfind("orvane-", 0), 0u);
  EXPECT_FALSE(pub.contains("client_secret"));
  EXPECT_EQ(pub["token_endpoint_auth_method"], "none");
  EXPECT_EQ(pub["client_name"], "MCP client");
  // The document counts in seconds while the store counts in milliseconds, hence the division.
  EXPECT_EQ(pub["client_id_issued_at"], kNow / 1000);
  EXPECT_EQ(json::write(pub["redirect_uris"]), R"(["https://app.example/cb"])");
  const auto catalogue = tools::tool_names();
  EXPECT_EQ(s.clients()[0].granted_tools, tools::without_release_tools(catalogue));
  // A public client has no secret, and no digest is made up for it: the field stays empty.
  EXPECT_EQ(s.clients()[0].secret_sha256, std::nullopt);

  std::string long_name(150, 'n');
  json::Value conf = register_ok(s, R"({"redirect_uris":["https://app.example/cb"],"token_endpoint_auth_method":
                                        "client_secret_basic","client_name":")" + long_name + "\"}");
  // The client asked for "client_secret_basic" and is told the method it really gets, which it has
  // to follow when it exchanges its code.
  EXPECT_EQ(conf["token_endpoint_auth_method"], "client_secret_post");
  EXPECT_EQ(conf["client_secret_expires_at"], 0);
  EXPECT_EQ(conf["client_name"], std::string(100, 'n'));
  // The secret appears in clear in this answer and nowhere else; the store keeps its digest, so it
  // cannot be shown again later.
  EXPECT_EQ(s.clients()[1].secret_sha256, sha256_hex(conf["client_secret"].get<std::string>()));

  // Opening a window again replaces the earlier one. From here on its participant and kind are
  // given to the client that registers.
  open_window("p-ada", KeyKind::Agent);
  register_ok(s, R"({"redirect_uris":["https://app.example/cb"]})");
  // A reference into the client list, usable because no client is added or removed after this
  // line.
  const Client& enrolled = s.clients()[2];
  EXPECT_EQ(enrolled.participant, "p-ada");
  EXPECT_EQ(enrolled.kind, KeyKind::Agent);
  ASSERT_TRUE(enrolled.granted_tools);
  // A fixed number, unlike the check on the first client, which follows the catalogue: it has to
  // be changed when a tool that is not a release tool is added or removed.
  EXPECT_EQ(enrolled.granted_tools->size(), 44u);
  for (auto rt : tools::release_tools())
    EXPECT_EQ(std::count(enrolled.granted_tools->begin(), enrolled.granted_tools->end(), rt), 0);

  // The files: grants first, clients in field order; no secret in clear.
  OAuthStore again = load();
  // A fresh load must give equal clients and print nothing, so what was saved is complete and
  // needs no migration.
  EXPECT_EQ(again.clients(), s.clients());
  EXPECT_EQ(err.str(), "");
  const std::string clients = read(dir.path() / kClientsFile);
  EXPECT_EQ(clients.find(conf["client_secret"].get<std::string>()), std::string::npos);
  const std::string third = clients_text({s.clients()[2]});
  EXPECT_LT(third.find("\"participant\""), third.find("\"id\""));
  EXPECT_LT(third.find("\"granted_tools\""), third.find("\"kind\""));
  EXPECT_LT(clients.find("\"token_sha256\""), clients.find("\"token_expires_ms\""));
  EXPECT_LT(clients.find("\"token_expires_ms\""), clients.find("\"created_ms\""));
}

TEST_F(OAuthFlow, AuthorizeChecksAndRedirects) {
  OAuthStore s = load();
  open_window();
  const std::string id = register_ok(s, R"({"redirect_uris":["https://app.example/cb","https://app.example/q?a=1"],
                                            "token_endpoint_auth_method":"none"})")["client_id"].get<std::string>();
  FormParams good{{"client_id", id}, {"redirect_uri", "https://app.example/cb"}, {"response_type", "code"},
                  {"code_challenge_method", "S256"}, {"code_challenge", "abc"}, {"state", "x y&z"}};
  auto to = s.authorize(good, kNow);
  ASSERT_OK(to);
  EXPECT_EQ(to->substr(0, 28), "https://app.example/cb?code=");
  // The fixed part is 28 characters long and the code 64, so the state starts at 92. It is
  // form-encoded on the way back: the blank becomes "+" and "&" becomes "%26", or it would end the
  // value early.
  EXPECT_EQ(to->substr(28 + 64), "&state=x+y%26z");
  FormParams q = good;
  // This address already has a query, so the code is joined with "&" instead of "?". Its 25
  // characters and the 6 of "&code=" make the 31 below.
  q["redirect_uri"] = "https://app.example/q?a=1";
  q.erase("state");
  EXPECT_EQ(s.authorize(q, kNow)->substr(0, 31), "https://app.example/q?a=1&code=");
  EXPECT_EQ(s.authorize(q, kNow)->size(), 31u + 64u);

  struct Case {
    std::string key, value, error, description;
  };
  const std::vector<Case> cases = {
      {"client_id", "orvane-nobody", "invalid_client", "unknown client_id"},
      {"redirect_uri", "https://app.example/cb/", "invalid_request", "redirect_uri was not registered"},
      {"response_type", "token", "unsupported_response_type", "only response_type=code"},
      {"code_challenge_method", "plain", "invalid_request", "S256 PKCE is required"},
      {"code_challenge", "", "invalid_request", "S256 PKCE is required"},
  };
  for (const auto& c : cases) {
    FormParams p = good;
    p[c.key] = c.value;
    auto e = s.authorize(p, kNow);
    ASSERT_FALSE(e.ok()) << c.key;
    EXPECT_EQ(e.error(), (OAuthError{400, c.error, c.description})) << c.key;
  }
  close_enrollment_window(dir.path());
  // The client is registered and the request is good, but authorizing also needs an open window.
  EXPECT_EQ(s.authorize(good, kNow).error().status, 403);
}

TEST_F(OAuthFlow, ExchangeCodesOnceAndTokensExpire) {
  OAuthStore s = load();
  open_window();
  const std::string cb = "https://app.example/cb";
  const std::string id = public_client_id(s);

  std::string code = code_for(s, id, cb, kNow);
  // The last millisecond of a code's life of two minutes; the code named `late` below is tried at
  // 120000 and is refused.
  auto tok = s.exchange_code(token_form(id, code, cb), kNow + 119999);
  ASSERT_OK(tok) << tok.error().error_description;
  const std::string token = (*tok)["access_token"].get<std::string>();
  // 31536000 seconds are 365 days.
  EXPECT_EQ(json::write(json::Value{{"access_token", token}, {"expires_in", 31536000}, {"scope", "mcp"},
                                    {"token_type", "Bearer"}}),
            json::write(*tok));
  // One millisecond after the code was issued its age cannot be the reason: it is refused because
  // it has been used.
  auto again = s.exchange_code(token_form(id, code, cb), kNow + 1);
  EXPECT_EQ(again.error(), (OAuthError{400, "invalid_grant", "unknown or expired code"}));

  std::string late = code_for(s, id, cb, kNow);
  EXPECT_EQ(s.exchange_code(token_form(id, late, cb), kNow + 120000).error().error_description,
            "unknown or expired code");

  std::string wrong = code_for(s, id, cb, kNow);
  EXPECT_EQ(s.exchange_code(token_form(id, wrong, cb, "other"), kNow).error(),
            (OAuthError{400, "invalid_grant", "PKCE verification failed"}));
  // The failed attempt has used up the code, so even the right verifier comes too late. Guessing
  // verifiers against one code is thus limited to a single try.
  EXPECT_EQ(s.exchange_code(token_form(id, wrong, cb), kNow).error().error_description, "unknown or expired code");

  std::string moved = code_for(s, id, cb, kNow);
  EXPECT_EQ(s.exchange_code(token_form("orvane-x", moved, cb), kNow).error().error_description,
            "code issued to another client or redirect");
  FormParams bad_grant = token_form(id, moved, cb);
  // The grant type is judged before the code: this code has already been tried in vain, yet the
  // answer speaks of the grant type.
  bad_grant["grant_type"] = "refresh_token";
  EXPECT_EQ(s.exchange_code(bad_grant, kNow).error(),
            (OAuthError{400, "unsupported_grant_type", "only authorization_code"}));

  // The token: resolves until a new one is issued or a year has passed.
  EXPECT_EQ(s.find_by_token(token, kNow)->id, id);
  EXPECT_EQ(s.find_by_token(std::nullopt, kNow), std::nullopt);
  EXPECT_EQ(s.find_by_token("nobody's", kNow), std::nullopt);
  // The token was issued at kNow + 119999, so this is exactly the end of its life, and the end no
  // longer counts as valid.
  EXPECT_EQ(s.find_by_token(token, kNow + 119999 + kTokenLifetimeS * 1000), std::nullopt);
  // Still inside the 5 minutes of the window, 200000 of 300000 ms. A client has one token at a
  // time, so the second one ends the first long before its year is over.
  std::string second_code = code_for(s, id, cb, kNow + 200000);
  const std::string second =
      s.exchange_code(token_form(id, second_code, cb), kNow + 200000).value()["access_token"].get<std::string>();
  EXPECT_EQ(s.find_by_token(token, kNow + 200001), std::nullopt);
  EXPECT_EQ(s.find_by_token(second, kNow + 200001)->id, id);

  // Neither the code nor the token ever reaches a file.
  for (const auto& f : fsys::directory_iterator(dir.path())) {
    // Goes through every file of the folder, so a token or code that leaked into a temporary
    // sibling would be found as well.
    const std::string text = read(f.path());
    EXPECT_EQ(text.find(token), std::string::npos) << f.path();
    EXPECT_EQ(text.find(second), std::string::npos) << f.path();
    EXPECT_EQ(text.find(code), std::string::npos) << f.path();
  }
}

TEST_F(OAuthFlow, SecretsRevocationAndLastUse) {
  OAuthStore s = load();
  open_window();
  const std::string cb = "https://app.example/cb";
  json::Value conf = register_ok(s, R"({"redirect_uris":["https://app.example/cb"]})");
  const std::string id = conf["client_id"].get<std::string>();
  std::string code = code_for(s, id, cb, kNow);
  FormParams f = token_form(id, code, cb);
  f["client_secret"] = "wrong";
  EXPECT_EQ(s.exchange_code(f, kNow).error(), (OAuthError{401, "invalid_client", "wrong client secret"}));
  // A new code, so that the outcome depends on the secret alone and not on whether the failed try
  // used up its code.
  code = code_for(s, id, cb, kNow);
  f = token_form(id, code, cb);
  f["client_secret"] = conf["client_secret"].get<std::string>();
  const std::string token = s.exchange_code(f, kNow).value()["access_token"].get<std::string>();

  const fsys::path clients = dir.path() / kClientsFile;
  auto stamp_of = [&] { return fsys::last_write_time(clients); };
  ASSERT_TRUE(s.find_by_token(token, kNow));
  // The file's time is set to a fixed old value, so any later write shows as a change of it. The
  // lookup after 30 seconds must not write; the one after 61 seconds must. Without this limit each
  // request with a token would rewrite the file.
  fsys::last_write_time(clients, fsys::file_time_type{});
  ASSERT_TRUE(s.find_by_token(token, kNow + 30000));
  EXPECT_EQ(stamp_of(), fsys::file_time_type{}) << "stamped twice within a minute";
  ASSERT_TRUE(s.find_by_token(token, kNow + 61000));
  EXPECT_NE(stamp_of(), fsys::file_time_type{});

  // Issued before the revocation, so the code itself is known and young. The exchange must still
  // fail, and it names the revoked client although the form lacks the secret too.
  code = code_for(s, id, cb, kNow);
  ASSERT_TRUE(s.revoke(id).value());
  EXPECT_EQ(s.exchange_code(token_form(id, code, cb), kNow).error(),
            (OAuthError{400, "invalid_client", "client revoked"}));
  // Revoking an unknown client is no failure: the call succeeds and says false, for nothing was
  // removed.
  EXPECT_FALSE(s.revoke(id).value());
  EXPECT_EQ(read(clients), "[]");
  // The grants file must lose its entry together with the clients file, or a grant without a
  // client would be left over.
  EXPECT_EQ(read(dir.path() / kGrantsFile), "{}");
}

// A store that cannot save must go on as if the request had not been made. If the new token
// replaced the old one in memory before the save succeeded, the client would be left without a
// working token, since it is never told the new one.
TEST_F(OAuthFlow, FailedSavesChangeNothing) {
  OAuthStore s = load();
  open_window();
  const std::string cb = "https://app.example/cb";
  const std::string id = public_client_id(s);
  const std::string token =
      s.exchange_code(token_form(id, code_for(s, id, cb, kNow), cb), kNow).value()["access_token"].get<std::string>();
  std::string code = code_for(s, id, cb, kNow);
  // A copy and not a reference, or the comparison below would compare the list with itself.
  const std::vector<Client> before = s.clients();

  // The grants file's place taken by a folder: every save fails.
  fsys::remove(dir.path() / kGrantsFile);
  fsys::create_directory(dir.path() / kGrantsFile);
  // The file inside keeps the folder from being removed as an empty one, so the save cannot clear
  // its way.
  write(dir.path() / kGrantsFile / "x", "");
  auto tok = s.exchange_code(token_form(id, code, cb), kNow);
  ASSERT_FALSE(tok.ok());
  EXPECT_EQ(tok.error().status, 500);
  EXPECT_EQ(tok.error().error, "server_error");
  EXPECT_EQ(s.clients(), before);
  EXPECT_EQ(s.find_by_token(token, kNow + 1)->id, id) << "the old token stopped working";
  auto reg = s.register_client(patterns, body(R"({"redirect_uris":["https://app.example/cb"]})"), kNow);
  ASSERT_FALSE(reg.ok());
  EXPECT_EQ(reg.error().status, 500);
  // The client whose registration could not be saved is not kept in memory either.
  EXPECT_EQ(s.clients().size(), 1u);
}

TEST_F(OAuthFlow, LoadMigratesGrantsAndReloadsOnChange) {
  const std::string c1 = R"({"id":"orvane-1","name":"a","redirect_uris":[],"created_ms":1,"granted_tools":["search"]})";
  const std::string c2 = R"({"id":"orvane-2","name":"b","redirect_uris":[],"created_ms":2})";
  // The two files disagree on purpose. For orvane-1 the grants file says get_item and the clients
  // file says search: the grants file wins. orvane-2 has no grant in either and gets the catalogue
  // without the release tools. orvane-9 has a grant but no client, and its entry is gone after the
  // load, which leaves 2.
  write(dir.path() / kClientsFile, "[" + c1 + "," + c2 + "]");
  write(dir.path() / kGrantsFile, R"({"orvane-1":["get_item"],"orvane-9":[]})");
  OAuthStore s = load();
  EXPECT_EQ(err.str(), "orvane-runner: OAuth clients: stored as the tools granted to each client (ORV-N7WN)\n");
  EXPECT_EQ(s.clients()[0].granted_tools, (std::vector<std::string>{"get_item"}));
  EXPECT_EQ(s.clients()[1].granted_tools, tools::without_release_tools(tools::tool_names()));
  EXPECT_EQ(json::parse(read(dir.path() / kGrantsFile)).value().size(), 2u);
  err.str("");
  // The first load has already saved the migrated form, so a second one finds nothing to do and
  // prints nothing.
  OAuthStore second = load();
  EXPECT_EQ(err.str(), "");

  // Another process revokes: the next reload sees it; a broken file keeps the list.
  auto other = load();
  ASSERT_OK(other.revoke("orvane-2"));
  // Pushes the file's time 5 seconds ahead, so the change is visible even when both writes fall
  // within one tick of the file system's clock.
  fsys::last_write_time(dir.path() / kClientsFile, fsys::file_time_type::clock::now() + std::chrono::seconds(5));
  ASSERT_OK(s.reload_if_changed(err));
  EXPECT_EQ(s.clients().size(), 1u);
  // This write gives the file an earlier time than the one set above, and the reload must notice
  // it all the same. It reports the fault and keeps the one client it had, so a half-edited file
  // does not lock everyone out.
  write(dir.path() / kClientsFile, "[{]");
  auto bad = s.reload_if_changed(err);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text.rfind((dir.path() / kClientsFile).string() + ": ", 0), 0u) << bad.error().text;
  EXPECT_EQ(s.clients().size(), 1u);
}

// ------------------------------------------------------------- enrollment window

TEST(EnrollmentWindow, FileFormsAndReading) {
  TempDir dir;
  const fsys::path file = dir.path() / kEnrollmentFile;
  // Both ends are tested from outside, 0 and 61. A refused length writes no file, so no window is
  // opened by mistake.
  EXPECT_EQ(open_enrollment_window(dir.path(), 0, {}, {}, kNow).error().text, "the window lasts 1 to 60 minutes");
  EXPECT_EQ(open_enrollment_window(dir.path(), 61, {}, {}, kNow).error().text, "the window lasts 1 to 60 minutes");
  EXPECT_FALSE(fsys::exists(file));
  EXPECT_EQ(open_enrollment_window(dir.path(), 60, {}, {}, kNow).value(), kNow + 3600000);
  EXPECT_EQ(read(file), std::to_string(kNow + 3600000));
  // A blank participant counts as none, and the kind is then left out too: the file holds the time
  // alone.
  EXPECT_EQ(open_enrollment_window(dir.path(), 1, std::string("  "), KeyKind::Agent, kNow).value(), kNow + 60000);
  EXPECT_EQ(read(file), std::to_string(kNow + 60000));
  ASSERT_OK(open_enrollment_window(dir.path(), 1, std::string(" p-1 "), {}, kNow));
  // The first line is the end of the window, the second the participant without its blanks, the
  // third the kind.
  EXPECT_EQ(read(file), std::to_string(kNow + 60000) + "\np-1\n");
  ASSERT_OK(open_enrollment_window(dir.path(), 1, std::string("p-1"), KeyKind::Shared, kNow));
  EXPECT_EQ(read(file), std::to_string(kNow + 60000) + "\np-1\nshared\n");
  EXPECT_EQ(read_enrollment_window(dir.path(), kNow + 59999),
            (EnrollmentWindow{kNow + 60000, "p-1", KeyKind::Shared}));
  // The end itself is outside: 59999 ms after the start the window is open, at 60000 it is not.
  // Reading an expired window does not remove its file, as the next line shows.
  EXPECT_EQ(read_enrollment_window(dir.path(), kNow + 60000), std::nullopt);
  EXPECT_TRUE(fsys::exists(file));
  close_enrollment_window(dir.path());
  // Closing a window that is already closed does nothing and does not fail.
  close_enrollment_window(dir.path());
  EXPECT_EQ(read_enrollment_window(dir.path(), kNow), std::nullopt);

  struct Case {
    std::string text;
    std::optional<EnrollmentWindow> window;
  };
  // The time may have blanks around it and one plus sign, but nothing after the digits, and a
  // number too large for 64 bits gives no window. Line ends may be CRLF, and lines after the third
  // are ignored. The kind is compared with its letter case, so "Agent" leaves the window valid but
  // without a kind. An empty second line means no participant and still lets the third line count.
  const std::vector<Case> cases = {
      {"  +5000  ", EnrollmentWindow{5000, {}, {}}},
      {"5000x", std::nullopt},
      {"+", std::nullopt},
      {"+-5", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"5000\r\np\r\n  agent  \r\nextra", EnrollmentWindow{5000, "p", KeyKind::Agent}},
      {"5000\np\nAgent\n", EnrollmentWindow{5000, "p", {}}},
      {"-1\n\nagent", EnrollmentWindow{-1, {}, KeyKind::Agent}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_enrollment_window(c.text), c.window) << c.text;
}

// ------------------------------------------------------------- agent keys

TEST(AgentKeys, AddChecksAndStoredGrant) {
  TempDir dir;
  std::ostringstream err;
  auto s = AgentKeyStore::load(dir.path(), err).value();
  // Upper case on purpose: it is accepted as hex and kept in lower case, as the check on the
  // stored key shows.
  const std::string digest(64, 'A');
  struct Case {
    std::string name;
    std::vector<std::string> tools;
    std::string digest;
    std::optional<KeyKind> kind;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"n", {}, digest, KeyKind::Agent, "a key with a kind belongs to a participant"},
      {"n", {"get_item", "nosuch"}, digest, {}, "no MCP tool named nosuch"},
      {"   ", {}, digest, {}, "a key needs a name"},
      {"n", {}, std::string(63, 'a'), {}, "the key's digest must be a SHA-256 in hex"},
      {"n", {}, std::string(63, 'a') + "g", {}, "the key's digest must be a SHA-256 in hex"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(s.add_with_digest(c.name, c.tools, c.digest, {}, c.kind, kNow).error().text, c.error) << c.error;
  // None of the refused keys may have caused a save, and loading an empty folder does not create
  // the file either.
  EXPECT_FALSE(fsys::exists(dir.path() / kAgentKeysFile));

  std::string long_name;
  for (int i = 0; i < 150; ++i) long_name += "\xC3\xA9";  // two bytes each
  // The name has 150 characters in 300 bytes. It is cut to 100 characters, which are 200 bytes; a
  // cut at 100 bytes would keep just 50 characters. The tool list is trimmed, freed of its empty
  // entry and of the repeated name.
  auto k = s.add_with_digest("  " + long_name + " ", {" get_item", "get_item", ""}, digest, {}, {}, kNow);
  ASSERT_OK(k) << k.error().text;
  EXPECT_EQ(k->name, long_name.substr(0, 200));
  EXPECT_EQ(k->key_sha256, std::string(64, 'a'));
  EXPECT_EQ(k->granted_tools, (std::vector<std::string>{"get_item"}));
  EXPECT_EQ(k->tools, (std::vector<std::string>{"get_item"}));
  // The same digest as above but in lower case: it is found because the comparison is made after
  // the change of case.
  EXPECT_EQ(s.add_with_digest("m", {}, std::string(64, 'a'), {}, {}, kNow).error().text, "this key is already known");

  // A key the file could not take is not kept either.
  fsys::remove(dir.path() / kAgentKeysFile);
  fsys::create_directory(dir.path() / kAgentKeysFile);
  write(dir.path() / kAgentKeysFile / "x", "");
  EXPECT_FALSE(s.add_with_digest("m", {}, std::string(64, 'b'), {}, {}, kNow).ok());
  // The list still holds the first key alone, so a key that would vanish at the next start is not
  // accepted now.
  EXPECT_EQ(s.keys().size(), 1u);

  const auto catalogue = tools::tool_names();
  AgentKey all;
  // The full catalogue is stored as an empty list with nothing removed. An empty grant therefore
  // cannot be stored as an empty list too, and gets the entry "-", which is no tool's name;
  // otherwise a key without tools would be read as one with every tool.
  all.set_tools(catalogue, catalogue);
  EXPECT_TRUE(all.tools.empty());
  EXPECT_EQ(all.removed_tools, std::vector<std::string>{});
  AgentKey none;
  none.set_tools({}, catalogue);
  EXPECT_EQ(none.tools, std::vector<std::string>{"-"});
  EXPECT_EQ(none.removed_tools, catalogue);
}

TEST(AgentKeys, LookupStampsOnceAMinuteAndReloads) {
  TempDir dir;
  std::ostringstream err;
  auto s = AgentKeyStore::load(dir.path(), err).value();
  auto made = s.create("ci", {"search"}, kNow).value();
  const fsys::path file = dir.path() / kAgentKeysFile;
  // The secret is handed out once by create; the file must not contain it.
  EXPECT_EQ(read(file).find(made.secret), std::string::npos);
  EXPECT_EQ(s.find_by_secret("", kNow), std::nullopt);
  std::string upper = made.secret;
  upper[0] = 'O';  // "Ovk_...": the same text but for letter case
  EXPECT_EQ(s.find_by_secret(upper, kNow), std::nullopt);

  ASSERT_TRUE(s.find_by_secret(made.secret, kNow));
  fsys::last_write_time(file, fsys::file_time_type{});
  // Lets the store take in the altered file time first, so that the lookups below start from a
  // store in step with its file.
  ASSERT_OK(s.reload_if_changed(err));
  ASSERT_TRUE(s.find_by_secret(made.secret, kNow + 30000));
  // Exactly 60000 ms after the last stamp is still too early for a new one; one millisecond later
  // the file is written.
  ASSERT_TRUE(s.find_by_secret(made.secret, kNow + 60000));
  EXPECT_EQ(fsys::last_write_time(file), fsys::file_time_type{});
  ASSERT_TRUE(s.find_by_secret(made.secret, kNow + 60001));
  EXPECT_NE(fsys::last_write_time(file), fsys::file_time_type{});
  EXPECT_EQ(s.keys()[0].last_used_ms, kNow + 60001);

  // Another process's change is seen; a broken file keeps the list.
  auto other = AgentKeyStore::load(dir.path(), err).value();
  ASSERT_TRUE(other.revoke(made.key.id).value());
  fsys::last_write_time(file, fsys::file_time_type::clock::now() + std::chrono::seconds(5));
  ASSERT_OK(s.reload_if_changed(err));
  EXPECT_TRUE(s.keys().empty());
  // Well-formed JSON but for the name given twice in one object. The file is refused as a whole,
  // rather than one of the two names being picked without notice.
  write(file, R"([{"id":"k1","name":"a","name":"b","key_sha256":"x","created_ms":1}])");
  auto bad = s.reload_if_changed(err);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text.rfind(file.string() + ": ", 0), 0u);
  // The fault came back as the result of the reload and was not printed as well, so the caller
  // decides whether to log it.
  EXPECT_EQ(err.str(), "");
}

// ------------------------------------------------------------- shared rules

TEST(ConnectionRules, NamesToolsAndOwners) {
  const std::vector<std::string> known{"get_item", "search"};
  // Names are trimmed, sorted and freed of repeats and empty entries, so equal grants are stored
  // alike in whatever order they were asked for.
  EXPECT_EQ(normalize_tool_names({"search", " get_item", "", "search"}, known).value(),
            (std::vector<std::string>{"get_item", "search"}));
  // Both names are unknown, and the one reported is the first in sorted order, not the first
  // given.
  EXPECT_EQ(normalize_tool_names({"zz", "aa"}, known).error().text, "no MCP tool named aa");
  EXPECT_EQ(split_known_tools({"search", "x", "y"}, known).suffix, "; not on this server, left out: x, y");
  EXPECT_EQ(split_known_tools({"search"}, known).suffix, "");
  EXPECT_EQ(clean_connection_name("   ").error().text, "a token needs a name");
  EXPECT_EQ(clean_connection_name(" " + std::string(120, 'a')).value(), std::string(100, 'a'));
  // The flag tells whether the connection already has a participant. If it has, a new one is
  // refused; if it has none, one must be named, and an empty choice is refused because the link
  // cannot be undone.
  EXPECT_EQ(bind_connection_participant(true, std::string("p")).error().text,
            "a token never changes owner: revoke it and create one on the other participant's page");
  EXPECT_EQ(bind_connection_participant(false, std::nullopt).error().text,
            "a token is linked to a participant for good");
  EXPECT_EQ(bind_connection_participant(false, std::string("p")).value(), "p");
  // The order of the names plays no part in the comparison. With two of three granted the text
  // names the one left out, and with one of three it names the one granted, which keeps it short.
  EXPECT_EQ(tool_set_text(known, {"search", "get_item"}), "every tool of this release");
  EXPECT_EQ(tool_set_text({"a", "b", "c"}, {"a", "b"}), "every tool but: c");
  EXPECT_EQ(tool_set_text({"a", "b", "c"}, {"a"}), "granted: a");
}

}  // namespace
}  // namespace orvane::runner
