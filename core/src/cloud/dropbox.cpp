/*
 * Builds requests for the Dropbox API and interprets its answers; sending them is left to the
 * caller. Calls with a JSON argument go through json_api, which puts it in the body, while uploads
 * and downloads go through content, which puts it in a header because the body is for file bytes.
 * A listing starts in list_request and goes on with the cursor that parse_listing returns, and
 * later changes use the same endpoint and parser. Paths have no leading slash inside the program
 * and gain one in each request that names a file.
 */
#include "cloud/dropbox.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "base/text.h"

namespace orvane::cloud {

namespace {

std::string strip_slashes(std::string_view p) {
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  return std::string(p);
}

// The pointer refers into v and is good only while v lives unchanged. A missing member and one of
// another type both give null.
const std::string* text_member(const json::Value& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

namespace dropbox {

// The word is looked for in the raw body, so it matches wherever it stands, without the JSON being
// parsed.
bool is_409(const HttpResponse& answer, std::string_view word) {
  return answer.status == 409 && answer.body.find(word) != std::string::npos;
}

std::string ascii_json(const json::Value& v) {
  const std::string text = json::write(v);
  // JSON's own syntax is ASCII: every other byte lies inside a string.
  std::string out;
  out.reserve(text.size());
  auto unit = [&out](unsigned u) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04x", u);
    out.append(buf);
  };
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    // ASCII bytes pass unchanged, including the quotes, backslashes and escapes that json::write
    // produced.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // The loop has no step of its own here: next_scalar moves i past the whole character.
    char32_t cp = next_scalar(text, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + static_cast<unsigned>(cp >> 10));
      unit(0xDC00 + static_cast<unsigned>(cp & 0x3FF));
    } else {
      unit(static_cast<unsigned>(cp));
    }
  }
  return out;
}

}  // namespace dropbox

Result<HttpRequest> Dropbox::refresh_request(const Tokens& tokens) const { return dropbox::refresh_request(s_, tokens); }

// The current refresh token goes along because the answer to a refresh need not contain one.
Result<Tokens> Dropbox::parse_refresh(const HttpResponse& answer, std::int64_t now, const Tokens& tokens) const {
  return dropbox::parse_tokens(answer, now, tokens.refresh);
}

HttpRequest Dropbox::json_api(const Tokens& tokens, std::string_view path, const json::Value& argument) const {
  HttpRequest r;
  r.method = "POST";
  r.url = s_.api_url + std::string(path);
  r.headers = {bearer(tokens), {"Content-Type", "application/json"}};
  r.body = json::write(argument);
  return r;
}

// The argument must be ASCII to travel in a header, hence ascii_json where json_api uses plain
// json::write. A download passes no body and so gets no Content-Type.
HttpRequest Dropbox::content(const Tokens& tokens, std::string_view path, const json::Value& argument,
                             const std::optional<UploadBody>& body) const {
  HttpRequest r;
  r.method = "POST";
  r.url = s_.content_url + std::string(path);
  r.headers = {bearer(tokens), {"Dropbox-API-Arg", dropbox::ascii_json(argument)}};
  if (body) {
    r.headers.emplace_back("Content-Type", "application/octet-stream");
    put_body(r, *body);
  }
  return r;
}

// With autorename off, a name clash comes back as a 409 that answer can report as Conflict,
// instead of the file landing under another name. The mute flag keeps users' Dropbox clients from
// announcing the change.
HttpRequest Dropbox::upload(const Tokens& tokens, std::string_view path, std::string_view mode,
                            const std::optional<UploadBody>& body) const {
  json::Value arg{{"autorename", false}, {"mode", std::string(mode)}, {"mute", true}, {"path", "/" + std::string(path)}};
  return content(tokens, "/files/upload", arg, body);
}

// A page token is itself a cursor, and the continue endpoint takes nothing else: the limit and the
// recursion set by the first request stay with it. The empty path is Dropbox's way to name the
// root.
HttpRequest Dropbox::list_request(const Tokens& tokens, const std::optional<std::string>& page) const {
  if (page) return changes_request(tokens, *page);
  return json_api(tokens, "/files/list_folder",
                  json::Value{{"include_deleted", false}, {"limit", 2000}, {"path", ""}, {"recursive", true}});
}

// A body that is valid JSON but no object yields an empty page with neither a next page nor a
// cursor, not an error.
Result<ListingPage> Dropbox::parse_listing(const HttpResponse& answer) const {
  ORV_ASSIGN(json::Value body, parse_body(answer));
  ListingPage page;
  if (!body.is_object()) return page;
  if (auto entries = body.find("entries"); entries != body.end() && entries->is_array()) {
    for (const json::Value& e : *entries) {
      if (!e.is_object()) continue;
      // The display path keeps the letter case; the lower-case one is a fallback. With neither,
      // the path is empty.
      const std::string* shown = text_member(e, "path_display");
      if (!shown) shown = text_member(e, "path_lower");
      std::string path = shown ? strip_slashes(*shown) : std::string();
      const std::string* tag = text_member(e, ".tag");
      if (!tag) continue;
      // Folders have a tag of their own and match neither branch, so they leave no trace in the
      // page.
      if (*tag == "file") {
        Entry entry;
        entry.path = std::move(path);
        if (const std::string* rev = text_member(e, "rev")) entry.rev = *rev;
        page.entries.push_back(std::move(entry));
      } else if (*tag == "deleted") {
        page.removed.push_back({Removed::By::Path, std::move(path)});
      }
    }
  }
  std::optional<std::string> cursor;
  if (const std::string* c = text_member(body, "cursor")) cursor = *c;
  auto more = body.find("has_more");
  bool has_more = more != body.end() && more->is_boolean() && more->get<bool>();
  // Dropbox sends a cursor with every page, and has_more decides its role. With true and "A", "A"
  // is the next page to fetch; with false and "B", "B" is kept for the next look at changes. A
  // missing or non-boolean has_more counts as false.
  if (has_more) {
    page.next_page = std::move(cursor);
  } else {
    page.cursor = std::move(cursor);
  }
  return page;
}

Result<std::string> Dropbox::parse_start_cursor(const HttpResponse&) const {
  return Error::sync("this cloud has no start cursor");
}

HttpRequest Dropbox::changes_request(const Tokens& tokens, std::string_view cursor) const {
  return json_api(tokens, "/files/list_folder/continue", json::Value{{"cursor", std::string(cursor)}});
}

// A 4xx blames the one file, except 401, 408 and 429, which concern the token, a timeout and the
// request rate.
bool Dropbox::file_error(const HttpResponse& a) const {
  return a.status >= 400 && a.status <= 499 && a.status != 401 && a.status != 408 && a.status != 429;
}

std::optional<std::uint64_t> Dropbox::rate_limited(const HttpResponse& a) const {
  if (a.status != 429) return std::nullopt;
  // Zero means limited with no wait found in the body; none means not limited at all.
  return retry_after_ms(a.body).value_or(0);
}

HttpRequest Dropbox::create_request(const Tokens& tokens, std::string_view path,
                                    const std::optional<UploadBody>& body) const {
  return upload(tokens, path, "add", body);
}

// The entry is ignored, as the path alone addresses the file. Dropbox's overwrite mode also
// creates a file that is not there.
HttpRequest Dropbox::overwrite_request(const Tokens& tokens, std::string_view path, const Entry*,
                                       const std::optional<UploadBody>& body) const {
  return upload(tokens, path, "overwrite", body);
}

HttpRequest Dropbox::download_request(const Tokens& tokens, const Entry& entry, bool binary) const {
  HttpRequest r = content(tokens, "/files/download", json::Value{{"path", "/" + entry.path}}, std::nullopt);
  r.binary_response = binary;
  return r;
}

HttpRequest Dropbox::delete_request(const Tokens& tokens, const Entry& entry) const {
  return json_api(tokens, "/files/delete_v2", json::Value{{"path", "/" + entry.path}});
}

HttpRequest Dropbox::session_upload_request(const Tokens&, std::string_view, const std::optional<UploadBody>&) const {
  std::cerr << "internal error: entered unreachable code: this cloud never opens an upload session\n";
  std::abort();
}

// The order matters for a 409: a body holding both words counts as NotFound. A 409 with neither is
// Other.
AnswerClass Dropbox::answer(const HttpResponse& a) const {
  if (a.status == 200) return AnswerClass::Ok;
  if (a.status == 401) return AnswerClass::Unauthorized;
  if (dropbox::is_409(a, "not_found")) return AnswerClass::NotFound;
  if (dropbox::is_409(a, "conflict")) return AnswerClass::Conflict;
  return AnswerClass::Other;
}

// Yields the endpoint and, if the argument names a path, that path without its slash. The header
// is preferred because an upload's body is file content. An argument that does not parse, or whose
// path is empty as in a first listing, leaves the endpoint alone.
std::string Dropbox::target(const HttpRequest& request) const {
  const std::string* arg = request.header("Dropbox-API-Arg");
  std::string_view text = arg ? std::string_view(*arg) : std::string_view(request.body);
  std::string where = endpoint(request.url);
  auto v = json::parse(text);
  if (v.ok() && v.value().is_object()) {
    if (const std::string* path = text_member(v.value(), "path"); path && !path->empty()) {
      std::string_view p = *path;
      if (p.front() == '/') p.remove_prefix(1);
      where.append(" ").append(p);
    }
  }
  return where;
}

}  // namespace orvane::cloud
