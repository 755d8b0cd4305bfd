// The requests the providers build and their readings of answers, the
// sign-in forms, and the request and answer records' JSON forms.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/http.h"
#include "cloud/dropbox.h"
#include "cloud/google_drive.h"
#include "support/ok.h"

namespace orvane::cloud {
namespace {

// Fields run access, expires_at, refresh, account, as in the JSON checked in ReadingTokenAnswers.
// The expiry of 0 plays no part in building requests here.
const Tokens kTokens{"secret-access", 0, "secret-refresh", std::nullopt};

// Leaves location unset, so the upload session test assigns it afterwards.
HttpResponse answer(std::uint16_t status, std::string body = {}) { return HttpResponse::text(status, std::move(body)); }

TEST(HttpRecords, RequestAndAnswerJson) {
  HttpRequest r{"GET", "https://h/x", {}, "", std::nullopt, false};
  // The text is compared exactly, so field order is part of the contract, and an absent
  // body_base64 is written as null, not left out.
  EXPECT_EQ(r.to_json(),
            R"({"method":"GET","url":"https://h/x","headers":[],"body":"","body_base64":null,"binary_response":false})");
  auto back = json::read_text<HttpRequest>(r.to_json());
  ASSERT_OK(back);
  EXPECT_EQ(back.value(), r);

  // The unknown key x is ignored and a missing location reads as empty. body_base64 stays encoded:
  // AAE= stands for the bytes 00 01 and isn't decoded here.
  auto a = HttpResponse::from_json(R"({"status":200,"body":"","body_base64":"AAE=","x":1})");
  ASSERT_OK(a);
  EXPECT_EQ(a.value().body_base64, "AAE=");
  EXPECT_FALSE(a.value().location);
  // Status and body are both required, status must fit 16 bits (70000 is over 65535), and an array
  // isn't accepted in place of the object. Each failure must be of kind Sync.
  for (const char* bad : {R"({"body":""})", R"({"status":200})", R"({"status":70000,"body":""})", "[200,\"\"]"}) {
    auto r2 = HttpResponse::from_json(bad);
    ASSERT_FALSE(r2.ok()) << bad;
    EXPECT_EQ(r2.error().kind(), ErrorKind::Sync) << bad;
  }
  // The request is nested as a JSON object, not as a quoted string.
  SyncRequest s{7, 250, r};
  EXPECT_EQ(s.to_json(), R"({"tag":7,"delay_ms":250,"request":)" + r.to_json() + "}");
}

TEST(CloudModule, RetryAfterEndpointAndBase64) {
  // Seconds in the body become milliseconds. The value inside an error object is read, and the
  // top-level one serves when error is a string or lacks it. Negative, quoted or missing values
  // give nothing, while a product too large for 64 bits is capped at UINT64_MAX instead of
  // wrapping to a short wait.
  struct Case {
    const char* body;
    std::optional<std::uint64_t> ms;
  } cases[] = {
      {R"({"error":{"retry_after":2}})", 2000},   {R"({"retry_after":1.5})", 1500},
      {R"({"error":"x","retry_after":3})", 3000}, {R"({"error":{"other":1},"retry_after":4})", 4000},
      {R"({"retry_after":-1})", std::nullopt},    {"", std::nullopt},
      {R"({"retry_after":"3"})", std::nullopt},   {R"({"retry_after":1e300})", UINT64_MAX},
      {R"({"retry_after":18446744073709551615})", UINT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(retry_after_ms(c.body), c.ms) << c.body;
  EXPECT_EQ(endpoint("https://a.b/c/d?x=1#f"), "a.b/c/d");
  // Whichever of ? and # comes first ends the address, and a missing scheme is accepted.
  EXPECT_EQ(endpoint("a/b#f?x"), "a/b");
  EXPECT_EQ(bearer(kTokens).second, "Bearer secret-access");
  // The length is passed because the literal starts with a NUL, which would otherwise end the
  // string at once. The 24 bits split into 0, 15, 63 and 62, so both characters that differ in the
  // URL alphabet appear.
  EXPECT_EQ(base64::encode(std::string("\x00\xff\xfe", 3)), "AP/+");
  // Sixteen bits give the values 62, 63 and 60. The URL form writes - and _ for the first two and
  // adds no padding.
  EXPECT_EQ(base64::encode_url(std::string("\xfb\xff", 2)), "-_8");
}

TEST(SignIn, EncodingPkceAndVerifiers) {
  // A space becomes %20, not +, and é is escaped as its two UTF-8 bytes, C3 A9.
  EXPECT_EQ(google::encode("a b&c/é-._~Z9"), "a%20b%26c%2F%C3%A9-._~Z9");
  EXPECT_EQ(google::form({{"grant_type", "refresh_token"}, {"x", "a=b"}}), "grant_type=refresh_token&x=a%3Db");
  // The known pair from RFC 7636: SHA-256 of the verifier in unpadded URL base64.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // A verifier has 43 to 128 characters from the unreserved set. The last two cases are 43 and 44
  // bytes long, so length alone would let them through; only the character check refuses them.
  struct Case {
    std::string verifier;
    bool ok;
  } cases[] = {{std::string(42, 'a'), false}, {std::string(43, 'a'), true}, {std::string(128, '~'), true},
               {std::string(129, 'a'), false}, {std::string(42, 'a') + "+", false}, {std::string(42, 'a') + "é", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_verifier(c.verifier), c.ok) << c.verifier;
    auto ch = checked_challenge(c.verifier);
    EXPECT_EQ(ch.ok(), c.ok);
    if (ch.ok()) {
      // A SHA-256 digest is 32 bytes, or 256 bits; at 6 bits a character that takes 43 characters
      // without padding.
      EXPECT_EQ(ch.value().size(), 43u);
    } else {
      EXPECT_EQ(ch.error().message(), "sync: invalid code_verifier");
    }
  }
  GoogleSettings g;
  // Both providers check the verifier before they build a form, so a bad one yields an error and
  // no request.
  EXPECT_EQ(google::exchange_request(g, "c", std::string(42, 'a'), "r").error().message(), "sync: invalid code_verifier");
  EXPECT_EQ(dropbox::exchange_request(DropboxSettings{}, "c", "+", std::nullopt).error().message(),
            "sync: invalid code_verifier");
}

TEST(SignIn, TokenForms) {
  GoogleSettings g;
  // Padded id and blank secret on purpose: the exchange form trims the id and code and leaves out
  // a secret that is blank, while the refresh form below sends both settings untouched.
  g.client_id = " id ";
  g.client_secret = "   ";
  g.token_url = "http://127.0.0.1:9/token";
  const std::string v(43, 'v');
  auto ex = google::exchange_request(g, " code\n", v, "http://127.0.0.1/cb");
  ASSERT_OK(ex);
  EXPECT_EQ(ex.value().url, "http://127.0.0.1:9/token");
  EXPECT_EQ(ex.value().headers, (decltype(ex.value().headers){{"Content-Type", "application/x-www-form-urlencoded"}}));
  EXPECT_EQ(ex.value().body, "code=code&client_id=id&code_verifier=" + v +
                                 "&redirect_uri=http%3A%2F%2F127.0.0.1%2Fcb&grant_type=authorization_code");
  // The refresh form sends the secret as stored whenever it is not empty.
  auto rf = google::refresh_request(g, kTokens);
  ASSERT_OK(rf);
  EXPECT_EQ(rf.value().body, "client_id=%20id%20&refresh_token=secret-refresh&grant_type=refresh_token&client_secret=%20%20%20");
  // With an empty refresh token there is nothing to send, so the user is told to approve again.
  EXPECT_EQ(google::refresh_request(g, Tokens{"a", 0, "", {}}).error().message(),
            "sync: Google Drive: access expired, approve again");

  DropboxSettings d;
  d.app_key = "key";
  auto dx = dropbox::exchange_request(d, "c", v, std::string("r"));
  ASSERT_OK(dx);
  EXPECT_EQ(dx.value().url, "https://api.dropboxapi.com/oauth2/token");
  EXPECT_EQ(dx.value().body, "code=c&grant_type=authorization_code&client_id=key&code_verifier=" + v + "&redirect_uri=r");
  EXPECT_EQ(dropbox::refresh_request(d, kTokens).body, "grant_type=refresh_token&refresh_token=secret-refresh&client_id=key");
  // The exchange happens before there is an access token, so these forms must identify the client
  // in the body alone.
  for (const HttpRequest& r : {ex.value(), dx.value()})
    for (const auto& [k, _] : r.headers) EXPECT_NE(k, "Authorization");

  // The authorize page: offline access, redirect and state only when given.
  auto au = dropbox::authorization_url(d, v, "https://app.example/", "s 1");
  ASSERT_OK(au);
  EXPECT_EQ(au.value(), "https://www.dropbox.com/oauth2/authorize?client_id=key&response_type=code&code_challenge=" +
                            pkce_challenge(v) +
                            "&code_challenge_method=S256&token_access_type=offline"
                            "&redirect_uri=https%3A%2F%2Fapp.example%2F&state=s%201");
  // Empty strings count as not given: the keys vanish from the address instead of being sent with
  // empty values.
  auto bare = dropbox::authorization_url(d, v, "", "");
  ASSERT_OK(bare);
  EXPECT_EQ(bare.value().find("redirect_uri"), std::string::npos);
  EXPECT_EQ(bare.value().find("state"), std::string::npos);
  EXPECT_EQ(dropbox::authorization_url(d, "+", "", "").error().message(), "sync: invalid code_verifier");
}

TEST(SignIn, ReadingTokenAnswers) {
  // Answers are read at time 1000 ms, and expires_at is that plus the lifetime in ms: 3599 s gives
  // 3600000. A missing, quoted or negative lifetime takes the default, 3600 s for Google and 14400
  // s for Dropbox. Exactly ten years, 315360000 s, is still accepted. Without a refresh token
  // Google yields an empty one, but Dropbox fails unless a previous one was passed, even an empty
  // one.
  struct Case {
    bool drive;
    HttpResponse answer;
    std::optional<std::string> previous;
    std::string want;  // Tokens JSON, or the error's text
  } cases[] = {
      {true, answer(200, R"({"access_token":"a"})"), std::nullopt,
       R"({"access":"a","expires_at":3601000,"refresh":"","account":null})"},
      {true, answer(200, R"({"access_token":"a","expires_in":3599})"), std::string("old"),
       R"({"access":"a","expires_at":3600000,"refresh":"old","account":null})"},
      {true, answer(200, R"({"access_token":"a","expires_in":"3599","refresh_token":"n"})"), std::nullopt,
       R"({"access":"a","expires_at":3601000,"refresh":"n","account":null})"},
      // An expiry past ten years (or one that would overflow) takes the default.
      {true, answer(200, R"({"access_token":"a","expires_in":9223372036854775807})"), std::nullopt,
       R"({"access":"a","expires_at":3601000,"refresh":"","account":null})"},
      {false, answer(200, R"({"access_token":"a","expires_in":-5,"refresh_token":"r","account_id":"acc"})"),
       std::nullopt, R"({"access":"a","expires_at":14401000,"refresh":"r","account":"acc"})"},
      {false, answer(200, R"({"access_token":"a","expires_in":315360000})"), std::string(""),
       R"({"access":"a","expires_at":315360001000,"refresh":"","account":null})"},
      {false, answer(200, R"({"access_token":"a"})"), std::nullopt,
       "sync: refresh_token missing (token_access_type=offline forgotten?)"},
      {true, answer(400, R"({"error":"invalid_grant"})"), std::nullopt,
       R"(sync: Google authorization refused (400): {"error":"invalid_grant"})"},
      {false, answer(400, "not json"), std::nullopt, "sync: authorization refused (400): not json"},
      {false, answer(200, R"({"token":"a"})"), std::nullopt, "sync: access_token missing"},
      {true, answer(200, "{"), std::nullopt, "sync: EOF while parsing an object at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto t = c.drive ? google::parse_tokens(c.answer, 1000, c.previous) : dropbox::parse_tokens(c.answer, 1000, c.previous);
    // One string column covers both outcomes, since a success is compared as JSON and a failure by
    // its message.
    EXPECT_EQ(t.ok() ? t.value().to_json() : t.error().message(), c.want) << c.answer.body;
  }
  // A refresh answer without a new refresh token keeps the old one.
  Dropbox box(DropboxSettings{});
  auto kept = box.parse_refresh(answer(200, R"({"access_token":"b"})"), 0, kTokens);
  ASSERT_OK(kept);
  EXPECT_EQ(kept.value().refresh, "secret-refresh");
}

TEST(GoogleDrive, NamesAndUploads) {
  EXPECT_EQ(google_drive::drive_name("facts/d1/000000000001-000000000002.jsonl"),
            "facts%2Fd1%2F000000000001-000000000002.jsonl");
  EXPECT_EQ(google_drive::drive_name("archive/T-1/ab%c.jsonl"), "archive%2FT-1%2Fab%25c.jsonl");
  // The percent sign is escaped along with the slash; otherwise a path that already holds %2F
  // would come back with a slash in its place. Here a%2Fb/c is stored as a%252Fb%2Fc.
  for (const char* p : {"a%2Fb/c", "facts/d1/x.jsonl", "%25"})
    EXPECT_EQ(google_drive::logical_path(google_drive::drive_name(p)), p);
  // Lower-case %2f is not a form drive_name writes, so it is left as it stands.
  EXPECT_EQ(google_drive::logical_path("a%2fb"), "a%2fb");

  GoogleSettings s;
  s.upload_url = "http://127.0.0.1:1/upload";
  // The limit is inclusive: four bytes still go as one multipart request, five open a resumable
  // session.
  s.multipart_limit = 4;
  GoogleDrive drive(s);
  const HttpRequest small = drive.create_request(kTokens, "p", UploadBody::text("abcd"));
  EXPECT_EQ(small.url, "http://127.0.0.1:1/upload?uploadType=multipart&fields=id");
  const HttpRequest big = drive.create_request(kTokens, "p", UploadBody::text("abcde"));
  EXPECT_EQ(big.url, "http://127.0.0.1:1/upload?uploadType=resumable&fields=id");
  // The opening request of a session carries only the metadata; the content's size is announced in
  // a header.
  EXPECT_EQ(big.body, R"({"name":"p","parents":["appDataFolder"]})");
  EXPECT_EQ(big.headers.back(), (std::pair<std::string, std::string>{"X-Upload-Content-Length", "5"}));
  // The boundary follows the content, not the name.
  EXPECT_EQ(drive.create_request(kTokens, "q", UploadBody::text("abcd")).headers, small.headers);
  // These bytes aren't valid UTF-8, so the whole multipart body must travel as base64 and the text
  // body stays empty. Bytes that are valid text, like ok below, use the text body.
  const HttpRequest raw = drive.create_request(kTokens, "p", UploadBody::bytes("\xff\xfe"));
  EXPECT_TRUE(raw.body.empty());
  ASSERT_TRUE(raw.body_base64);
  const HttpRequest text = drive.create_request(kTokens, "p", UploadBody::bytes("ok"));
  EXPECT_FALSE(text.body_base64);

  Entry e{"p", "id/1", "", ""};
  // Overwriting addresses the file by its id, with the slash escaped so that it stays one path
  // segment. Without an entry there is no id, and the request falls back to a POST.
  EXPECT_EQ(drive.overwrite_request(kTokens, "p", &e, UploadBody::bytes("\x01")).url,
            "http://127.0.0.1:1/upload/id%2F1?uploadType=media&fields=id");
  EXPECT_EQ(drive.overwrite_request(kTokens, "p", nullptr, UploadBody::text("x")).method, "POST");
  EXPECT_EQ(drive.download_request(kTokens, e, true).binary_response, true);
  EXPECT_EQ(drive.delete_request(kTokens, e).method, "DELETE");
  auto find = drive.find_request(kTokens, "it's\\x");
  ASSERT_TRUE(find);
  // Quote and backslash are escaped for the query language first, then the whole query is
  // percent-encoded. In the other order the quote would end the name early.
  EXPECT_NE(find->url.find(google::encode("name = 'it\\'s\\\\x' and trashed = false")), std::string::npos);
  EXPECT_EQ(drive.target(find.value()), "www.googleapis.com/drive/v3/files");
}

TEST(GoogleDrive, ReadingAnswers) {
  GoogleDrive drive("id", "");
  // Five changes, one entry: x is removed, y is trashed and counts as removed, and the two without
  // an id are dropped. Only z remains, with its name decoded to a path.
  auto page = drive.parse_changes(answer(200, R"({"newStartPageToken":"n","nextPageToken":"",
    "changes":[{"fileId":"x","removed":true},{"fileId":"y","file":{"id":"y","name":"n","trashed":true}},
               {"removed":true},{"file":{"id":"z","name":"a%2Fb","md5Checksum":"m"}},{"file":{"name":"no id"}}]})"));
  ASSERT_OK(page);
  EXPECT_EQ(page.value().removed, (std::vector<Removed>{{Removed::By::Id, "x"}, {Removed::By::Id, "y"}}));
  ASSERT_EQ(page.value().entries.size(), 1u);
  EXPECT_EQ(page.value().entries[0], (Entry{"a/b", "z", "m", ""}));
  EXPECT_EQ(page.value().cursor, "n");
  // An empty nextPageToken means the last page; taken as a token it would ask for another one.
  EXPECT_FALSE(page.value().next_page);
  EXPECT_EQ(drive.parse_start_cursor(answer(200, "{}")).error().message(), "sync: Google Drive gave no start page token");
  EXPECT_FALSE(drive.parse_listing(answer(200, "<html>")).ok());

  // A rate of 0 means limited with no wait given, while nullopt means not limited. A 403 is sorted
  // by its body: a rate limit reason makes it a limit, quotaExceeded neither a limit nor a file
  // error, and an empty body a file error.
  struct Case {
    HttpResponse a;
    AnswerClass cls;
    bool file_error, cursor_expired;
    std::optional<std::uint64_t> rate;
  } cases[] = {
      {answer(204), AnswerClass::Ok, false, false, std::nullopt},
      {answer(401), AnswerClass::Unauthorized, false, false, std::nullopt},
      {answer(404), AnswerClass::NotFound, true, true, std::nullopt},
      {answer(410), AnswerClass::Other, true, true, std::nullopt},
      {answer(403, "userRateLimitExceeded"), AnswerClass::Other, false, false, 0},
      {answer(403, R"({"error":{"retry_after":2},"r":"rateLimitExceeded"})"), AnswerClass::Other, false, false, 2000},
      {answer(403, "quotaExceeded"), AnswerClass::Other, false, false, std::nullopt},
      {answer(403), AnswerClass::Other, true, false, std::nullopt},
      {answer(429), AnswerClass::Other, false, false, 0},
      {answer(409), AnswerClass::Other, true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drive.answer(c.a), c.cls) << c.a.status << c.a.body;
    EXPECT_EQ(drive.file_error(c.a), c.file_error) << c.a.status << c.a.body;
    EXPECT_EQ(drive.cursor_expired(c.a), c.cursor_expired) << c.a.status;
    EXPECT_EQ(drive.rate_limited(c.a), c.rate) << c.a.status << c.a.body;
  }
}

TEST(GoogleDrive, UploadSessionOnlyOnTheUploadAddress) {
  GoogleDrive drive("id", "");
  const std::string up = "https://www.googleapis.com/upload/drive/v3/files";
  // A session needs both the configured upload address and an upload_id. The fourth case has the
  // right host but the wrong path.
  struct Case {
    std::optional<std::string> location;
    bool session;
  } cases[] = {{up + "?uploadType=resumable&upload_id=abc", true},
               {"https://evil.example/upload/drive/v3/files?upload_id=abc", false},
               {up + "?uploadType=resumable", false},
               {"https://www.googleapis.com/upload?upload_id=x", false},
               {std::nullopt, false}};
  for (const auto& c : cases) {
    HttpResponse a = answer(200);
    a.location = c.location;
    EXPECT_EQ(drive.upload_session(a).has_value(), c.session) << c.location.value_or("none");
  }
  // The comparison follows the configured upload_url, so a local address passes and the location
  // is returned unchanged.
  GoogleSettings local;
  local.upload_url = "http://127.0.0.1:8/up";
  HttpResponse a = answer(200);
  a.location = "http://127.0.0.1:8/up?upload_id=1";
  EXPECT_EQ(GoogleDrive(local).upload_session(a), a.location);
}

TEST(Dropbox, RequestsAndTargets) {
  DropboxSettings s;
  s.content_url = "http://127.0.0.1:2/c";
  Dropbox box(s);
  HttpRequest up = box.create_request(kTokens, "facts/d1/é😀.jsonl", UploadBody::bytes("\x01"));
  EXPECT_EQ(up.url, "http://127.0.0.1:2/c/files/upload");
  // The argument travels in a header, so it is kept to ASCII: é becomes one escape and the emoji,
  // beyond 16 bits, a surrogate pair.
  EXPECT_EQ(*up.header("Dropbox-API-Arg"),
            R"({"autorename":false,"mode":"add","mute":true,"path":"/facts/d1/\u00e9\ud83d\ude00.jsonl"})");
  EXPECT_EQ(up.headers.back().second, "application/octet-stream");
  EXPECT_EQ(up.body_base64, "AQ==");
  // Uploads share one URL, so the target adds the path, read back from the header with escapes
  // decoded and the leading slash dropped.
  EXPECT_EQ(box.target(up), "127.0.0.1:2/c/files/upload facts/d1/é😀.jsonl");
  // Dropbox overwrites by path, so a null entry still gives an overwrite, unlike Google Drive.
  EXPECT_NE(box.overwrite_request(kTokens, "p", nullptr, UploadBody::text("x")).header("Dropbox-API-Arg")->find("overwrite"),
            std::string::npos);
  HttpRequest down = box.download_request(kTokens, Entry{"a/b", "", "", ""}, true);
  EXPECT_EQ(down.headers.size(), 2u);
  EXPECT_TRUE(down.binary_response);
  EXPECT_EQ(box.target(down), "127.0.0.1:2/c/files/download a/b");
  HttpRequest list = box.list_request(kTokens, std::nullopt);
  EXPECT_EQ(list.body, R"({"include_deleted":false,"limit":2000,"path":"","recursive":true})");
  EXPECT_EQ(box.target(list), "api.dropboxapi.com/2/files/list_folder");
  // A cursor replaces the listing options entirely; none of them is sent again.
  EXPECT_EQ(box.list_request(kTokens, std::string("c")).body, R"({"cursor":"c"})");
  EXPECT_EQ(box.delete_request(kTokens, Entry{"x", "", "", ""}).body, R"({"path":"/x"})");
  EXPECT_EQ(box.parse_start_cursor(answer(200)).error().message(), "sync: this cloud has no start cursor");
}

TEST(Dropbox, ReadingAnswers) {
  Dropbox box(DropboxSettings{});
  // Folders are skipped and deleted items become removals by path. path_display is preferred,
  // path_lower fills in when it is missing, and all leading slashes go, so //low.jsonl becomes
  // low.jsonl.
  auto page = box.parse_listing(answer(200, R"({"entries":[{".tag":"folder","path_display":"/facts"},
    {".tag":"file","path_display":"/Facts/D1/x.jsonl","path_lower":"/facts/d1/x.jsonl","rev":"r1"},
    {".tag":"file","path_lower":"//low.jsonl"},{".tag":"deleted","path_display":"/gone"}],
    "cursor":"c","has_more":true})"));
  ASSERT_OK(page);
  EXPECT_EQ(page.value().entries, (std::vector<Entry>{{"Facts/D1/x.jsonl", "", "r1", ""}, {"low.jsonl", "", "", ""}}));
  EXPECT_EQ(page.value().removed, (std::vector<Removed>{{Removed::By::Path, "gone"}}));
  // While more pages follow, the cursor is handed out as next_page only, so an unfinished listing
  // offers no cursor to keep.
  EXPECT_EQ(page.value().next_page, "c");
  EXPECT_FALSE(page.value().cursor);
  // A quoted true isn't a boolean, so this reads as the last page and the cursor lands in cursor.
  auto last = box.parse_changes(answer(200, R"({"entries":[],"cursor":"c","has_more":"true"})"));
  ASSERT_OK(last);
  EXPECT_EQ(last.value().cursor, "c");
  EXPECT_FALSE(last.value().next_page);

  // Only 200 is Ok; 201 is not. A 409 is sorted by its text, with not_found winning over conflict
  // when both appear, and reset marking the cursor as expired. The same text under 404 has no
  // effect.
  struct Case {
    HttpResponse a;
    AnswerClass cls;
    bool expired;
  } cases[] = {
      {answer(200), AnswerClass::Ok, false},
      {answer(201), AnswerClass::Other, false},
      {answer(401), AnswerClass::Unauthorized, false},
      {answer(409, "path/not_found/"), AnswerClass::NotFound, false},
      {answer(409, "path/conflict/file/"), AnswerClass::Conflict, false},
      {answer(409, "path/not_found/ and conflict"), AnswerClass::NotFound, false},
      {answer(409, "reset"), AnswerClass::Other, true},
      {answer(404, "not_found"), AnswerClass::Other, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(box.answer(c.a), c.cls) << c.a.status << c.a.body;
    EXPECT_EQ(box.cursor_expired(c.a), c.expired) << c.a.body;
  }
  EXPECT_EQ(box.rate_limited(answer(429, R"({"error":{"retry_after":3}})")), 3000u);
  // Zero again means limited without a stated wait, and a 503 isn't treated as a rate limit at
  // all.
  EXPECT_EQ(box.rate_limited(answer(429)), 0u);
  EXPECT_FALSE(box.rate_limited(answer(503)));
  EXPECT_TRUE(box.file_error(answer(409)));
  EXPECT_FALSE(box.file_error(answer(408)));
  EXPECT_EQ(box.box_clone()->label(), "Dropbox");
}

}  // namespace
}  // namespace orvane::cloud
