/*
 * Builds requests for the Google Drive API, confined to the app data folder, and interprets the
 * answers. Drive addresses files by id and its names form no folders here, so a whole path is
 * encoded into one name by drive_name and restored by logical_path. The change cursor comes from a
 * request of its own and not from the listing. Small files are created in a single multipart
 * request; larger ones open a session with create_request, whose answer goes to upload_session and
 * whose content follows through session_upload_request.
 */
#include "cloud/google_drive.h"

#include "base/digest.h"
#include "base/text.h"

namespace orvane::cloud {

namespace {

// Drive returns just the fields named here, so a field that file_entry or the paging reads must be
// in the list, or it will look absent.
constexpr std::string_view kListFields = "nextPageToken,files(id,name,md5Checksum,createdTime)";
constexpr std::string_view kChangeFields =
    "nextPageToken,newStartPageToken,changes(fileId,removed,file(id,name,md5Checksum,createdTime,trashed))";

// Works from left to right and does not look again at what it has inserted. The searched text must
// not be empty, or the loop would never advance.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t i = 0;
  while (true) {
    auto at = s.find(from, i);
    if (at == std::string_view::npos) break;
    out.append(s.substr(i, at - i)).append(to);
    i = at + from.size();
  }
  out.append(s.substr(i));
  return out;
}

// An empty token counts as none, so it ends the paging instead of asking for a page without a
// name.
std::optional<std::string> page_token(const json::Value& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

bool is_true(const json::Value& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

bool contains(std::string_view body, std::string_view word) { return body.find(word) != std::string_view::npos; }

// Both words are needed: the search is case-sensitive, and the capital R keeps the first from
// matching inside the second.
bool rate_reason(std::string_view body) {
  return contains(body, "rateLimitExceeded") || contains(body, "userRateLimitExceeded");
}

}  // namespace

namespace google_drive {

// The percent sign goes first, or the one in a new "%2F" would be escaped again. "a%/b" becomes
// "a%25/b" and then "a%25%2Fb".
std::string drive_name(std::string_view path) { return replace_all(replace_all(path, "%", "%25"), "/", "%2F"); }

// Undoes drive_name in the opposite order. The name "a%252Fb" has no "%2F" to replace and ends as
// "a%2Fb", the path it came from; with "%25" first it would wrongly become "a/b".
std::string logical_path(std::string_view name) { return replace_all(replace_all(name, "%2F", "/"), "%25", "%"); }

// A file without a text name or id is dropped, since it could be neither placed nor addressed. The
// checksum and creation time are optional and stay unset when absent.
std::optional<Entry> file_entry(const json::Value& file) {
  if (!file.is_object()) return std::nullopt;
  auto name = file.find("name");
  auto id = file.find("id");
  if (name == file.end() || !name->is_string() || id == file.end() || !id->is_string()) return std::nullopt;
  Entry e;
  e.path = logical_path(name->get_ref<const std::string&>());
  e.id = id->get<std::string>();
  if (auto m = file.find("md5Checksum"); m != file.end() && m->is_string()) e.rev = m->get<std::string>();
  if (auto c = file.find("createdTime"); c != file.end() && c->is_string()) e.created = c->get<std::string>();
  return e;
}

}  // namespace google_drive

GoogleDrive::GoogleDrive(std::string client_id, std::string client_secret) {
  s_.client_id = std::move(client_id);
  s_.client_secret = std::move(client_secret);
}

// Attaches the bearer token whatever the address, so the url must be one that may receive it.
HttpRequest GoogleDrive::request(const Tokens& tokens, std::string method, std::string url) const {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers.push_back(bearer(tokens));
  return r;
}

Result<HttpRequest> GoogleDrive::refresh_request(const Tokens& tokens) const {
  return google::refresh_request(s_, tokens);
}

Result<Tokens> GoogleDrive::parse_refresh(const HttpResponse& answer, std::int64_t now, const Tokens& tokens) const {
  return google::parse_tokens(answer, now, tokens.refresh);
}

HttpRequest GoogleDrive::list_request(const Tokens& tokens, const std::optional<std::string>& page) const {
  std::string url = s_.files_url + "?spaces=appDataFolder&pageSize=1000&fields=" + google::encode(kListFields);
  // The later pages repeat the query of the first and add the token.
  if (page) url += "&pageToken=" + google::encode(*page);
  return request(tokens, "GET", std::move(url));
}

// Sets no cursor, unlike the change pages: Drive's listing has none, and start_cursor_request
// exists to get it.
Result<ListingPage> GoogleDrive::parse_listing(const HttpResponse& answer) const {
  ORV_ASSIGN(json::Value body, parse_body(answer));
  ListingPage page;
  if (!body.is_object()) return page;
  if (auto files = body.find("files"); files != body.end() && files->is_array())
    for (const json::Value& f : *files)
      if (auto e = google_drive::file_entry(f)) page.entries.push_back(std::move(*e));
  page.next_page = page_token(body, "nextPageToken");
  return page;
}

std::optional<HttpRequest> GoogleDrive::start_cursor_request(const Tokens& tokens) const {
  return request(tokens, "GET", s_.changes_url + "/startPageToken");
}

// A missing or empty token is an error, because there would be no point from which to ask for
// changes.
Result<std::string> GoogleDrive::parse_start_cursor(const HttpResponse& answer) const {
  ORV_ASSIGN(json::Value body, parse_body(answer));
  auto token = body.is_object() ? page_token(body, "startPageToken") : std::nullopt;
  if (!token) return Error::sync("Google Drive gave no start page token");
  return *token;
}

HttpRequest GoogleDrive::changes_request(const Tokens& tokens, std::string_view cursor) const {
  return request(tokens, "GET",
                 s_.changes_url + "?pageToken=" + google::encode(cursor) +
                     "&spaces=appDataFolder&pageSize=1000&includeRemoved=true&fields=" + google::encode(kChangeFields));
}

Result<ListingPage> GoogleDrive::parse_changes(const HttpResponse& answer) const {
  ORV_ASSIGN(json::Value body, parse_body(answer));
  ListingPage page;
  if (!body.is_object()) return page;
  page.next_page = page_token(body, "nextPageToken");
  // Drive gives a next page token while more changes wait and the new start token on the last
  // page, so normally one of the two is set.
  page.cursor = page_token(body, "newStartPageToken");
  auto changes = body.find("changes");
  if (changes == body.end() || !changes->is_array()) return page;
  for (const json::Value& c : *changes) {
    if (!c.is_object()) continue;
    auto file = c.find("file");
    // A file in the trash still exists on Drive but is treated as removed. Removals are recorded
    // by id, as a removed change need not include the file and its name.
    bool removed = is_true(c, "removed") || (file != c.end() && file->is_object() && is_true(*file, "trashed"));
    if (removed) {
      if (auto id = c.find("fileId"); id != c.end() && id->is_string())
        page.removed.push_back({Removed::By::Id, id->get<std::string>()});
    } else if (file != c.end()) {
      if (auto e = google_drive::file_entry(*file)) page.entries.push_back(std::move(*e));
    }
  }
  return page;
}

// Judged by status alone, so this makes sense only for the answer to a changes request; elsewhere
// a 404 means a missing file.
bool GoogleDrive::cursor_expired(const HttpResponse& a) const {
  return a.status == 400 || a.status == 404 || a.status == 410;
}

bool GoogleDrive::file_error(const HttpResponse& a) const {
  if (a.status < 400 || a.status > 499 || a.status == 401 || a.status == 408 || a.status == 429) return false;
  // Drive also uses 403 for rate and quota limits, which are not the fault of the one file.
  if (a.status == 403 && (rate_reason(a.body) || contains(a.body, "quotaExceeded"))) return false;
  return true;
}

std::optional<std::uint64_t> GoogleDrive::rate_limited(const HttpResponse& a) const {
  // A 403 counts when its body names a rate reason. Zero stands for a limit with no wait found in
  // the body.
  if (a.status == 429 || (a.status == 403 && rate_reason(a.body))) return retry_after_ms(a.body).value_or(0);
  return std::nullopt;
}

// Returns one of two kinds of request, depending on size. A missing body creates an empty file by
// the multipart way.
HttpRequest GoogleDrive::create_request(const Tokens& tokens, std::string_view path,
                                        const std::optional<UploadBody>& body) const {
  std::string metadata = "{\"name\":";
  // write_string does the quoting and escaping, so a quote in the path cannot break this
  // hand-built JSON.
  json::write_string(metadata, google_drive::drive_name(path));
  metadata += ",\"parents\":[\"appDataFolder\"]}";
  std::string_view content = body ? body->data : std::string_view();

  // Content of exactly the limit still goes in one request. Above it, this request carries the
  // metadata and announces the length, but none of the content.
  if (content.size() > s_.multipart_limit) {
    HttpRequest r = request(tokens, "POST", s_.upload_url + "?uploadType=resumable&fields=id");
    r.headers.emplace_back("Content-Type", "application/json; charset=UTF-8");
    r.headers.emplace_back("X-Upload-Content-Type", "application/octet-stream");
    r.headers.emplace_back("X-Upload-Content-Length", std::to_string(content.size()));
    r.body = std::move(metadata);
    return r;
  }

  // Named after the content, so the same bytes always travel the same way.
  const std::string boundary = "orvane_" + digest::sha256_hex(content).substr(0, 32);
  HttpRequest r = request(tokens, "POST", s_.upload_url + "?uploadType=multipart&fields=id");
  r.headers.emplace_back("Content-Type", "multipart/related; boundary=" + boundary);
  std::string multipart;
  // The parts around the metadata and content take 226 bytes, three boundaries of 39 and 109 of
  // fixed text, so 256 spares a reallocation.
  multipart.reserve(content.size() + metadata.size() + 256);
  multipart.append("--").append(boundary).append("\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n");
  multipart.append(metadata).append("\r\n");
  multipart.append("--").append(boundary).append("\r\nContent-Type: application/octet-stream\r\n\r\n");
  multipart.append(content);
  // The line break before the boundary belongs to the boundary, not to the content, so the stored
  // bytes stay exact. The two closing dashes end the last part.
  multipart.append("\r\n--").append(boundary).append("--\r\n");
  // Checked over the whole multipart text: one invalid sequence in the content makes the entire
  // body travel as bytes.
  put_body(r, valid_utf8(multipart) ? UploadBody::text(multipart) : UploadBody::bytes(multipart));
  return r;
}

std::optional<HttpRequest> GoogleDrive::find_request(const Tokens& tokens, std::string_view path) const {
  // Backslashes are doubled before quotes are escaped, or the backslash added for a quote would
  // itself be doubled and the quote would end the string early. The name it's becomes it\'s.
  std::string name = replace_all(replace_all(google_drive::drive_name(path), "\\", "\\\\"), "'", "\\'");
  std::string query = "name = '" + name + "' and trashed = false";
  return request(tokens, "GET",
                 s_.files_url + "?spaces=appDataFolder&pageSize=100&q=" + google::encode(query) +
                     "&fields=" + google::encode(kListFields));
}

// Without a known entry there is no id to address, so the file is created. Otherwise only the
// content is replaced and the name stays.
HttpRequest GoogleDrive::overwrite_request(const Tokens& tokens, std::string_view path, const Entry* entry,
                                           const std::optional<UploadBody>& body) const {
  if (!entry) return create_request(tokens, path, body);
  HttpRequest r = request(tokens, "PATCH", s_.upload_url + "/" + google::encode(entry->id) + "?uploadType=media&fields=id");
  r.headers.emplace_back("Content-Type", "application/octet-stream");
  if (body) put_body(r, *body);
  return r;
}

HttpRequest GoogleDrive::download_request(const Tokens& tokens, const Entry& entry, bool binary) const {
  // Without alt=media Drive would answer with the file's metadata instead of its content.
  HttpRequest r = request(tokens, "GET", s_.files_url + "/" + google::encode(entry.id) + "?alt=media");
  r.binary_response = binary;
  return r;
}

HttpRequest GoogleDrive::delete_request(const Tokens& tokens, const Entry& entry) const {
  // Drive deletes at once by this call, without passing through the trash.
  return request(tokens, "DELETE", s_.files_url + "/" + google::encode(entry.id));
}

std::optional<std::string> GoogleDrive::upload_session(const HttpResponse& answer) const {
  // Only a session on the configured upload address takes the content: a
  // Location elsewhere would carry the bearer token to another host.
  if (!answer.location) return std::nullopt;
  const std::string& at = *answer.location;
  if (at.size() < s_.upload_url.size() || at.compare(0, s_.upload_url.size(), s_.upload_url) != 0) return std::nullopt;
  // The upload_id in the query is what identifies a resumable session, so an address without one
  // is refused.
  if (at.find("upload_id=") == std::string::npos) return std::nullopt;
  return at;
}

// Sends the whole content in one PUT. The address must come from upload_session, because the
// bearer token is sent to it.
HttpRequest GoogleDrive::session_upload_request(const Tokens& tokens, std::string_view address,
                                                const std::optional<UploadBody>& body) const {
  HttpRequest r = request(tokens, "PUT", std::string(address));
  r.headers.emplace_back("Content-Type", "application/octet-stream");
  if (body) put_body(r, *body);
  return r;
}

AnswerClass GoogleDrive::answer(const HttpResponse& a) const {
  // Takes the whole 2xx range, since a successful delete answers 204. Conflict is not among the
  // results: Drive lets several files share a name, so creating one does not clash.
  if (a.status >= 200 && a.status <= 299) return AnswerClass::Ok;
  if (a.status == 401) return AnswerClass::Unauthorized;
  if (a.status == 404) return AnswerClass::NotFound;
  return AnswerClass::Other;
}

// Names the endpoint only; the path inside a create request's metadata is not read.
std::string GoogleDrive::target(const HttpRequest& request) const { return endpoint(request.url); }

}  // namespace orvane::cloud
