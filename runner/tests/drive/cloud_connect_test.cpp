// Connecting a cloud: reading Google's redirect, the loopback listener's
// answers, and the commands as the program runs them against the fakes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "cloud/sign_in.h"
#include "drive/cloud_connect.h"
#include "drive/token_files.h"
#include "fake_cloud/fake_cloud_client.h"
#include "support/ok.h"
#include "test_support.h"

namespace orvane::runner {
namespace {

namespace fsys = std::filesystem;
using test::FakeCloudProgram;

// Each row gives a pasted or redirected address and what must come out under the state S. The
// state is checked before anything else in the address counts, including an error.
TEST(GoogleRedirect, GivesTheCodeOnlyUnderOurState) {
  struct Case {
    const char* text;
    const char* code;  // or the refusal
    // True only when Google itself refused under our state; a mismatch or a missing code leaves it
    // false.
    bool google;
  };
  // The first row shows the decoding: %2F becomes a slash and the plus a space, so 4%2F0Ab+c gives
  // 4/0Ab c. A bare query with spaces around it is accepted, a fragment is cut off, the last of
  // two codes wins, and a broken escape such as %zz stays as written. An empty code counts as
  // none.
  const Case cases[] = {
      {"http://127.0.0.1:8765/?state=S&code=4%2F0Ab+c", "4/0Ab c", false},
      {"  state=S&code=abc  ", "abc", false},
      {"http://127.0.0.1:8765/?code=abc&state=S#frag", "abc", false},
      {"http://127.0.0.1:8765/?code=a&state=S&code=b", "b", false},
      {"http://127.0.0.1:8765/?code=a%zz&state=S", "a%zz", false},
      {"http://127.0.0.1:8765/?state=T&code=abc", "sync: Google: state mismatch", false},
      {"http://127.0.0.1:8765/?code=abc", "sync: Google: state mismatch", false},
      {"http://127.0.0.1:8765/favicon.ico", "sync: Google: state mismatch", false},
      {"http://127.0.0.1:8765/?state=S", "sync: Google: no code in the redirect", false},
      {"http://127.0.0.1:8765/?state=S&code=", "sync: Google: no code in the redirect", false},
      {"http://127.0.0.1:8765/?error=access_denied&state=S", "sync: Google: access_denied", true},
      // Another page sending the browser here with an error ends nothing.
      {"http://127.0.0.1:8765/?error=access_denied&state=T", "sync: Google: state mismatch", false},
      {"http://127.0.0.1:8765/?error=access_denied", "sync: Google: state mismatch", false},
  };
  for (const Case& c : cases) {
    auto got = google_code_from_redirect(c.text, "S");
    // The result holds either the code or a refusal. Both are compared with the same column, so a
    // row that comes out on the wrong side fails on its text.
    if (auto* code = std::get_if<std::string>(&got)) {
      EXPECT_EQ(*code, c.code) << c.text;
    } else {
      EXPECT_EQ(std::get<RedirectRefusal>(got).text, c.code) << c.text;
      EXPECT_EQ(std::get<RedirectRefusal>(got).google, c.google) << c.text;
    }
  }
}

TEST(GoogleRedirect, TheListenerAnswersWithEscapedPages) {
  // The length of 107 counts the bytes of the page with its closing line end. A browser relies on
  // it to know where the body stops.
  EXPECT_EQ(loopback_response(loopback_answer("/favicon.ico", 8765, "S")),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 107\r\nConnection: "
            "close\r\n\r\n<!doctype html><meta charset=\"utf-8\"><title>Orvane</title><p "
            "style=\"font-family:sans-serif\">Not found.</p>\n");
  // The error decodes to a tag, an ampersand and both kinds of quote. The text comes from the
  // address, so unescaped it would become markup in the page. The state is ours, so this refusal
  // also finishes the flow.
  LoopbackAnswer refused = loopback_answer("/?state=S&error=%3Cb%3E%26%22'", 8765, "S");
  EXPECT_TRUE(refused.finished);
  EXPECT_NE(loopback_response(refused).find(
                "Orvane: Google Drive not authorized (sync: Google: &lt;b&gt;&amp;&quot;&#39;). You can close this tab."),
            std::string::npos);
  LoopbackAnswer ok = loopback_answer("/?state=S&code=c", 8765, "S");
  EXPECT_TRUE(ok.finished);
  EXPECT_EQ(ok.status, "200 OK");
  EXPECT_EQ(ok.text, "Orvane: Google Drive authorized. You can close this tab and go back to the terminal.");
}

// Binding to port 0 lets the system choose a free port, and getsockname tells which one. The port
// is given up again on return, so another process may take it before the caller does; GoogleSignIn
// tries again for that reason.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0)
    throw std::runtime_error("no free port");
  ::close(fd);
  return ntohs(at.sin_port);
}

// curl's body and status of a GET to the listener.
std::pair<std::string, std::string> curl(int port, const std::string& target) {
  // The option -w puts the status on a line of its own after the body.
  auto r = test::run_process({"curl", "-s", "-w", "\n%{http_code}", "http://127.0.0.1:" + std::to_string(port) + target});
  // The body has line ends of its own, so the split is at the last one.
  auto nl = r.out.rfind('\n');
  return {r.out.substr(0, nl), r.out.substr(nl + 1)};
}

// The pairs of a query, in order, still encoded.
std::vector<std::pair<std::string, std::string>> pairs_of(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = 0;
  while (i < query.size()) {
    // The last pair has no ampersand after it, and the minimum then gives the end of the query.
    // For a=1&b=2 the first part ends at 3 and the next starts at 4; that one ends at 7, and i
    // becomes 8, which ends the loop.
    std::size_t amp = std::min(query.find('&', i), query.size());
    std::string_view part = query.substr(i, amp - i);
    auto eq = part.find('=');
    out.emplace_back(std::string(part.substr(0, eq)), std::string(part.substr(eq + 1)));
    i = amp + 1;
  }
  return out;
}

// The first pair of that name wins, and the value stays encoded. An absent name and an empty value
// both give an empty string.
std::string value_in(std::string_view form, const std::string& name) {
  for (auto& [k, v] : pairs_of(form))
    if (k == name) return v;
  return "";
}

// The bodies the fake's token endpoints got, in order.
std::vector<std::string> token_forms(FakeCloudProgram& cloud) {
  const json::Value dump = cloud.dump();
  std::vector<std::string> out;
  for (const auto& f : dump.at("token_forms")) out.push_back(f.get<std::string>());
  return out;
}

// Runs google-drive connect up to the point where it waits for the browser. Once built, the child
// is listening on port and address holds the pairs of the sign-in address it printed. The cloud
// and the directory are held by reference and must outlive it.
struct GoogleSignIn {
  FakeCloudProgram& cloud;
  test::TempDir& dir;
  fsys::path data;
  int port = 0;
  std::unique_ptr<test::Child> child;
  std::vector<std::pair<std::string, std::string>> address;

  GoogleSignIn(FakeCloudProgram& c, test::TempDir& d) : cloud(c), dir(d), data(d.path() / "data") {
    // A port picked free can be taken before the listener binds it: picked again.
    for (int attempt = 0;; ++attempt) {
      port = free_port();
      child = std::make_unique<test::Child>(
          std::vector<std::string>{test::runner_program(), "google-drive", "connect", "--port", std::to_string(port)},
          cloud.runner_env(data), dir.path());
      // This line comes after the sign-in address in the child's output, so once it is seen the
      // address can be read below.
      if (child->wait_for_err("Waiting (15 minutes at most; Ctrl-C to stop)")) break;
      // Only a port that was taken is worth another try, five in all. Any other failure throws at
      // once with what the child said.
      if (attempt == 4 || child->err().find("Address already in use") == std::string::npos)
        throw std::runtime_error(child->err());
    }
    const std::string err = child->err();
    // The question mark belongs to the marker, so the pairs begin right behind it and run to the
    // end of the line.
    const std::string start = "   https://accounts.google.com/o/oauth2/v2/auth?";
    auto at = err.find(start);
    if (at == std::string::npos) throw std::runtime_error(err);
    auto end = err.find('\n', at);
    // pairs_of copies each part into strings, so the pairs stay valid after err is gone.
    address = pairs_of(std::string_view(err).substr(at + start.size(), end - at - start.size()));
  }
  // Gives the value as it stands in the address, still encoded, so the tests compare with forms
  // such as %3A and %2F.
  std::string get(const std::string& name) const {
    for (auto& [k, v] : address)
      if (k == name) return v;
    return "";
  }
};

// One full sign-in: the printed address, requests that must not end the flow, the redirect with
// the code, the saved tokens, and the form sent in exchange for the code.
TEST(GoogleDriveConnect, TheBrowserComesBackToTheListenerWithOurState) {
  FakeCloudProgram cloud;
  test::TempDir dir;
  GoogleSignIn in(cloud, dir);
  // The names are compared as a list, so an extra, missing or moved parameter fails.
  std::vector<std::string> names;
  for (auto& [k, v] : in.address) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                             "code_challenge_method", "access_type", "prompt", "state"}));
  EXPECT_EQ(in.get("client_id"), "test-client.apps");
  EXPECT_EQ(in.get("redirect_uri"), "http%3A%2F%2F127.0.0.1%3A" + std::to_string(in.port) + "%2F");
  EXPECT_EQ(in.get("scope"), "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.appdata");
  EXPECT_EQ(in.get("code_challenge_method"), "S256");
  const std::string state = in.get("state");
  // Thirty-two hex digits need no encoding, so the state can go into the curl addresses below as
  // it is.
  EXPECT_TRUE(std::regex_match(state, std::regex("[0-9a-f]{32}"))) << state;
  EXPECT_NE(in.child->err().find("     with http://127.0.0.1:" + std::to_string(in.port) + "/), paste it here"),
            std::string::npos);

  // A browser's side requests, a foreign error and a wrong pasted address
  // leave the flow waiting.
  EXPECT_EQ(curl(in.port, "/favicon.ico"),
            (std::pair<std::string, std::string>{
                "<!doctype html><meta charset=\"utf-8\"><title>Orvane</title><p style=\"font-family:sans-serif\">Not "
                "found.</p>\n",
                "404"}));
  EXPECT_EQ(curl(in.port, "/?error=access_denied&state=someone-else").second, "404");
  // Pasting works beside the listener. Neither the empty line nor the address with a wrong state
  // may end the child: the redirect further down still has to find it listening.
  in.child->write("\n");
  in.child->write("http://127.0.0.1:" + std::to_string(in.port) + "/?state=wrong&code=x\n");
  EXPECT_TRUE(in.child->wait_for_err(
      "That is not the address we need (sync: Google: state mismatch). Copy the WHOLE address of the error page"));

  // The runner makes the challenge afresh, so the fake can learn it only after the address is
  // printed. It must know the code before the redirect arrives, because the runner then exchanges
  // it.
  cloud.control({{"verb", "code"}, {"cloud", "drive"}, {"code", "the-code"}, {"challenge", in.get("code_challenge")},
                 {"refresh", "g-refresh"}, {"access", "g-access"}});
  // The extra scope is one of the parameters a redirect may carry, and it must not get in the way.
  auto page = curl(in.port, "/?state=" + state + "&code=the-code&scope=x");
  EXPECT_EQ(page.second, "200");
  EXPECT_NE(page.first.find("Orvane: Google Drive authorized. You can close this tab and go back to the terminal."),
            std::string::npos);
  // The child's output and the token file are read only after it has ended, when both are
  // complete.
  ASSERT_EQ(in.child->wait(), 0) << in.child->err();
  EXPECT_EQ(in.child->out(),
            "Google Drive connected. The next sync (a tick of serve or daemon, or `orvane-runner sync`) uses it.\n");
  auto saved = read_tokens_file(in.data, CloudKind::GoogleDrive);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->access, "g-access");
  EXPECT_EQ(saved->refresh, "g-refresh");
  struct stat st {};
  ASSERT_EQ(::stat((in.data / "google-drive.json").c_str(), &st), 0);
  // The file holds the tokens, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The exchange proves the verifier behind the challenge.
  const std::vector<std::string> forms = token_forms(cloud);
  // A single form shows that the code pasted under the wrong state was never sent for exchange.
  ASSERT_EQ(forms.size(), 1u);
  const std::string form = forms[0];
  EXPECT_EQ(value_in(form, "code"), "the-code");
  const std::string verifier = value_in(form, "code_verifier");
  EXPECT_EQ(verifier.size(), 64u);
  // Hashing the verifier from the form must give the challenge of the printed address. Both are
  // compared as they were sent, with no decoding.
  EXPECT_EQ(cloud::pkce_challenge(verifier), in.get("code_challenge"));
  // Neither the output nor the errors may show the tokens, the verifier or the code, since a
  // terminal's text can end up in logs.
  const std::string said = in.child->out() + in.child->err();
  for (const std::string& secret : {std::string("g-access"), std::string("g-refresh"), verifier, std::string("the-code")})
    EXPECT_EQ(said.find(secret), std::string::npos) << secret;
}

// Before the refusal, two bad connections try to block the listener or end the flow. Only the
// error under our state may end it.
TEST(GoogleDriveConnect, GooglesRefusalUnderOurStateEndsTheFlowAndSavesNothing) {
  FakeCloudProgram cloud;
  test::TempDir dir;
  GoogleSignIn in(cloud, dir);

  // A connection that never finishes its head is dropped after 10 s, one
  // that sends too much at once; the listener answers again afterwards.
  auto connect = [&] {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(in.port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    return fd;
  };
  // Reads until the other side closes, so the call lasts as long as the listener keeps the
  // connection. An empty result means it was dropped without an answer.
  auto answer_of = [](int fd) {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return got;
  };
  int silent = connect();
  // Nothing is sent, so this step waits out the listener's 10 s.
  EXPECT_EQ(answer_of(silent), "");
  int flood = connect();
  // The request line carries the right state and a code, but the head is far too long and never
  // ends. A listener that acted on the first line alone would take the code and finish here.
  const std::string head = "GET /?state=" + in.get("state") + "&code=c HTTP/1.1\r\nX: " + std::string(17000, 'a');
  ::send(flood, head.data(), head.size(), MSG_NOSIGNAL);
  EXPECT_EQ(answer_of(flood), "");
  // An ordinary 404 shows that the listener is back at work after both drops.
  EXPECT_EQ(curl(in.port, "/garbage").second, "404");

  auto page = curl(in.port, "/?error=access_denied&state=" + in.get("state"));
  // The page is a 200 although the sign-in failed, because the flow is finished; 404 is for
  // requests that leave it waiting.
  EXPECT_EQ(page.second, "200");
  EXPECT_NE(page.first.find("Orvane: Google Drive not authorized (sync: Google: access_denied). You can close this tab."),
            std::string::npos);
  // The browser gets a page and the terminal an error: the program ends with 1 and the same text
  // as its last line.
  EXPECT_EQ(in.child->wait(), 1);
  EXPECT_TRUE(in.child->err().ends_with("error: sync: Google: access_denied\n")) << in.child->err();
  EXPECT_FALSE(fsys::exists(in.data / "google-drive.json"));
  // There was no code to exchange, so the token endpoint was never asked.
  EXPECT_TRUE(token_forms(cloud).empty());
}

// With a grant, the code is granted at the fake under the challenge of the
// address the runner prints, before the input is written.
test::ProcessResult runner_with_input(FakeCloudProgram& cloud, const fsys::path& data, std::vector<std::string> args,
                                      const std::string& input, const fsys::path& scratch,
                                      std::optional<json::Value> grant = std::nullopt) {
  args.insert(args.begin(), test::runner_program());
  test::Child child(args, cloud.runner_env(data), scratch);
  // Without a grant the input goes in at once, which suits runs that end before any exchange. With
  // one, the prompt is awaited first, because the challenge exists only once the address is
  // printed.
  if (grant) {
    EXPECT_TRUE(child.wait_for_err("2. Paste the code shown here")) << child.err();
    const std::string err = child.err();
    const std::string key = "code_challenge=";
    const auto at = err.find(key);
    // The function returns a value, so a fatal assertion is not possible here. The check records
    // the failure, and the condition below keeps the search from starting at a bad position.
    EXPECT_NE(at, std::string::npos) << err;
    if (at != std::string::npos) {
      // The challenge runs to the next ampersand or line end. The grant is the function's own
      // copy, so a caller can pass the same one to several runs and each gets its own challenge.
      const auto from = at + key.size();
      (*grant)["verb"] = "code";
      (*grant)["challenge"] = err.substr(from, err.find_first_of("&\n", from) - from);
      cloud.control(*grant);
    }
  }
  child.write(input);
  // With its input closed, a runner that asks for more reads the end and does not wait for ever.
  child.close_input();
  test::ProcessResult r;
  r.code = child.wait();
  r.out = child.out();
  r.err = child.err();
  return r;
}

// Starts with Google Drive connected and sync state left from both clouds, then tries Dropbox
// without and with --replace, disconnects it, and ends with a connect that gets no code.
TEST(DropboxConnect, OneCloudAtATimeAndReplacingForgetsTheOther) {
  FakeCloudProgram cloud;
  test::TempDir dir;
  const fsys::path data = dir.path() / "data";
  fsys::create_directories(data / "cloud-sync");
  ASSERT_OK(write_tokens_file(data, CloudKind::GoogleDrive, {"g", 1, "gr", std::nullopt}));
  test::write_file(data / "cloud-sync" / "d1-dropbox.json", "{}");
  test::write_file(data / "cloud-sync" / "d1-google-drive.json", "{}");

  // No grant is needed: the refusal comes before any code is exchanged, which the single form
  // counted further down confirms.
  auto refused = runner_with_input(cloud, data, {"dropbox", "connect"}, "the-code\n", dir.path());
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(refused.err.starts_with("error: Google Drive is connected on this runner, and it syncs with one cloud "
                                      "at a time.\nTo switch to Dropbox: orvane-runner dropbox connect --replace"))
      << refused.err;
  EXPECT_FALSE(fsys::exists(data / "dropbox.json"));

  // The spaces and the carriage return around the pasted code must go, since the fake grants
  // exactly the-code.
  auto r = runner_with_input(cloud, data, {"dropbox", "connect", "--replace"}, "  the-code \r\n", dir.path(),
                             json::Value{{"code", "the-code"}, {"refresh", "d-refresh"}, {"access", "token-1"},
                                         {"account", "dbid:acct"}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Dropbox account: dbid:acct\n"
            "Dropbox connected. The next sync (a tick of serve or daemon, or `orvane-runner sync`) uses it.\n"
            "Google Drive forgotten on this runner.\n"
            "Changing cloud: nothing to transfer, every device holds the whole log. Switch first a device that is fully "
            "synced (the Mac or this runner), then the others one by one. Nothing is deleted from the old cloud.\n");
  EXPECT_NE(r.err.find("1. Open this address on any device and allow the app:\n\n   https://www.dropbox.com/oauth2/authorize?client_id=test-app-key&response_type=code&code_challenge="),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("&code_challenge_method=S256&token_access_type=offline\n\n2. Paste the code shown here, then press Enter:\n"),
            std::string::npos);
  // Replacing erases the old cloud's tokens on this runner. Its sync state stays, as the check on
  // d1-google-drive.json shows, while state left from an earlier Dropbox connection is removed.
  EXPECT_FALSE(fsys::exists(data / "google-drive.json"));
  // The expiry depends on the clock, so it is taken from the file itself and only the other three
  // values are really compared.
  EXPECT_EQ(read_tokens_file(data, CloudKind::Dropbox),
            (cloud::Tokens{"token-1", read_tokens_file(data, CloudKind::Dropbox)->expires_at, "d-refresh", "dbid:acct"}));
  EXPECT_FALSE(fsys::exists(data / "cloud-sync" / "d1-dropbox.json")) << "the old Dropbox state outlived the connection";
  EXPECT_TRUE(fsys::exists(data / "cloud-sync" / "d1-google-drive.json"));
  {
    const std::vector<std::string> forms = token_forms(cloud);
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_TRUE(forms[0].starts_with("code=the-code&grant_type=authorization_code&client_id=test-app-key&code_verifier="))
        << forms[0];
    // The person pastes this code by hand, so there is no redirect address to repeat in the
    // exchange.
    EXPECT_EQ(forms[0].find("redirect_uri"), std::string::npos);
  }

  // The second round has nothing left to erase and must give the same text and exit code.
  for (int i = 0; i < 2; ++i) {
    auto gone = runner_with_input(cloud, data, {"dropbox", "disconnect"}, "", dir.path());
    EXPECT_EQ(gone.code, 0);
    EXPECT_EQ(gone.out, "Dropbox disconnected (tokens erased from this device).\n");
  }
  EXPECT_FALSE(fsys::exists(data / "dropbox.json"));

  // The empty first line already counts as the answer: the run ends, and later is not taken as the
  // code. The Google sign-in differs, as an empty line there leaves it waiting.
  auto nothing = runner_with_input(cloud, data, {"dropbox", "connect"}, "\nlater\n", dir.path());
  EXPECT_EQ(nothing.code, 1);
  EXPECT_TRUE(nothing.err.ends_with("error: no code received\n"));
}

// Two other devices fill the cloud first. The same runner then connects twice, answering no and
// then yes, and a last one with an empty log connects without being asked.
TEST(DropboxConnect, AForeignLogInTheCloudIsMergedOnlyWhenThePersonSaysSo) {
  FakeCloudProgram cloud;
  test::TempDir dir;
  auto run = [&](const fsys::path& data, std::vector<std::string> args) {
    args.insert(args.begin(), test::runner_program());
    return test::run_process(args, cloud.runner_env(data));
  };
  // Each device adds one item and syncs it, which gives the 2 items from two devices that the
  // question must name. Their tokens are written straight to the file, so neither goes through
  // connect.
  for (const char* other : {"b", "c"}) {
    const fsys::path d = dir.path() / other;
    ASSERT_EQ(run(d, {"add", std::string("from ") + other}).code, 0);
    ASSERT_OK(write_tokens_file(d, CloudKind::Dropbox, {"token-1", 4102444800000, "r", std::nullopt}));
    ASSERT_EQ(run(d, {"sync"}).code, 0);
  }
  const fsys::path a = dir.path() / "a";
  ASSERT_EQ(run(a, {"add", "mine"}).code, 0);
  // The count is fixed, and the two device names are left open.
  const std::regex question(
      R"(This cloud already holds 2 items from [^\n]+, [^\n]+\. Merge them with the items of this runner\? This cannot be undone\. \[y/N\] $)");

  const json::Value grant{{"code", "code"}, {"account", "dbid:acct"}};
  // The input holds two lines: the code, then the answer to the question.
  auto no = runner_with_input(cloud, a, {"dropbox", "connect"}, "code\nn\n", dir.path(), grant);
  // Saying no is a choice and not a failure, so the exit code is 0.
  EXPECT_EQ(no.code, 0) << no.err;
  EXPECT_TRUE(std::regex_search(no.err, question)) << no.err;
  EXPECT_EQ(no.out, "Dropbox account: dbid:acct\nNot connected: nothing saved, nothing sent.\n");
  EXPECT_FALSE(fsys::exists(a / "dropbox.json"));
  // The runner has to read the cloud to count its items, and this shows that the reading left the
  // local log as it was.
  EXPECT_EQ(run(a, {"list"}).out.find("from b"), std::string::npos) << "looking merged something";

  // The answer is taken without its spaces and in either case.
  auto yes = runner_with_input(cloud, a, {"dropbox", "connect"}, "code\n Y \n", dir.path(), grant);
  EXPECT_EQ(yes.code, 0) << yes.err;
  EXPECT_TRUE(std::regex_search(yes.err, question)) << yes.err;
  EXPECT_TRUE(yes.out.ends_with("Dropbox connected. The next sync (a tick of serve or daemon, or `orvane-runner sync`) uses it.\n"));
  EXPECT_TRUE(fsys::exists(a / "dropbox.json"));

  // An empty log has nothing to lose: never asked.
  const fsys::path fresh = dir.path() / "fresh";
  // The input holds the code alone. A question would find the input closed, and with no as the
  // default nothing would be saved.
  auto quiet = runner_with_input(cloud, fresh, {"dropbox", "connect"}, "code\n", dir.path(), grant);
  EXPECT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_EQ(quiet.err.find("This cloud already holds"), std::string::npos);
  EXPECT_TRUE(fsys::exists(fresh / "dropbox.json"));
}

}  // namespace
}  // namespace orvane::runner
